#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Writes a file whole into a temporary file beside it and puts it in place
// of the old one only when every write, the flush of Qt's buffer and the
// flush to the disk succeeded. A full disk or any other write failure leaves
// the old file exactly as it was and gives the reason in Russian.
//
// Every file the server writes whole goes through here: the register, the
// day journals and the exports.
//
//   CWholeFileWriter writer(path);
//   writer.Write(part1); writer.Write(part2);   // failures are remembered
//   if (!writer.Commit()) tell(writer.Error());
class CWholeFileWriter
{
public:
    // Without `sync` the file's arrival on the disk is not checked before it
    // takes its place (Qt asks for it but ignores the outcome): for a caller
    // that writes many new files and syncs the file system once afterwards
    // (syncfs), keeping what they stand for until then.
    explicit CWholeFileWriter(const QString& path, bool sync = true);
    // Without a successful Commit the temporary file is removed and the old
    // file stays.
    ~CWholeFileWriter();
    CWholeFileWriter(const CWholeFileWriter&) = delete;
    CWholeFileWriter& operator=(const CWholeFileWriter&) = delete;

    // Appends to what will be the file's content. False once anything has
    // failed; later writes are then ignored.
    bool Write(const char* data, qint64 size);
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    // Flushes, syncs and replaces the old file. False when anything failed
    // on the way; the old file is then untouched.
    bool Commit();

    const QString& Path() const { return path_; }
    // Why the file could not be written, for the operator; empty while all is well.
    const QString& Error() const { return error_; }

    // The whole content in one call.
    static bool Save(const QString& path, const QByteArray& data, QString* error = nullptr);
    // A system error number as a reason for the operator.
    static QString ReasonText(int errorNumber);

private:
    bool Open();
    bool Fail(int errorNumber);

    QString path_;
    QSaveFile file_;
    QString error_;
    bool opened_ = false;
    bool failed_ = false;
    bool committed_ = false;
    bool sync_ = true;
};
