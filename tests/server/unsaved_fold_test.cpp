// The folder of events a stop could not write, as a careless hand or an
// intruder may leave it: what the next start folds into the day files, what
// it leaves where it lies, and the one message the operator gets about it.
#include "tests/server/server_fixture.h"

#include "common/manual_clock.h"
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "tests/support/temp_env.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

// kToday is the day-file name for kNoon's date, so a kept file under this name competes with the
// file that LoadJournals fills with today's events.
constexpr char kToday[] = "10Dec2025Day.base"; // kNoon's date

// Every event built here has SRC_GPRS as its source, so the cases vary records only by serial,
// code and time.
T_EVENT Event(std::uint32_t serial, std::uint8_t code, std::int64_t time)
{
    T_EVENT e;
    e.serial = serial;
    e.code = code;
    e.source = SRC_GPRS;
    e.time = time;
    return e;
}

// A day of `count` events of one serial each, a second apart.
std::vector<T_EVENT> Day(std::size_t count, std::uint32_t serialBase = 1000, std::int64_t from = kNoon - 7200)
{
    std::vector<T_EVENT> events;
    // Serials count up from serialBase and times go up a second each; Day(3) with the defaults
    // gives serials 1000, 1001 and 1002 at kNoon-7200, kNoon-7199 and kNoon-7198, all on kNoon's
    // day.
    for (std::size_t i = 0; i < count; ++i)
        events.push_back(Event(serialBase + static_cast<std::uint32_t>(i), EV_POINT_FOUND, from + static_cast<std::int64_t>(i)));
    return events;
}

std::set<QString> Entries(const QString& folder)
{
    // Hidden and system entries are listed too, so a FIFO, link or folder left behind shows up;
    // the set makes comparisons independent of order.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return {names.begin(), names.end()};
}

// One start over a base folder and a folder of kept events.
struct Start
{
    // Members are built in declaration order, so clock, baseFolder and unsaved already exist when
    // base takes the clock and folder and journal takes base.
    Start() : base(clock, baseFolder), journal(base)
    {
        journal.unsavedFolder = unsaved;
        // Every warning is collected, so the tests can demand exactly one message per start.
        journal.onWarning = [this](const QString& text) { warnings << text; };
        // The kept-events folder exists even when a case puts nothing in it, which is the
        // empty-folder start the second test checks.
        QDir().mkpath(unsaved);
    }

    QString Kept(const char* name) const { return unsaved + QLatin1Char('/') + QString::fromUtf8(name); }
    QString InBase(const char* name) const { return baseFolder + QLatin1Char('/') + QString::fromUtf8(name); }
    std::vector<T_EVENT> Read(const QString& path) const
    {
        std::vector<T_EVENT> events;
        // ReadDayFile's result is not checked, so callers see only what it left in the vector.
        CDayJournal::ReadDayFile(path, events);
        return events;
    }

    CManualClock clock{kNoon};
    QString baseFolder = MakeTempFolder();
    // A Cyrillic folder name with a space makes the fold run on a non-ASCII path, which is why
    // mkfifo is given QFile::encodeName of it.
    QString unsaved = MakeTempFolder() + QStringLiteral("/Несохранённые события");
    CPointBase base;
    CDayJournal journal;
    QStringList warnings;
};

bool SameRecords(const std::vector<T_EVENT>& a, const std::vector<T_EVENT>& b)
{
    // The size check comes first, so memcmp never runs past the shorter vector; the records are
    // then compared whole, byte for byte, not only by the four fields Event sets.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T_EVENT)) == 0;
}

struct FoldCase
{
    std::string name;
    // An ASSERT in prepare only leaves the lambda, so the runner has to check for a fatal failure
    // before it goes on.
    std::function<void(Start&)> prepare;
    std::function<void(Start&)> check; // after LoadJournals
};

