/*
 * Gives tests throwaway folders and an isolated home. Folders made by MakeTempFolder live until
 * the program exits. UseTemporaryHome points this process's HOME and XDG folders at one of them,
 * and PrepareProgram gives a child process the same layout for a given home. WriteServerSettings
 * writes a settings file under that home's config folder.
 */
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A function-local static, so the QTemporaryDir objects, and with them their folders, survive
// until static destruction at exit.
std::vector<std::unique_ptr<QTemporaryDir>>& Folders()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> folders;
    return folders;
}

} // namespace

QString MakeTempFolder()
{
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = dir->path();
    Folders().push_back(std::move(dir));
    return path;
}

void UseTemporaryHome()
{
    const QString home = MakeTempFolder();
    QDir(home).mkpath(QStringLiteral(".config"));
    QDir(home).mkpath(QStringLiteral(".local/share"));
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
    // Test mode is turned off so QStandardPaths resolves from the variables just set rather than
    // from its own test locations.
    QStandardPaths::setTestModeEnabled(false);
}

void PrepareProgram(QProcess& program, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    // Offscreen lets the child run without a display. Only stderr is forwarded, so stdout stays
    // readable from program.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

bool WriteServerSettings(const QString& home, int port, const QString& baseFolder)
{
    QDir(home).mkpath(QStringLiteral(".config/Ostrel"));
    QFile settings(home + QStringLiteral("/.config/Ostrel/Varkon.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    QString ports = QStringLiteral("[Ports]\n");
    // Ten serial entries, COM0 to COM9, each mapped to a path that does not exist.
    for (int n = 0; n < 10; ++n)
        ports += QStringLiteral("COM%1=/nonexistent/ttyCOM%1\n").arg(n);
    settings.write((QStringLiteral("[IP%20setting]\nIP%20port=%1\nIP%20service=http://127.0.0.1:1/ip\n"
                                   "[Setting]\nBase%20folder=%2\n")
                        .arg(port)
                        .arg(baseFolder)
                    + ports)
                       .toUtf8());
    // Returns false when the file could not be opened or the data could not be flushed to it.
    return settings.flush();
}
