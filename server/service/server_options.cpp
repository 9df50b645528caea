/*
 * Parses Varkon's command line into a run mode, a settings file and an import folder. Describe
 * fills a QCommandLineParser with every option, and Read and Accept each build a fresh parser from
 * it. Read works on the raw argv before any application object exists, answers --help and
 * --version, and picks the mode. Accept parses the application's arguments again and checks them
 * strictly. Both use TakeFrom, which sets the mode and the settings file and refuses two modes at
 * once.
 */
#include "server/service/server_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// These option names are shared by Describe, TakeFrom and Accept, so the declared options and the
// tested ones are the same words.
const QString kService = QStringLiteral("service");
const QString kConsole = QStringLiteral("console");
const QString kStatus = QStringLiteral("status");
const QString kImport = QStringLiteral("import");
const QString kSettings = QStringLiteral("settings");

} // namespace

void CServerOptions::Describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Ostrel monitoring server: receives the reports of alarm controllers over TCP (GPRS)\n"
        "and by SMS through a GSM modem, keeps the register of points and a journal file per day.\n"
        "\n"
        "It runs one of three ways:\n"
        "  Varkon            the receiver and the operator's window in one process\n"
        "  Varkon --service  the receiver alone, without windows or a display, for systemd;\n"
        "                    its messages go to standard error, one line each\n"
        "  Varkon --console  an operator's window attached to the station's PostgreSQL\n"
        "                    database, which receives nothing itself\n"
        "\n"
        "Varkon --import [folder] copies a base folder's register, day files and Alarms.sqlite\n"
        "(the configured base folder when none is given) into the station's PostgreSQL database;\n"
        "a second run adds nothing.\n"
        "\n"
        "Settings: ~/.config/Ostrel/Varkon.conf, or the file given with --settings.\n"
        "SIGTERM and SIGINT stop it the normal way: the stop of the server is journaled."));
    // -platform, -style and Qt's other window-system options stay whole words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({kService, QStringLiteral("Run the receiver alone, without windows (a systemd service).")});
    parser.addOption({kConsole, QStringLiteral("Run an operator's window on the station's database; receive nothing.")});
    parser.addOption({kStatus, QStringLiteral("Print whether a receiver runs on these settings' base folder: active, "
                                              "standby or stopped; exit status 0, 1 or 3 to match.")});
    parser.addOption({kImport, QStringLiteral("Copy a base folder's register, day files and alarms into the station's "
                                              "PostgreSQL database, then end.")});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("With --import: the base folder to copy."),
                                 QStringLiteral("[folder]"));
    parser.addOption({kSettings,
                      QStringLiteral("Read and write the settings in <file> instead of ~/.config/Ostrel/Varkon.conf."),
                      QStringLiteral("file")});
}

CServerOptions CServerOptions::Read(int& argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    Describe(parser);
    // The result of parse is not checked here; Accept parses again and reports any error.
    parser.parse(arguments); // Qt's window-system options are unknown here
    const bool version = parser.isSet(QStringLiteral("version"));
    if (version || parser.isSet(QStringLiteral("help"))) {
        // showVersion and showHelp both print and end the process. This windowless
        // QCoreApplication therefore lives only on this path.
        QCoreApplication core(argc, argv);
        if (version)
            parser.showVersion();
        // With both --version and --help, only the version is printed, because the process ends
        // before the help.
        parser.showHelp();
    }
    CServerOptions options;
    options.TakeFrom(parser); // a conflict is reported by Accept
    return options;
}

bool CServerOptions::TakeFrom(const QCommandLineParser& parser)
{
    // For example, --service --status sets mode_ to Status and chosen to 2, so TakeFrom returns
    // false.
    const std::pair<const QString&, Mode> modes[] = {
        {kService, Mode::Service}, {kConsole, Mode::Console}, {kStatus, Mode::Status}, {kImport, Mode::Import}};
    int chosen = 0;
    // mode_ is reset to Window first, because Accept runs TakeFrom again on the object that Read
    // filled.
    mode_ = Mode::Window;
    for (const auto& [name, mode] : modes)
        if (parser.isSet(name)) {
            mode_ = mode;
            ++chosen;
        }
    // The settings file is taken even when the modes clash. The value is empty when --settings is
    // absent.
    settingsFile_ = parser.value(kSettings);
    if (chosen > 1) {
        error_ = QStringLiteral("Режимы --service, --console, --status и --import нельзя задать вместе.");
        return false;
    }
    return true;
}

bool CServerOptions::Accept(const QCoreApplication& app)
{
    QCommandLineParser parser;
    Describe(parser);
    // Here a parse failure counts: an unknown option, or --settings without a value, gives Qt's
    // error text.
    if (!parser.parse(app.arguments())) {
        error_ = parser.errorText();
        return false;
    }
    if (!TakeFrom(parser))
        return false;
    QStringList positional = parser.positionalArguments();
    // Only --import takes a positional folder, made absolute against the current directory. For
    // example, `Varkon --import old` gives <cwd>/old.
    if (mode_ == Mode::Import && !positional.isEmpty())
        importFolder_ = QFileInfo(positional.takeFirst()).absoluteFilePath();
    // Any argument left over, and any positional argument in another mode, is refused.
    if (!positional.isEmpty()) {
        error_ = QStringLiteral("Лишний аргумент \"%1\".").arg(positional.constFirst());
        return false;
    }
    if (parser.isSet(kSettings)) {
        const QFileInfo file(settingsFile_);
        // --settings with an empty value is refused, as is a folder or an unreadable file.
        if (settingsFile_.isEmpty() || !file.isFile() || !file.isReadable()) {
            error_ = QStringLiteral("Файл установок \"%1\" не найден или не читается.").arg(settingsFile_);
            return false;
        }
        // The path is stored absolute, so a later change of working directory does not move it.
        settingsFile_ = file.absoluteFilePath();
    }
    return true;
}
