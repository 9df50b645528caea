/*
 * Wraps QSaveFile so that a file is written whole or not at all. Open runs lazily on the first
 * Write or Commit, and Fail turns each error into a reason through ReasonText. After any failure
 * every later call returns false without touching the file. Commit flushes, optionally fsyncs and
 * commits, and the destructor cancels an opened write that was never committed.
 */
#include "server/storage/whole_file_writer.h"

#include <unistd.h>

#include <cerrno>

CWholeFileWriter::CWholeFileWriter(const QString& path, bool sync) : path_(path), file_(path), sync_(sync) {}

CWholeFileWriter::~CWholeFileWriter()
{
    if (opened_ && !committed_)
        file_.cancelWriting(); // the destructor of QSaveFile then removes the temporary file
}

QString CWholeFileWriter::ReasonText(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота");
    case EFBIG:
        return QStringLiteral("файл превышает допустимый размер");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка не существует");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    default:
        return QStringLiteral("ошибка записи, код %1").arg(errorNumber);
    }
}

bool CWholeFileWriter::Fail(int errorNumber)
{
    // Only the first failure sets error_; later failures leave its reason in place.
    if (!failed_)
        error_ = ReasonText(errorNumber);
    failed_ = true;
    return false;
}

bool CWholeFileWriter::Open()
{
    if (opened_ || failed_)
        return !failed_;
    // errno is cleared before each call so a stale value is not reported. When Qt leaves it at
    // zero, EACCES here or EIO in the write paths is reported instead.
    errno = 0;
    if (!file_.open(QIODevice::WriteOnly))
        return Fail(errno != 0 ? errno : EACCES);
    opened_ = true;
    return true;
}

bool CWholeFileWriter::Write(const char* data, qint64 size)
{
    if (!Open())
        return false;
    if (size <= 0)
        return true;
    errno = 0;
    if (file_.write(data, size) != size)
        return Fail(errno != 0 ? errno : EIO);
    return true;
}

bool CWholeFileWriter::Commit()
{
    if (!Open())
        return false;
    // Qt keeps small files in its buffer until the end: the flush is where
    // a full disk shows, and the sync where a delayed allocation fails.
    errno = 0;
    if (!file_.flush())
        return Fail(errno != 0 ? errno : EIO);
    // EINVAL from fsync means the handle cannot be synced and is not a failure. Any other error
    // fails before the old file is replaced.
    if (sync_ && ::fsync(file_.handle()) != 0 && errno != EINVAL)
        return Fail(errno);
    errno = 0;
    if (!file_.commit()) {
        committed_ = true; // commit has already removed its temporary file
        return Fail(errno != 0 ? errno : EIO);
    }
    committed_ = true;
    return true;
}

bool CWholeFileWriter::Save(const QString& path, const QByteArray& data, QString* error)
{
    // Write's result may be ignored: a failure sets failed_, so Commit returns false and Error()
    // gives the first reason.
    CWholeFileWriter writer(path);
    writer.Write(data);
    const bool saved = writer.Commit();
    if (error)
        *error = writer.Error();
    return saved;
}
