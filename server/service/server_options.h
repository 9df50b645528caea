#pragma once

#include <QString>

class QCommandLineParser;
class QCoreApplication;

// The command line of Varkon: how it runs (the window, the receiver alone as
// a service, an operator's console, or the question whether a receiver
// runs) and which settings file it reads, besides --help and --version.
class CServerOptions
{
public:
    enum class Mode { Window, Service, Console, Status, Import };

    // Reads the command line before the application object exists, so that
    // the mode decides which application object is made. Answers --help and
    // --version and ends the process, without a display. Qt's window-system
    // options (-platform, -style) are left to the window's application.
    static CServerOptions Read(int& argc, char** argv);

    // Once the application exists: every option and argument is checked. False,
    // with the reason in error(), for one the program does not take, for
    // two modes at once, or for a settings file that is not there.
    bool Accept(const QCoreApplication& app);

    Mode mode() const { return mode_; }
    // Empty for the per-user settings file.
    const QString& settingsFile() const { return settingsFile_; }
    const QString& error() const { return error_; }
    // --import's folder; empty for the configured base folder.
    const QString& importFolder() const { return importFolder_; }

    // Whether the mode needs windows (and a display).
    bool HasWindow() const { return mode_ == Mode::Window || mode_ == Mode::Console; }

private:
    static void Describe(QCommandLineParser& parser);
    bool TakeFrom(const QCommandLineParser& parser);

    Mode mode_ = Mode::Window;
    QString settingsFile_;
    QString importFolder_;
    QString error_;
};
