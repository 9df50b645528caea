// Varkon, the monitoring server: the window, the receiver alone as a service
// (--service), an operator's console at a station (--console), whether a
// receiver runs (--status), or the move of a desk's folder to a station
// (--import).
#include "common/clock.h"
#include "common/settings_store.h"
#include "common/stop_signal.h"
#include "server/core/base_folder_lock.h"
#include "server/service/database_check.h"
#include "server/service/database_settings.h"
#include "server/service/receiver_status.h"
#include "server/service/server_options.h"
#include "server/service/server_service.h"
#include "server/service/service_app.h"
#include "server/store/alarm_store.h"
#include "server/store/station_import.h"
#include "server/ui/console_dlg.h"
#include "server/ui/varkon_app.h"
#include "server/ui/varkon_dlg.h"

#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

// The base name of the program's desktop entry: on Wayland the window finds
// its icon through it.
constexpr char16_t kDesktopEntry[] = u"ru.ostrel.Varkon";
// The exit status of a command line or settings the program cannot run with.
constexpr int kUsageError = 2;

// Thousands of controllers stay connected at once: allow as many open
// descriptors as the system lets this user have.
void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Without a display (the offscreen or minimal platform) nobody could answer
// a message box: what the operator must read goes to standard error alone.
bool HasScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void PrintError(const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), text.toUtf8().constData());
}

// Whether a window could be shown: a display to connect to, or a platform
// given that needs none. Without either, Qt would end the process with its
// own English words before the command line was even checked.
bool DisplayAvailable(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const QString kNoDisplayText = QStringLiteral(
    "нет экрана для окна (не заданы DISPLAY и WAYLAND_DISPLAY). Приёмник без окна запускается командой Varkon --service.");

// Takes the checked command line; false when it cannot be run.
bool Accept(CServerOptions& options, const QCoreApplication& app)
{
    if (!options.Accept(app)) {
        PrintError(options.error());
        return false;
    }
    CSettingsStore::UseFile(QString::fromUtf16(Settings::kServerProgram), options.settingsFile());
    // The store of the window and of the service alike: Alarms.sqlite, or
    // the station's PostgreSQL that [Database] names.
    CAlarmStore::UseDatabaseByDefault(StoreTargetOf(LoadDatabaseSettings()));
    return true;
}

// The receiver and the operator's window in one process.
int RunWindow(CServerOptions& options, int& argc, char** argv)
{
    if (!DisplayAvailable(argc, argv)) {
        CServiceApp app(argc, argv);
        if (!Accept(options, app))
            return kUsageError;
        PrintError(kNoDisplayText);
        return 1;
    }
    CVarkonApp app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromUtf16(kDesktopEntry));
    if (!Accept(options, app))
        return kUsageError;

    // The base folder is this server's before anything is written to it. A
    // second server for the same folder writes nothing and ends.
    CBaseFolderLock folderLock;
    switch (folderLock.Take(CBaseFolderLock::ConfiguredFolder())) {
    case CBaseFolderLock::Outcome::Locked:
        break;
    case CBaseFolderLock::Outcome::Held: {
        const QString text = folderLock.RefusalText();
        PrintError(text);
        if (HasScreen())
            QMessageBox::critical(nullptr, QStringLiteral("Сервер мониторинга"), text);
        return 1;
    }
    case CBaseFolderLock::Outcome::Unlocked:
        PrintError(QStringLiteral("Каталог базы данных %1 не удалось заблокировать (%2): второй сервер с тем же "
                                  "каталогом не будет остановлен.")
                       .arg(folderLock.folder(), folderLock.error()));
        break;
    }

    // SIGTERM and SIGINT close the window the normal way, so the stop of the
    // server is journaled and today's file saved. The handlers are in place
    // before start-up, so a stop asked for during start-up is not lost: it
    // is carried out as soon as the window runs.
    CStopSignal stopSignal;
    CVarkonDlg window(CClock::System());
    QObject::connect(&stopSignal, &CStopSignal::stopRequested, &window, &CVarkonDlg::Stop);
    stopSignal.Deliver();

    window.exec();
    return 0;
}

// The receiver alone, without windows or a display.
int RunService(CServerOptions& options, int& argc, char** argv)
{
    CServiceApp app(argc, argv);
    if (!Accept(options, app))
        return kUsageError;
    CStopSignal stopSignal;
    CServerService service(CClock::System());
    QObject::connect(&stopSignal, &CStopSignal::stopRequested, &service, &CServerService::Stop);
    QObject::connect(&service, &CServerService::stopped, &app, &QCoreApplication::quit);
    if (!service.Start())
        return 1;
    stopSignal.Deliver(); // a stop asked for during start-up is carried out now
    return app.exec();
}

