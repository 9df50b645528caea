/*
 * Tests for the day journal, which keeps each local calendar day's events in a file named after
 * that day. Every file is a 4-byte record count followed by 24-byte event records. The tests write
 * such files by hand or let the pipeline record events, then call LoadJournals, SaveToday,
 * RollOver or ReadDayFile and compare what is on disk with the point base's today and yesterday
 * lists. They also cover what happens on files that are empty, short, miscounted, damaged,
 * oversized or blocked by a folder, across midnight, and across a daylight saving change.
 */
#include "tests/server/server_fixture.h"

#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/storage/day_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>
#include <random>

namespace {

// Gives an empty array when the path cannot be opened for reading, so a folder in a file's place
// reads as no bytes.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE here only returns from this helper, so the calling test carries on after a failed
// open.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds a GPRS event and leaves every other field as T_EVENT's default.
T_EVENT Event(std::uint32_t serial, std::uint8_t code, std::int64_t time)
{
    T_EVENT e;
    e.serial = serial;
    e.code = code;
    e.source = SRC_GPRS;
    e.time = time;
    return e;
}

// Lays events out the way a day file holds them: the count in host byte order, then the raw
// records. The hex expectations read the count as little-endian, and the size assumes T_EVENT is
// exactly 24 bytes.
QByteArray Records(const std::vector<T_EVENT>& events)
{
    const auto n = static_cast<std::uint32_t>(events.size());
    return QByteArray(reinterpret_cast<const char*>(&n), 4)
        + QByteArray(reinterpret_cast<const char*>(events.data()), static_cast<qsizetype>(events.size() * 24));
}

// Sets the process time zone for one test.
class ScopedTimeZone
{
public:
    // Keeps the previous TZ value so the destructor can put it back; tzset makes the C library
    // apply each change at once.
    explicit ScopedTimeZone(const char* zone) : old_(std::getenv("TZ"))
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    // The TZ value in force before this object changed it.
    std::string old_;
};

// Joins a folder and a day file name with a single slash.
QString Day(const QString& folder, const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); }

} // namespace

using DayJournalTest = PipelineTest;

TEST_F(DayJournalTest, FileNamesFollowTheLocalDate)
{
    // The name comes from the local date of the given time, as day, month abbreviation and year,
    // followed by "Day.base".
    EXPECT_EQ(CDayJournal::DayFileName(QStringLiteral("/b"), 1330936496), QStringLiteral("/b/05Mar2012Day.base"));
    EXPECT_EQ(journal.TodayFile(), Day(folder, "10Dec2025Day.base"));
}

// A day with no events is still saved, as a zero count and no records.
TEST_F(DayJournalTest, EmptyDayIsFourBytesAndSavedDayIsCountThenRecords)
{
    journal.SaveToday();
    EXPECT_EQ(ReadAll(journal.TodayFile()), QByteArray::fromHex("00000000"));
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    journal.SaveToday();
    const QByteArray bytes = ReadAll(journal.TodayFile());
    EXPECT_EQ(bytes, Records(base.todayEvents()));
    // Pins the exact 24 bytes of the first record, so any change to the record layout fails here.
    EXPECT_EQ(bytes.mid(4, 24).toHex(), QByteArrayLiteral("50000000" "9036396900000000" "00000000" "0000000000000000"));
}

// Yesterday's file is the one named for the time 86400 seconds before now. LatestEvent looks in
// both days, so point 2 is found only through yesterday's file.
TEST_F(DayJournalTest, LoadReadsTodayAndTheDay86400SecondsBefore)
{
    const std::vector<T_EVENT> today{Event(1, EV_ARMED, kNoon - 3600)};
    const std::vector<T_EVENT> yesterday{Event(1, EV_SHOCK, kNoon - 86400), Event(2, EV_LIGHT, kNoon - 86000)};
    WriteAll(Day(folder, "10Dec2025Day.base"), Records(today));
    WriteAll(Day(folder, "09Dec2025Day.base"), Records(yesterday));
    journal.LoadJournals();
    ASSERT_EQ(base.todayEvents().size(), 1u);
    ASSERT_EQ(base.yesterdayEvents().size(), 2u);
    EXPECT_EQ(base.LatestEvent(1)->code, EV_ARMED);
    EXPECT_EQ(base.LatestEvent(2)->code, EV_LIGHT);
    EXPECT_EQ(base.today, 10);
}