std::vector<FoldCase> Cases()
{
    return {
        {"a FIFO named like today's file is skipped, not waited on",
         [](Start& s) { ASSERT_EQ(::mkfifo(QFile::encodeName(s.Kept(kToday)).constData(), 0600), 0); },
         [](Start& s) {
             EXPECT_TRUE(s.base.todayEvents().empty());
             EXPECT_EQ(Entries(s.unsaved), std::set<QString>{QString::fromUtf8(kToday)});
             EXPECT_TRUE(s.warnings.front().contains(QStringLiteral("это не обычный файл")));
             // No day file was created in the base folder either, not even an empty one.
             EXPECT_FALSE(QFileInfo::exists(s.InBase(kToday)));
         }},
        {"a symbolic link to a FIFO is not followed",
         [](Start& s) {
             const QString fifo = MakeTempFolder() + QStringLiteral("/fifo");
             ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             // The FIFO lies in another temporary folder, so only following the link would reach
             // it.
             ASSERT_TRUE(QFile::link(fifo, s.Kept(kToday)));
         },
         [](Start& s) {
             EXPECT_TRUE(QFileInfo(s.Kept(kToday)).isSymLink());
             EXPECT_TRUE(s.warnings.front().contains(QStringLiteral("символическая ссылка")));
             EXPECT_FALSE(QFileInfo::exists(s.InBase(kToday)));
         }},
        {"a symbolic link to a day file is not followed either",
         [](Start& s) {
             const QString real = MakeTempFolder() + QLatin1Char('/') + QString::fromUtf8(kToday);
             ASSERT_TRUE(CDayJournal::WriteDayFile(real, Day(3)));
             // The target holds three valid events, so a followed link would show them in
             // todayEvents; an empty today proves the link was not read.
             ASSERT_TRUE(QFile::link(real, s.Kept(kToday)));
         },
         [](Start& s) {
             EXPECT_TRUE(s.base.todayEvents().empty());
             EXPECT_TRUE(QFileInfo(s.Kept(kToday)).isSymLink());
             EXPECT_TRUE(s.warnings.front().contains(QStringLiteral("символическая ссылка")));
         }},
        {"a folder named like a day file is skipped",
         [](Start& s) { ASSERT_TRUE(QDir().mkpath(s.Kept(kToday))); },
         [](Start& s) {
             EXPECT_TRUE(QFileInfo(s.Kept(kToday)).isDir());
             EXPECT_TRUE(s.warnings.front().contains(QStringLiteral("это не обычный файл")));
         }},
        {"a file of 1,000,001 records is kept, and the message says it was not added and why",
         [](Start& s) {
             ASSERT_TRUE(CDayJournal::WriteDayFile(s.InBase(kToday), Day(5)));
             QFile huge(s.Kept(kToday));
             ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
             // The size is 4 bytes plus 24 for each of kMaxDayRecords + 1 records, one past the
             // limit; resize fills it with zero bytes, so only its length is judged.
             ASSERT_TRUE(huge.resize(4 + 24 * static_cast<qint64>(CDayJournal::kMaxDayRecords + 1)));
         },
         [](Start& s) {
             EXPECT_EQ(QFileInfo(s.Kept(kToday)).size(), 4 + 24 * static_cast<qint64>(CDayJournal::kMaxDayRecords + 1));
             // The base's five events stay as they were, and the oversized file keeps its full
             // length.
             EXPECT_TRUE(SameRecords(s.base.todayEvents(), Day(5)));
             const QString& text = s.warnings.front();
             EXPECT_TRUE(text.contains(QStringLiteral("не добавлены"))) << text.toStdString();
             EXPECT_TRUE(text.contains(QStringLiteral("более 1000000 записей"))) << text.toStdString();
             // The phrase a successful fold adds must not appear when nothing was added.
             EXPECT_FALSE(text.contains(QStringLiteral("Теперь они добавлены")));
         }},
        {"today's events shifted by one record double nothing",
         [](Start& s) {
             ASSERT_TRUE(CDayJournal::WriteDayFile(s.InBase(kToday), Day(100)));
             // The kept copy lost the first record and gained one at the end.
             std::vector<T_EVENT> kept = Day(101);
             kept.erase(kept.begin());
             // The base holds serials 1000 to 1099 and the kept copy 1001 to 1100; compared by
             // position every record would differ, but matched by content 99 are shared and only
             // serial 1100 is new.
             ASSERT_TRUE(CDayJournal::WriteDayFile(s.Kept(kToday), kept));
         },
         [](Start& s) {
             EXPECT_TRUE(SameRecords(s.Read(s.InBase(kToday)), Day(101)));
             EXPECT_TRUE(SameRecords(s.base.todayEvents(), Day(101)));
             // The kept file is removed once folded, and the message counts the one new event.
             EXPECT_TRUE(Entries(s.unsaved).empty());
             EXPECT_TRUE(s.warnings.front().contains(QStringLiteral("новых событий: 1")));
         }},
        {"records of the same content are matched one for one, new ones go in by time",
         [](Start& s) {
             const T_EVENT a = Event(7, EV_SHOCK, kNoon - 100);
             const T_EVENT b = Event(7, EV_SHOCK, kNoon - 50);
             ASSERT_TRUE(CDayJournal::WriteDayFile(s.InBase(kToday), {a, a, b}));
             // Three of a where the file has two; one record earlier than all.
             ASSERT_TRUE(CDayJournal::WriteDayFile(s.Kept(kToday), {Event(8, EV_ARMED, kNoon - 200), a, a, a, b}));
         },
         [](Start& s) {
             const T_EVENT a = Event(7, EV_SHOCK, kNoon - 100);
             const T_EVENT b = Event(7, EV_SHOCK, kNoon - 50);
             // Expected result: the armed event, then a three times, then b, with b counted once.
             EXPECT_TRUE(SameRecords(s.Read(s.InBase(kToday)), {Event(8, EV_ARMED, kNoon - 200), a, a, a, b}));
         }},
        {"a kept day the base folder lacks is written there",
         [](Start& s) { ASSERT_TRUE(CDayJournal::WriteDayFile(s.Kept("09Dec2025Day.base"), Day(4, 1, kNoon - 86400))); },
         [](Start& s) {
             EXPECT_TRUE(SameRecords(s.base.yesterdayEvents(), Day(4, 1, kNoon - 86400)));
             EXPECT_TRUE(Entries(s.unsaved).empty());
             // The message names the kept path once, as a file that was added.
             EXPECT_EQ(s.warnings.front().count(s.Kept("09Dec2025Day.base")), 1);
         }},
        {"badly named files are not written into the base folder",
         [](Start& s) {
             // Each name breaks the rule in its own way: no date, a blank day, 31 February, a
             // lower-case month, a one-digit day, year 0000, a .tmp suffix, an extra trailing
             // letter, and the name of the register file.
             for (const char* name : {"evilDay.base", " Day.base", "31Feb2025Day.base", "10dec2025Day.base",
                                      "1Dec2025Day.base", "10Dec0000Day.base", "10Dec2025Day.base.tmp",
                                      "10Dec2025Day.baseX", "SerialBase.base"})
                 ASSERT_TRUE(CDayJournal::WriteDayFile(s.Kept(name), Day(2)));
         },
         [](Start& s) {
             // With no valid kept file, LoadJournals writes no day file of its own into the base
             // folder either.
             EXPECT_EQ(Entries(s.baseFolder), std::set<QString>{}); // nothing was written there
             EXPECT_EQ(Entries(s.unsaved).size(), 9u);
             const QString& text = s.warnings.front();
             // All nine stay where they are, and the message counts them once, with one reason.
             EXPECT_TRUE(text.contains(QStringLiteral("(9)"))) << text.toStdString();
             EXPECT_TRUE(text.contains(QStringLiteral("имя не похоже на имя журнала дня")));
         }},
        {"2,000 files are folded with one message",
         [](Start& s) {
             const QDate first(2019, 1, 1);
             for (int i = 0; i < 2000; ++i) {
                 // The C locale gives English month abbreviations, which IsDayFileName requires;
                 // 2000 days from 1 Jan 2019 all come before kNoon's date.
                 const QString name = QLocale::c().toString(first.addDays(i), QStringLiteral("ddMMMyyyy"))
                     + QStringLiteral("Day.base");
                 ASSERT_TRUE(CDayJournal::IsDayFileName(name)) << name.toStdString();
                 ASSERT_TRUE(CDayJournal::WriteDayFile(s.unsaved + QLatin1Char('/') + name,
                                                       {Event(static_cast<std::uint32_t>(i + 1), EV_ARMED, 1546300800 + i * 86400)},
                                                       nullptr, false));
             }
         },
         [](Start& s) {
             EXPECT_TRUE(Entries(s.unsaved).empty());
             EXPECT_EQ(Entries(s.baseFolder).size(), 2000u);
             const QString& text = s.warnings.front();
             EXPECT_TRUE(text.contains(QStringLiteral("(файлов: 2000)"))) << text.toStdString();
             // 2000 less 1990 leaves ten files named in full; the rest are only counted, so the
             // message stays under 4000 characters.
             EXPECT_TRUE(text.contains(QStringLiteral("… и ещё 1990")));
             EXPECT_LT(text.size(), 4000);
         }},
        {"a stop during the fold ends it and leaves the rest for the next start",
         [](Start& s) {
             // Fifty writes go to thirty names, 01Nov to 30Nov, because i % 30 + 1 repeats: days 1
             // to 20 are written twice, the later write taking the name.
             for (int i = 0; i < 50; ++i)
                 ASSERT_TRUE(CDayJournal::WriteDayFile(
                     s.unsaved + QStringLiteral("/%1Nov2025Day.base").arg(i % 30 + 1, 2, 10, QLatin1Char('0')),
                     Day(1, static_cast<std::uint32_t>(i))));
             // The counter lives in a shared_ptr so it outlives prepare inside the copied lambda;
             // stopRequested answers false to the first ten calls and true from the eleventh.
             auto asked = std::make_shared<int>(0);
             s.journal.stopRequested = [asked] { return ++*asked > 10; };
         },
         [](Start& s) {
             // Ten folded and twenty left add up to the thirty distinct files; the message says
             // the server stopped early and counts what remains.
             EXPECT_EQ(Entries(s.baseFolder).size(), 10u);
             EXPECT_EQ(Entries(s.unsaved).size(), 20u);
             const QString& text = s.warnings.front();
             EXPECT_TRUE(text.contains(QStringLiteral("Сервер остановлен раньше"))) << text.toStdString();
             EXPECT_TRUE(text.contains(QStringLiteral("(20)"))) << text.toStdString();
         }},
    };
}

} // namespace

