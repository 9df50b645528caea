// Writing when the disk is full: every whole-file write keeps the old file,
// appending to today's journal resumes once space is back, and what the stop
// cannot write is kept and folded back at the next start. Each case runs on a
// real full file system (a small tmpfs mounted over the base folder, which
// needs root) and in process on a file-size limit or a path in the way.
#include "tests/server/server_fixture.h"

#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/storage/whole_file_writer.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Records(const std::vector<T_EVENT>& events)
{
    const auto n = static_cast<std::uint32_t>(events.size());
    return QByteArray(reinterpret_cast<const char*>(&n), 4)
        + QByteArray(reinterpret_cast<const char*>(events.data()), static_cast<qsizetype>(events.size() * 24));
}

std::vector<T_EVENT> SomeEvents(std::size_t n)
{
    std::vector<T_EVENT> events(n);
    for (std::size_t i = 0; i < n; ++i) {
        events[i].code = EV_POINT_FOUND;
        events[i].source = SRC_GPRS;
        events[i].time = kNoon + static_cast<std::int64_t>(i);
        events[i].serial = static_cast<std::uint32_t>(100 + i);
    }
    return events;
}

// A way of making writes in the base folder fail and work again.
class Disk
{
public:
    virtual ~Disk() = default;
    // Prepares the folder; an empty text when the test can run here.
    virtual QString Prepare(const QString& folder) = 0;
    virtual void Fill() = 0;
    virtual void Free() = 0;
};

// A 256 KiB tmpfs over the base folder, filled to the last byte.
class TmpfsDisk final : public Disk
{
public:
    ~TmpfsDisk() override
    {
        if (!folder_.isEmpty())
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    QString Prepare(const QString& folder) override
    {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a small tmpfs to fill needs root; the file-size limit case covers this");
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            return QStringLiteral("a tmpfs cannot be mounted here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        folder_ = folder;
        return {};
    }
    void Fill() override
    {
        QFile filler(folder_ + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        QByteArray byte(1, 'f');
        while (filler.write(byte) == 1) {
        }
    }
    void Free() override { QFile::remove(folder_ + QStringLiteral("/filler")); }

private:
    QString folder_;
};

// The process may not make any file larger than the largest the folder
// holds now: growing a file fails with EFBIG, as writing on a full disk does.
class FileSizeLimitDisk final : public Disk
{
public:
    ~FileSizeLimitDisk() override { Free(); }
    QString Prepare(const QString& folder) override
    {
        folder_ = folder;
        return {};
    }
    void Fill() override
    {
        qint64 largest = 0;
        for (const QFileInfo& info : QDir(folder_).entryInfoList(QDir::Files))
            largest = std::max(largest, info.size());
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(largest);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        limited_ = true;
    }
    void Free() override
    {
        if (limited_)
            ::setrlimit(RLIMIT_FSIZE, &old_);
        limited_ = false;
    }

private:
    QString folder_;
    rlimit old_{};
    bool limited_ = false;
};

// Today's day file is a folder: it can neither be created nor replaced.
class PathInTheWay final : public Disk
{
public:
    QString Prepare(const QString& folder) override
    {
        path_ = CDayJournal::DayFileName(folder, kNoon);
        return {};
    }
    void Fill() override
    {
        QFile::remove(path_);
        ASSERT_TRUE(QDir().mkdir(path_));
    }
    void Free() override { ASSERT_TRUE(QDir().rmdir(path_)); }

private:
    QString path_;
};

enum class DiskKind { Tmpfs, FileSizeLimit, PathInTheWay };

std::string KindName(const ::testing::TestParamInfo<DiskKind>& info)
{
    switch (info.param) {
    case DiskKind::Tmpfs: return "FullTmpfs";
    case DiskKind::FileSizeLimit: return "FileSizeLimit";
    case DiskKind::PathInTheWay: return "PathInTheWay";
    }
    return "Unknown";
}

class FullDiskTest : public PipelineTest, public ::testing::WithParamInterface<DiskKind>
{
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case DiskKind::Tmpfs: disk = std::make_unique<TmpfsDisk>(); break;
        case DiskKind::FileSizeLimit: disk = std::make_unique<FileSizeLimitDisk>(); break;
        case DiskKind::PathInTheWay: disk = std::make_unique<PathInTheWay>(); break;
        }
        const QString why = disk->Prepare(folder);
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        journal.unsavedFolder = MakeTempFolder() + QStringLiteral("/kept");
        journal.onWarning = [this](const QString& text) { warnings << text; };
    }
    void TearDown() override { disk.reset(); }

    // Whatever the folder holds but the filler.
    QStringList Files() const
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        names.removeAll(QStringLiteral("filler"));
        return names;
    }

    std::unique_ptr<Disk> disk;
    QStringList warnings;
};

using WholeFileTest = FullDiskTest;
using AppendTest = FullDiskTest;
using StopTest = FullDiskTest;

} // namespace