// Prints active, standby or stopped, with the exit status to match.
int RunStatus(CServerOptions& options, int& argc, char** argv)
{
    CServiceApp app(argc, argv);
    if (!Accept(options, app))
        return kUsageError;
    const ReceiverRole role = ProbeReceiver(CBaseFolderLock::ConfiguredFolder());
    std::printf("%s\n", qPrintable(RoleName(role)));
    return RoleExitCode(role);
}

// Copies a base folder into the station's database, with a line per step.
int RunImport(CServerOptions& options, int& argc, char** argv)
{
    CServiceApp app(argc, argv);
    if (!Accept(options, app))
        return kUsageError;
    const T_DATABASE_SETTINGS settings = LoadDatabaseSettings();
    if (!settings.IsPostgres()) {
        PrintError(QStringLiteral("база данных станции не настроена: для переноса нужна база PostgreSQL "
                                  "(в установках %1 группа [Database], Driver=QPSQL).")
                       .arg(CSettingsStore::FileName(QString::fromUtf16(Settings::kServerProgram))));
        return kUsageError;
    }
    const QString folder = options.importFolder().isEmpty() ? CBaseFolderLock::ConfiguredFolder() : options.importFolder();
    std::printf("%s\n", qPrintable(QStringLiteral("Перенос папки %1 в базу данных станции.").arg(folder)));
    CStationImport import(folder, StoreTargetOf(settings));
    const bool ok = import.Run([](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });
    if (!ok) {
        PrintError(QStringLiteral("перенос не закончен: %1. Повторный запуск продолжит его, ничего не удваивая.")
                       .arg(import.error()));
        return 1;
    }
    std::printf("%s\n", import.SummaryText().toUtf8().constData());
    return 0;
}

// An operator's window at a station: it receives nothing itself and shows
// what the station's PostgreSQL database holds.
int RunConsole(CServerOptions& options, int& argc, char** argv)
{
    const auto refusal = [] {
        return QStringLiteral("база данных станции не настроена: пульту оператора нужна база PostgreSQL "
                              "(в установках %1 группа [Database], Driver=QPSQL).")
            .arg(CSettingsStore::FileName(QString::fromUtf16(Settings::kServerProgram)));
    };
    if (!DisplayAvailable(argc, argv)) {
        CServiceApp app(argc, argv);
        if (!Accept(options, app))
            return kUsageError;
        if (!LoadDatabaseSettings().IsPostgres()) {
            PrintError(refusal());
            return kUsageError;
        }
        PrintError(kNoDisplayText);
        return 1;
    }
    CVarkonApp app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromUtf16(kDesktopEntry));
    if (!Accept(options, app))
        return kUsageError;
    const T_DATABASE_SETTINGS settings = LoadDatabaseSettings();
    if (!settings.IsPostgres()) {
        PrintError(refusal());
        if (HasScreen())
            QMessageBox::critical(nullptr, CConsoleDlg::kWindowTitle, refusal());
        return kUsageError;
    }
    CStopSignal stopSignal;
    CConsoleDlg window(CClock::System(), StoreTargetOf(settings));
    // What the status line says of the database goes to standard error too,
    // for whoever started the console without a desktop to look at.
    PrintError(window.DatabaseStatus());
    QObject::connect(&window, &CConsoleDlg::databaseStatusChanged, &window,
                     [](const QString& text, bool) { PrintError(text); });
    QObject::connect(&stopSignal, &CStopSignal::stopRequested, &window, &CConsoleDlg::Stop);
    stopSignal.Deliver();
    window.exec();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QString::fromUtf16(Settings::kServerProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    CServerOptions options = CServerOptions::Read(argc, argv);

    RaiseOpenFileLimit();
    ::signal(SIGPIPE, SIG_IGN);
    switch (options.mode()) {
    case CServerOptions::Mode::Service:
        return RunService(options, argc, argv);
    case CServerOptions::Mode::Status:
        return RunStatus(options, argc, argv);
    case CServerOptions::Mode::Console:
        return RunConsole(options, argc, argv);
    case CServerOptions::Mode::Import:
        return RunImport(options, argc, argv);
    case CServerOptions::Mode::Window:
        break;
    }
    return RunWindow(options, argc, argv);
}
