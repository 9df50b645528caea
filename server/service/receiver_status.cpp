#include "server/service/receiver_status.h"

#include "common/settings_store.h"
#include "server/model/point_base.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char16_t kLockFile[] = u"Varkon.lock";

} // namespace

QString ConfiguredBaseFolder()
{
    const CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    const QString folder = store.GetString(QString::fromUtf16(Settings::kSettingSection),
                                           QString::fromUtf16(Settings::kBaseFolder), QString());
    return folder.isEmpty() ? CPointBase::DefaultBaseFolder() : folder;
}

QString ReceiverLockPath(const QString& baseFolder)
{
    return QDir(baseFolder).filePath(QString::fromUtf16(kLockFile));
}

ReceiverRole ProbeReceiver(const QString& baseFolder)
{
    const int fd = ::open(QFile::encodeName(ReceiverLockPath(baseFolder)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReceiverRole::Stopped; // no receiver ever ran here, or the folder is not there
    // A shared lock is refused only while a receiver holds its exclusive
    // one; it is given back at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? ReceiverRole::Active : ReceiverRole::Stopped;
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

CReceiverLock::~CReceiverLock()
{
    if (fd_ >= 0)
        ::close(fd_); // the lock goes with the descriptor
}

bool CReceiverLock::Take(const QString& baseFolder)
{
    if (fd_ >= 0)
        return true;
    QDir().mkpath(baseFolder);
    const QString path = ReceiverLockPath(baseFolder);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QStringLiteral("Файл блокировки %1 не удалось открыть: %2.")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // `--status` takes a shared lock for a moment to look: a few tries tell
    // that from a receiver that holds the folder.
    constexpr int kTries = 5;
    constexpr int kPauseUs = 40000;
    int error = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EWOULDBLOCK)
            break;
        ::usleep(kPauseUs);
    }
    if (error != 0) {
        ::close(fd);
        error_ = error == EWOULDBLOCK
            ? QStringLiteral("Папку базы %1 уже занимает другой работающий сервер.").arg(baseFolder)
            : QStringLiteral("Файл блокировки %1 не удалось заблокировать: %2.")
                  .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    fd_ = fd;
    return true;
}