TEST_P(WholeFileTest, AFailedWriteKeepsTheOldFileWhole)
{
    struct Writer
    {
        const char* name;
        QString path;
        std::function<bool(int version, QString& error)> write;
    };
    const QString dayPath = CDayJournal::DayFileName(folder, kNoon);
    const QString exportPath = folder + QStringLiteral("/export.txt");
    // Each writer's first file is the largest in the folder so far, and its
    // second one larger still.
    const std::vector<Writer> writers = {
        {"an export written in pieces", exportPath,
         [&](int version, QString& error) {
             CWholeFileWriter writer(exportPath);
             for (int i = 0; i < 200 + version; ++i)
                 writer.Write(QByteArray(40, static_cast<char>('a' + version)));
             const bool committed = writer.Commit();
             error = writer.Error();
             return committed;
         }},
        {"day file of 501 events, then 502", dayPath,
         [&](int version, QString& error) { return CDayJournal::WriteDayFile(dayPath, SomeEvents(501 + version), &error); }},
        {"register of 300 points, then 301", RegisterPath(base),
         [&](int version, QString& error) {
             while (base.count() < 300 + version)
                 base.AddPoint(static_cast<std::uint32_t>(1000 + base.count()));
             return SaveRegister(base, &error);
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QString error;
        ASSERT_TRUE(writer.write(0, error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        const QByteArray before = ReadAll(writer.path);
        const QStringList files = Files();
        disk->Fill();
        const bool written = writer.write(1, error);
        disk->Free();
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(writer.path), before);
        EXPECT_EQ(Files(), files); // no temporary file left behind
    }
}

TEST_P(WholeFileTest, TheOperatorIsToldWhenTodaysJournalCannotBeSavedWhole)
{
    journal.LoadJournals();
    for (int i = 0; i < 170; ++i)
        pipeline.RecordEvent(static_cast<std::uint32_t>(1000 + i), SRC_SYSTEM, EV_GPRS_LOST);
    const QByteArray before = ReadAll(journal.TodayFile());
    disk->Fill();
    pipeline.RecordEvent(5, SRC_SYSTEM, EV_GPRS_LOST);
    EXPECT_FALSE(journal.SaveToday());
    disk->Free();
    EXPECT_EQ(ReadAll(journal.TodayFile()).left(before.size()), before);
    ASSERT_EQ(warnings.size(), 2); // appending failed, then the whole write
    EXPECT_TRUE(warnings.back().contains(journal.TodayFile()));
    EXPECT_TRUE(journal.SaveToday());
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
}

TEST_P(AppendTest, AppendingResumesAfterAPauseAndTheOperatorHearsOfBoth)
{
    journal.LoadJournals();
    // 170 records fill the file's first page to 4084 bytes: the next one
    // needs space the disk no longer has.
    for (int i = 0; i < 170; ++i)
        pipeline.RecordEvent(static_cast<std::uint32_t>(1000 + i), SRC_SYSTEM, EV_GPRS_LOST);
    ASSERT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    disk->Fill();
    pipeline.RecordEvent(7, SRC_SYSTEM, EV_GPRS_LOST);
    pipeline.RecordEvent(8, SRC_SYSTEM, EV_GPRS_LOST);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(journal.AppendBroken());
    disk->Free();
    // Within the pause, the next event waits in memory...
    clock.Advance(CDayJournal::kAppendRetryS - 1);
    pipeline.RecordEvent(9, SRC_SYSTEM, EV_GPRS_LOST);
    EXPECT_EQ(warnings.size(), 1);
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(journal.TodayFile(), onDisk));
    EXPECT_EQ(onDisk.size(), 170u);
    // ...after it, the next event brings the file up to date.
    clock.Advance(1);
    pipeline.RecordEvent(10, SRC_SYSTEM, EV_GPRS_LOST);
    EXPECT_FALSE(journal.AppendBroken());
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings.back().contains(QStringLiteral("снова записывается")));
    pipeline.RecordEvent(11, SRC_SYSTEM, EV_GPRS_LOST);
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    EXPECT_EQ(warnings.size(), 2);
}

TEST_P(StopTest, WhatTheStopCannotWriteIsKeptAndFoldedBackAtTheNextStart)
{
    journal.LoadJournals();
    disk->Fill();
    for (int i = 0; i < 300; ++i)
        pipeline.RecordEvent(static_cast<std::uint32_t>(1000 + i), SRC_SYSTEM, EV_GPRS_LOST);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    const std::vector<T_EVENT> recorded = base.todayEvents();
    journal.SaveAtStop();
    const QString kept = journal.unsavedFolder + QLatin1Char('/') + QFileInfo(journal.TodayFile()).fileName();
    ASSERT_TRUE(QFile::exists(kept));
    EXPECT_EQ(ReadAll(kept), Records(recorded));
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.back().contains(kept));
    disk->Free();

    // The next start says where they were and folds them into their day file.
    warnings.clear();
    CPointBase next(clock, folder);
    CDayJournal again(next);
    again.unsavedFolder = journal.unsavedFolder;
    again.onWarning = [this](const QString& text) { warnings << text; };
    again.LoadJournals();
    EXPECT_EQ(ReadAll(again.TodayFile()), Records(recorded));
    EXPECT_EQ(next.todayEvents().size(), recorded.size());
    EXPECT_FALSE(QFile::exists(kept));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(kept));
    EXPECT_TRUE(warnings.front().contains(again.TodayFile()));
}

INSTANTIATE_TEST_SUITE_P(Disks, WholeFileTest, ::testing::Values(DiskKind::Tmpfs, DiskKind::FileSizeLimit), KindName);
INSTANTIATE_TEST_SUITE_P(Disks, AppendTest, ::testing::Values(DiskKind::Tmpfs, DiskKind::FileSizeLimit), KindName);
INSTANTIATE_TEST_SUITE_P(Disks, StopTest, ::testing::Values(DiskKind::Tmpfs, DiskKind::PathInTheWay), KindName);