// ReadDayFile trusts the file's length more than its count: it reads as many whole 24-byte records
// as the file holds, whatever the header says.
TEST_F(DayJournalTest, CountsTheFileCannotHonourAndShortFiles)
{
    const std::vector<T_EVENT> three{Event(1, 3, kNoon), Event(2, 4, kNoon), Event(3, 5, kNoon)};
    struct Case { const char* name; QByteArray bytes; std::size_t expected; };
    QByteArray absurd = Records(three);
    // A count far beyond the file still yields the three records that are really there.
    absurd.replace(0, 4, QByteArray::fromHex("FFFFFFFF"));
    QByteArray understated = Records(three);
    understated.replace(0, 4, QByteArray::fromHex("02000000"));
    // Worked example for the partial case: 4 + 48 + 10 bytes holds two whole records and ten stray
    // bytes, so two events come back.
    const Case cases[] = {
        {"empty", QByteArray(), 0},
        {"short", QByteArray::fromHex("0500"), 0},
        {"absurd count", absurd, 3},
        {"count beyond a partial record", Records(three).left(4 + 24 * 2 + 10), 2},
        {"count behind its records", understated, 3},
    };
    for (const auto& c : cases) {
        const QString path = Day(folder, "case.base");
        WriteAll(path, c.bytes);
        // The sentinel event shows that ReadDayFile replaces the vector's contents instead of
        // appending to them.
        std::vector<T_EVENT> events{Event(9, 9, 9)};
        ASSERT_TRUE(CDayJournal::ReadDayFile(path, events)) << c.name;
        EXPECT_EQ(events.size(), c.expected) << c.name;
    }
    std::vector<T_EVENT> events;
    // Only a file that cannot be opened makes ReadDayFile return false.
    EXPECT_FALSE(CDayJournal::ReadDayFile(Day(folder, "missing.base"), events));
}

// A wrong count in today's file must not make the next append cut the file back to that count, or
// drop records.
TEST_F(DayJournalTest, TodaysFileWithAnAbsurdCountIsNeverShortened)
{
    const std::vector<T_EVENT> three{Event(1, 3, kNoon), Event(2, 4, kNoon), Event(3, 5, kNoon)};
    QByteArray bytes = Records(three);
    bytes.replace(0, 4, QByteArray::fromHex("40420F00")); // 1,000,000
    WriteAll(journal.TodayFile(), bytes);
    journal.LoadJournals();
    EXPECT_EQ(base.todayEvents().size(), 3u);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(journal.TodayFile(), onDisk));
    EXPECT_EQ(onDisk.size(), 4u);
    // After the append, the header holds the true count of four.
    EXPECT_EQ(ReadAll(journal.TodayFile()).left(4), QByteArray::fromHex("04000000"));
    journal.SaveToday();
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
}

