#include "server/service/receiver_status.h"

#include "server/core/base_folder_lock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ReceiverRole ProbeReceiver(const QString& baseFolder)
{
    const int fd = ::open(QFile::encodeName(CBaseFolderLock::FilePath(baseFolder)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReceiverRole::Stopped; // no receiver ever ran here, or the folder is not there
    // A shared lock is refused only while a receiver holds its exclusive
    // one; it is given back at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return ReceiverRole::Stopped;
    QFile file(RoleFilePath(baseFolder));
    if (file.open(QIODevice::ReadOnly) && file.read(64).trimmed() == RoleName(ReceiverRole::Standby).toLatin1())
        return ReceiverRole::Standby;
    return ReceiverRole::Active;
}

QString RoleFilePath(const QString& baseFolder) { return QDir(baseFolder).filePath(QStringLiteral("Varkon.role")); }

bool WriteReceiverRole(const QString& baseFolder, ReceiverRole role)
{
    // Written aside and renamed: a reader never sees half a word.
    QSaveFile file(RoleFilePath(baseFolder));
    return file.open(QIODevice::WriteOnly) && file.write(RoleName(role).toLatin1() + '\n') > 0 && file.commit();
}

QString RoleName(ReceiverRole role)
{
    switch (role) {
    case ReceiverRole::Active:
        return QStringLiteral("active");
    case ReceiverRole::Standby:
        return QStringLiteral("standby");
    case ReceiverRole::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

int RoleExitCode(ReceiverRole role)
{
    switch (role) {
    case ReceiverRole::Active:
        return 0;
    case ReceiverRole::Standby:
        return 1;
    case ReceiverRole::Stopped:
        break;
    }
    return 3;
}