TEST(UnsavedFold, EachKindOfEntryIsFoldedOrLeftWithOneMessage)
{
    for (const FoldCase& c : Cases()) {
        // Each case gets a fresh Start, so no folder, file or warning carries over from the case
        // before.
        SCOPED_TRACE(c.name);
        Start start;
        c.prepare(start);
        // A fatal failure while preparing means the entries are not all in place, so the test
        // stops rather than fold a half-built folder.
        if (::testing::Test::HasFatalFailure())
            return;
        start.journal.LoadJournals();
        // On failure every message is printed, split by separators; the checks can then use
        // front() as the only message.
        ASSERT_EQ(start.warnings.size(), 1) << start.warnings.join(QStringLiteral("\n---\n")).toStdString();
        c.check(start);
    }
}

TEST(UnsavedFold, AFolderWithNothingOrOnlyGoodFilesSaysNoMoreThanNeeded)
{
    // An empty kept-events folder gives no message at all.
    Start empty;
    empty.journal.LoadJournals();
    EXPECT_TRUE(empty.warnings.isEmpty());

    // Hostile entries beside a good file: the good one is folded, the others
    // are named in the same single message.
    Start mixed;
    ASSERT_TRUE(CDayJournal::WriteDayFile(mixed.Kept(kToday), Day(3)));
    // The name is valid (tomorrow's date) but the entry is a FIFO, so only its kind keeps it out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(mixed.Kept("11Dec2025Day.base")).constData(), 0600), 0);
    ASSERT_TRUE(CDayJournal::WriteDayFile(mixed.Kept("evilDay.base"), Day(1)));
    mixed.journal.LoadJournals();
    ASSERT_EQ(mixed.warnings.size(), 1);
    EXPECT_TRUE(SameRecords(mixed.base.todayEvents(), Day(3)));
    // Only the valid regular file is folded; both other entries stay, and the single message
    // reports the fold and names each left entry by its full path.
    EXPECT_EQ(Entries(mixed.unsaved), (std::set<QString>{QStringLiteral("11Dec2025Day.base"), QStringLiteral("evilDay.base")}));
    const QString& text = mixed.warnings.front();
    EXPECT_TRUE(text.contains(QStringLiteral("Теперь они добавлены")));
    EXPECT_TRUE(text.contains(mixed.Kept("11Dec2025Day.base")));
    EXPECT_TRUE(text.contains(mixed.Kept("evilDay.base")));
}

TEST(UnsavedFold, DayFileNamesAreThoseOfRealDates)
{
    // The good names cover a leap day and the range's ends, 1970 and 2999.
    for (const char* good : {"05Mar2012Day.base", "29Feb2024Day.base", "01Jan1970Day.base", "31Dec2999Day.base"})
        EXPECT_TRUE(CDayJournal::IsDayFileName(QString::fromUtf8(good))) << good;
    // Each bad name breaks one rule: 29 February in a common year, days 00 and 32, a day just
    // outside 1970 to 2999, month or "day" in the wrong case, one-digit day, two-digit year,
    // trailing space, no date, an empty name, and non-ASCII digits.
    for (const char* bad : {"29Feb2023Day.base", "00Jan2020Day.base", "32Jan2020Day.base", "31Dec1969Day.base",
                            "01Jan3000Day.base", "05MAR2012Day.base", "05Mar2012day.base", "5Mar2012Day.base",
                            "05Mar12Day.base", "05Mar2012Day.base ", "evilDay.base", "Day.base", "",
                            "٠٥Mar2012Day.base"})
        EXPECT_FALSE(CDayJournal::IsDayFileName(QString::fromUtf8(bad))) << bad;
}
