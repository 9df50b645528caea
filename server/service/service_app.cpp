#include "server/service/service_app.h"

#include "common/settings_store.h"
#include "server/service/service_log.h"

#include <exception>

namespace {

// Qt's own messages (a driver's warning, say) as journal lines too.
void ToJournal(QtMsgType type, const QMessageLogContext&, const QString& text)
{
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
