#include "server/service/service_app.h"

#include "common/settings_store.h"
#include "server/service/service_log.h"

#include <exception>

CServiceApp::CServiceApp(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    setOrganizationName(QString::fromUtf16(Settings::kOrganisation));
    setApplicationName(QString::fromUtf16(Settings::kServerProgram));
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
