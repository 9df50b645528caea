#pragma once

#include <QString>

class QProcess;

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for this test
// process, so settings written by a test never reach the user's own.
void UseTemporaryHome();

// A fresh temporary folder for data files; removed when the process ends.
QString MakeTempFolder();

// Prepares a program under test to run offscreen with `home` as its home,
// settings and data folders and working directory, its error output passed
// through to the test's.
void PrepareProgram(QProcess& program, const QString& home);

// Writes the settings of a Varkon run with `home` as its home: it listens on
// `port` and keeps its data in `baseFolder`; its public address check asks a
// service that is not there, and no COMn leads to a device, so the machine's
// own serial ports are left alone and no modem is found. False when the
// settings file cannot be written.
bool WriteServerSettings(const QString& home, int port, const QString& baseFolder);
