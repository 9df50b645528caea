#include "server/core/base_folder_lock.h"

#include "common/settings_store.h"
#include "server/model/point_base.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A host name is at most 255 bytes; a longer line is not one.
constexpr qsizetype kMaxHostName = 255;

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool SameFolder(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

CBaseFolderLock::~CBaseFolderLock() { Release(); }

QString CBaseFolderLock::FilePath(const QString& folder)
{
    return folder + QLatin1Char('/') + QString::fromUtf16(kFileName);
}

QString CBaseFolderLock::ConfiguredFolder()
{
    const CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    return Resolve(store.GetString(QString::fromUtf16(Settings::kSettingSection),
                                   QString::fromUtf16(Settings::kBaseFolder), QString()));
}

QString CBaseFolderLock::Resolve(const QString& setting)
{
    // The same choice as the point register makes.
    return setting.isEmpty() ? CPointBase::DefaultBaseFolder() : setting;
}

CBaseFolderLock::Outcome CBaseFolderLock::Take(const QString& folder)
{
    Release();
    folder_ = folder;
    holderPid_ = 0;
    holderHost_.clear();
    error_.clear();
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("каталог %1 не удалось создать").arg(folder);
        return Outcome::Unlocked;
    }
    const QByteArray path = QFile::encodeName(FilePath(folder));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    // A lock file that cannot be written can still be locked.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error_ = SystemError(errno);
        return Outcome::Unlocked;
    }
    // `Varkon --status` holds a shared lock for a moment to look: a few
    // tries tell that from a server that holds the folder.
    constexpr int kTries = 5;
    constexpr useconds_t kPauseUs = 40000;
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
        if (error == EWOULDBLOCK) {
            ReadHolder(fd);
            ::close(fd);
            return Outcome::Held;
        }
        ::close(fd);
        error_ = SystemError(error);
        return Outcome::Unlocked;
    }
    fd_ = fd;
    // Only the holder writes the file; a read-only one keeps what it says.
    const QByteArray holder = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.constData(), static_cast<size_t>(holder.size()), 0);
    }
    return Outcome::Locked;
}

void CBaseFolderLock::Release()
{
    if (fd_ < 0)
        return;
    // Closing the descriptor releases the lock. The file stays: removing it
    // would let a server that has it open lock a file nobody else sees.
    ::close(fd_);
    fd_ = -1;
}

void CBaseFolderLock::ReadHolder(int fd)
{
    char bytes[kMaxFileSize];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    if (got <= 0)
        return; // the holder has not written it yet
    const QList<QByteArray> lines = QByteArray(bytes, static_cast<qsizetype>(got)).split('\n');
    bool ok = false;
    const qlonglong pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return; // not written by a server: nothing in it is believed
    holderPid_ = pid;
    const QString host = QString::fromUtf8(lines.value(1).trimmed());
    if (host.size() <= kMaxHostName && !host.contains(QChar::ReplacementCharacter))
        holderHost_ = host;
}

QString CBaseFolderLock::HolderText() const
{
    if (holderPid_ <= 0)
        return {};
    if (holderHost_.isEmpty())
        return QStringLiteral("процесс %1").arg(holderPid_);
    return QStringLiteral("процесс %1 на компьютере %2").arg(holderPid_).arg(holderHost_);
}

QString CBaseFolderLock::RefusalText() const
{
    const QString holder = HolderText();
    return QStringLiteral("Каталог базы данных %1 уже использует другой сервер мониторинга%2. Второй сервер с тем же "
                          "каталогом не запускается, чтобы не испортить журналы первого.")
        .arg(QDir::toNativeSeparators(folder_), holder.isEmpty() ? QString() : QStringLiteral(": ") + holder);
}

QString CBaseFolderLock::BusyText() const
{
    const QString holder = HolderText();
    return QStringLiteral("Каталог %1 уже использует другой сервер мониторинга%2. Выберите другой каталог.")
        .arg(QDir::toNativeSeparators(folder_), holder.isEmpty() ? QString() : QStringLiteral(": ") + holder);
}

bool CBaseFolderLock::ReserveForNextStart(const QString& folder, QString* why)
{
    static std::unique_ptr<CBaseFolderLock> reservation;
    if (!QFileInfo(folder).isDir()) {
        // Nobody works in a folder that is not there; the next start makes it.
        reservation.reset();
        return true;
    }
    auto candidate = std::make_unique<CBaseFolderLock>();
    switch (candidate->Take(folder)) {
    case Outcome::Locked:
        reservation = std::move(candidate); // the folder reserved before is let go
        return true;
    case Outcome::Held:
        if (candidate->holderPid_ == ::getpid() && candidate->holderHost_ == QSysInfo::machineHostName()) {
            // This server's own: the folder it runs on, or the one reserved.
            if (reservation && !SameFolder(reservation->folder_, folder))
                reservation.reset();
            return true;
        }
        if (why)
            *why = candidate->BusyText();
        return false;
    case Outcome::Unlocked:
        // Nothing can be written there; the next start says so.
        reservation.reset();
        return true;
    }
    return true;
}