// When today's file cannot be read at load, it is renamed aside with a timestamp and ".old". The
// next event then starts a fresh file of 4 + 24 = 28 bytes.
TEST_F(DayJournalTest, AnUnreadableTodaysFileIsKeptAside)
{
    // A folder in the place of the day file cannot be read as one.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("10Dec2025Day.base")));
    journal.LoadJournals();
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    EXPECT_EQ(ReadAll(journal.TodayFile()).size(), 28);
    // QDir::Dirs is needed because the thing kept aside is the folder itself.
    const QStringList kept = QDir(folder).entryList({QStringLiteral("10Dec2025Day.base.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(kept, QStringList{QStringLiteral("10Dec2025Day.base.20251210-120000.old")});
}

// A failed append raises one warning and sets AppendBroken. Events that follow within the pause
// are kept in memory but not tried on disk.
TEST_F(DayJournalTest, AFailingAppendIsReportedOnceAndNotRetriedWithinThePause)
{
    QStringList reasons;
    journal.onWarning = [&reasons](const QString& text) { reasons << text; };
    journal.LoadJournals();
    // Something in the way of today's file after start-up.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("10Dec2025Day.base")));
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_FALSE(reasons.front().isEmpty());
    // The journal reports itself broken until a later write succeeds.
    EXPECT_TRUE(journal.AppendBroken());
    // Out of the way again: within the pause the next event is not tried...
    ASSERT_TRUE(QDir(folder).rmdir(QStringLiteral("10Dec2025Day.base")));
    // The obstacle has gone, but this append is skipped, so no file appears and no second warning
    // is raised.
    pipeline.RecordEvent(7, SRC_SYSTEM, EV_GPRS_LOST);
    EXPECT_FALSE(QFile::exists(journal.TodayFile()));
    EXPECT_EQ(reasons.size(), 1);
    // ...and the whole-day write keeps every one of them.
    journal.SaveToday();
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    EXPECT_EQ(base.todayEvents().size(), 2u);
}

// SaveToday writes to the day the journal currently holds, not to the day the clock reads. An
// event stamped just after midnight therefore lands in the ending day's file.
TEST_F(DayJournalTest, ShutdownJustAfterMidnightWritesTheDayThatEnded)
{
    journal.LoadJournals();
    clock.Set(kNoon + 12 * 3600 - 30); // 23:59:30
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    clock.Set(kNoon + 12 * 3600 + 20); // 00:00:20, before the minute timer saw the date change
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    journal.SaveToday();
    EXPECT_EQ(ReadAll(Day(folder, "10Dec2025Day.base")), Records(base.todayEvents()));
    EXPECT_FALSE(QFile::exists(Day(folder, "11Dec2025Day.base")));
}

// RollOver writes out the ended day, moves its events to yesterday and starts an empty today,
// whose first event creates the new day's file.
TEST_F(DayJournalTest, RollOverWritesTheEndedDayAndStartsANewFile)
{
    journal.LoadJournals();
    clock.Set(kNoon + 12 * 3600 - 30);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    const auto ended = base.todayEvents();
    clock.Set(kNoon + 12 * 3600 + 45);
    // The test sets the day number the minute timer would set before calling RollOver.
    base.today = 11;
    journal.RollOver();
    EXPECT_TRUE(base.todayEvents().empty());
    ASSERT_EQ(base.yesterdayEvents().size(), 1u);
    EXPECT_EQ(ReadAll(Day(folder, "10Dec2025Day.base")), Records(ended));
    EXPECT_EQ(base.LatestEvent(0)->code, EV_SERVER_STARTED);

    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    EXPECT_EQ(ReadAll(Day(folder, "11Dec2025Day.base")), Records(base.todayEvents()));
    EXPECT_EQ(ReadAll(Day(folder, "10Dec2025Day.base")), Records(ended));

    // The same calendar date again (the timer only compares the day of the
    // month) is no change of date: nothing moves.
    base.today = 12;
    // The clock's date has not changed since the last roll-over, so a different base.today alone
    // moves nothing.
    journal.RollOver();
    EXPECT_EQ(base.todayEvents().size(), 1u);
}

// Each day that ends without events still leaves a file with a zero count.
TEST_F(DayJournalTest, RollOverAfterADayWithoutEventsWritesAnEmptyFile)
{
    journal.LoadJournals();
    clock.Set(kNoon + 12 * 3600 + 45); // 11 Dec, nothing recorded on the 10th
    base.today = 11;
    journal.RollOver();
    EXPECT_EQ(ReadAll(Day(folder, "10Dec2025Day.base")), QByteArray::fromHex("00000000"));
    clock.Set(kNoon + 36 * 3600 + 45); // 12 Dec, nothing on the 11th either
    base.today = 12;
    journal.RollOver();
    EXPECT_EQ(ReadAll(Day(folder, "11Dec2025Day.base")), QByteArray::fromHex("00000000"));
    // Yesterday is now the empty day that has just ended, not the one before it.
    EXPECT_TRUE(base.yesterdayEvents().empty());
}

// SaveToday rewrites the whole file each time. Each first report of a point records two events,
// giving four in all.
TEST_F(DayJournalTest, SavingTwiceRewritesTodayWithEverything)
{
    journal.LoadJournals();
    Report(1);
    journal.SaveToday();
    Report(2);
    journal.SaveToday();
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    EXPECT_EQ(base.todayEvents().size(), 4u);
}

// Yesterday is the local date of now minus 86400 seconds. After clocks go forward that lands two
// calendar days back, so the file in between is never read.
TEST_F(DayJournalTest, YesterdayIsFound86400SecondsBackAcrossADaylightSavingChange)
{
    ScopedTimeZone zone("Europe/Berlin");
    // 30 Mar 2026 00:30 CEST: clocks went forward on the 29th, so a day of
    // seconds back is 28 Mar 23:30 CET, the day before yesterday.
    const std::int64_t justAfterMidnight = 1774823400;
    clock.Set(justAfterMidnight);
    WriteAll(Day(folder, "28Mar2026Day.base"), Records({Event(1, EV_SHOCK, justAfterMidnight - 86400)}));
    WriteAll(Day(folder, "29Mar2026Day.base"), Records({Event(1, EV_TILT_X, justAfterMidnight - 3600)}));
    journal.LoadJournals();
    ASSERT_EQ(base.yesterdayEvents().size(), 1u);
    EXPECT_EQ(base.yesterdayEvents()[0].code, EV_SHOCK);
    EXPECT_TRUE(base.todayEvents().empty());
}

// Records that cannot be events are dropped one by one. The whole file is copied aside first, and
// the warning names the file, the count dropped and the copy.
TEST_F(DayJournalTest, RecordsThatCannotBeEventsAreLeftOutToldAndKeptAside)
{
    // Today's file: two events among random bytes that cannot be events.
    std::mt19937 random(5);
    // A fixed seed makes the 1000 noise records the same on every run.
    QByteArray noise(24 * 1000, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    const std::vector<T_EVENT> good{Event(1, EV_SHOCK, kNoon - 60), Event(2, EV_ARMED, kNoon - 30)};
    // The header says one record, but all 1002 records the file holds are read. Only the first and
    // last are valid events.
    const QByteArray bytes = Records({good[0]}) + noise + Records({good[1]}).mid(4);
    WriteAll(journal.TodayFile(), bytes);
    // Yesterday's file is ten noise records under a noise count. All are dropped, and that raises
    // the second warning.
    WriteAll(Day(folder, "09Dec2025Day.base"), noise.left(4 + 24 * 10));
    QStringList warnings;
    journal.onWarning = [&warnings](const QString& text) { warnings << text; };
    journal.LoadJournals();

    ASSERT_EQ(base.todayEvents().size(), 2u);
    EXPECT_EQ(Records(base.todayEvents()), Records(good));
    EXPECT_TRUE(base.yesterdayEvents().empty());
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(journal.TodayFile()));
    // One thousand records were dropped, one for each 24 bytes of noise.
    EXPECT_TRUE(warnings[0].contains(QStringLiteral(": 1000.")));
    const QString copy = journal.TodayFile() + QStringLiteral(".20251210-120000.damaged");
    EXPECT_TRUE(warnings[0].contains(copy));
    EXPECT_EQ(ReadAll(copy), bytes);
    // The next event writes today's file anew from the events alone.
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    EXPECT_EQ(base.todayEvents().size(), 3u);
}

// A file longer than kMaxDayRecords records is not loaded. Today's is renamed aside with ".large"
// so that today can start a new file, while yesterday's stays in place.
TEST_F(DayJournalTest, ADayFileTooLargeToLoadIsRefusedWithAMessage)
{
    const qint64 size = 4 + 24 * static_cast<qint64>(CDayJournal::kMaxDayRecords + 1);
    for (const QString& path : {journal.TodayFile(), Day(folder, "09Dec2025Day.base")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size)); // sparse: costs the disk nothing
    }
    QStringList warnings;
    journal.onWarning = [&warnings](const QString& text) { warnings << text; };
    journal.LoadJournals();
    EXPECT_TRUE(base.todayEvents().empty());
    EXPECT_TRUE(base.yesterdayEvents().empty());
    // One warning for each refused file.
    ASSERT_EQ(warnings.size(), 2);
    // Today's is moved aside and today starts anew; yesterday's stays.
    const QString aside = journal.TodayFile() + QStringLiteral(".20251210-120000.large");
    EXPECT_TRUE(warnings[0].contains(aside));
    EXPECT_EQ(QFileInfo(aside).size(), size);
    EXPECT_EQ(QFileInfo(Day(folder, "09Dec2025Day.base")).size(), size);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    EXPECT_EQ(ReadAll(journal.TodayFile()), Records(base.todayEvents()));
    std::vector<T_EVENT> events;
    // The renamed file is still too large, so ReadDayFile refuses it as well and leaves the vector
    // untouched.
    EXPECT_FALSE(CDayJournal::ReadDayFile(aside, events));
    EXPECT_TRUE(events.empty());
}
