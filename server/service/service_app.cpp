#include "server/service/service_app.h"

#include "common/settings_store.h"
#include "server/service/service_log.h"

#include <exception>

namespace {

// Qt's own messages (a driver's warning, say) as journal lines too.
// PostgreSQL's driver chatters in English as it cleans up after a lost
// connection; the store says in Russian what happened, once.
bool IsDriverChatter(const QString& text)
{
    for (const char* start : {"Unable to free statement", "QPSQLDriver::", "QPSQLResult::"})
        if (text.startsWith(QLatin1StringView(start)))
            return true;
    return false;
}

void ToJournal(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg && IsDriverChatter(text))
        return;
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        ServiceLog::Info(text);
        break;
    case QtWarningMsg:
        ServiceLog::Warning(text);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        ServiceLog::Error(text);
        break;
    }
}

} // namespace

CServiceApp::CServiceApp(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    setOrganizationName(QString::fromUtf16(Settings::kOrganisation));
    setApplicationName(QString::fromUtf16(Settings::kServerProgram));
    qInstallMessageHandler(ToJournal);
}

bool CServiceApp::notify(QObject* receiver, QEvent* event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ServiceLog::Error(QString::fromLocal8Bit(error.what()));
    }
    return false;
}
