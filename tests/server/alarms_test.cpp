/*
 * Tests the alarm book, its list model, the sound and escalation policies and the alarm store,
 * mostly through the pipeline fixture whose reports raise alarms at the manual clock's time. Each
 * test reads results from three places: the book's open count, the rows of the list model after a
 * Flush, and the store's rows read over a connection of their own. The sound and escalation
 * policies hold no timer; tests call Tick with explicit times and count plays or sent texts. The
 * store-failure tests build the pipeline by hand on a folder or file that cannot be written, to
 * check that alarms still work in memory. A recording sender stands in for the modem and keeps
 * each send's completion, so a test decides when a send ends and whether it succeeds.
 */
#include "tests/server/server_fixture.h"

#include "server/alarms/alarm_escalation.h"
#include "server/alarms/alarm_sound.h"
#include "server/store/alarm_store.h"
#include "server/alarms/escalation_sender.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>

namespace {

// The text shown for a shock event; expected rows are built from it.
const QString kShock = QStringLiteral("Сработал датчик удара");

// Everything the store in `folder` holds, read over a connection of its own.
std::vector<T_ALARM> Stored(const QString& folder)
{
    return CAlarmStore::ReadRaisedBetween(folder, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
}

// Ids of the list's open rows, in the list's own order, for acknowledging all of them at once.
std::vector<std::int64_t> OpenIds(const CAlarmListModel& list)
{
    std::vector<std::int64_t> ids;
    for (const auto& row : list.OpenRows())
        ids.push_back(row.alarm.id);
    return ids;
}

// Rows changed through the store's connection since it was opened.
int StoreChanges(CAlarmStore& store)
{
    // Reuses the store's named connection without opening it again; SQLite's total_changes()
    // counts rows inserted, updated or deleted over that connection since it opened.
    QSqlQuery query(QSqlDatabase::database(store.ConnectionName(), false));
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT total_changes()")));
    EXPECT_TRUE(query.next());
    return query.value(0).toInt();
}

// Records every phone and text it is asked to send and keeps the completion callback, so the test
// decides when a send finishes and with what result.
class CRecordingSender final : public CEscalationSender
{
public:
    bool CanSend() const override { return available; }
    void SendText(const QString& phone, const QString& text, std::function<void(bool)> done) override
    {
        sent.push_back({phone, text});
        pending = std::move(done);
    }
    void Finish(bool ok)
    {
        // The callback is moved out and cleared before it runs, so a callback that starts a new
        // send can store its own completion in pending.
        auto done = std::move(pending);
        pending = nullptr;
        done(ok);
    }

    // Returned by CanSend; a test sets it false to make escalation report that there is no modem.
    bool available = true;
    std::vector<std::pair<QString, QString>> sent;
    std::function<void(bool)> pending;
};

// The pipeline with its alarms kept in the store of the test's folder.
class AlarmTest : public PipelineTest
{
protected:
    // The book is started in the constructor so its store is open before the first report.
    AlarmTest() { book.Start(); }
};

} // namespace

TEST_F(AlarmTest, AnAlarmIsOpenUntilAcknowledgedAndANewOneReopensThePoint)
{
    book.SetOperator(QStringLiteral("Иванов И. И."));
    book.SetWorkstation(QStringLiteral("пульт-1"));
    QSignalSpy counts(&book, &CAlarmBook::openCountChanged);
    Report(7, RF_SHOCK);
    ASSERT_EQ(book.OpenCount(), 1);
    // The spy's last emission carries the newest open count.
    EXPECT_EQ(counts.last().at(0).toInt(), 1);
    // On disk as soon as its event is journaled.
    auto stored = Stored(folder);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].serial, 7u);
    EXPECT_EQ(stored[0].code, EV_SHOCK);
    EXPECT_EQ(stored[0].source, SRC_GPRS);
    EXPECT_EQ(stored[0].raisedAt, kNoon);
    EXPECT_TRUE(stored[0].IsOpen());
    // List updates are batched, so rows are read only after Flush.
    Flush();
    EXPECT_EQ(Rows(alarms), QStringList{QStringLiteral("0000 - 0007 | ") + kShock + QStringLiteral(" | 10.12 12:00 | ")});
    EXPECT_TRUE(alarms.index(0, 0).data(Qt::FontRole).value<QFont>().bold());

    clock.Advance(90);
    // Ninety seconds after noon shows as 12:01; the comment's outer spaces are trimmed, and the
    // return value counts the alarms acknowledged.
    EXPECT_EQ(book.Acknowledge(OpenIds(alarms), QStringLiteral("  выехала группа ")), 1);
    EXPECT_EQ(book.OpenCount(), 0);
    stored = Stored(folder);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ackedAt, kNoon + 90);
    EXPECT_EQ(stored[0].ackedBy, QStringLiteral("Иванов И. И."));
    EXPECT_EQ(stored[0].ackedHost, QStringLiteral("пульт-1"));
    EXPECT_EQ(stored[0].comment, QStringLiteral("выехала группа"));
    EXPECT_EQ(Rows(alarms).front(), QStringLiteral("0000 - 0007 | ") + kShock
                                        + QStringLiteral(" | 10.12 12:00 | 10.12 12:01 Иванов И. И."));
    EXPECT_FALSE(alarms.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    // Acknowledging it again changes nothing.
    EXPECT_EQ(book.Acknowledge(OpenIds(alarms), QString()), 0);

    // The same alarm again over GPRS after a plain report is a new alarm.
    Report(7);
    clock.Advance(30);
    Report(7, RF_SHOCK);
    EXPECT_EQ(book.OpenCount(), 1);
    EXPECT_EQ(Stored(folder).size(), 2u);
    Flush();
    const QStringList rows = Rows(alarms);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("12:02 | "))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("Иванов И. И."))) << rows[1].toStdString();
}

TEST_F(AlarmTest, AllAlarmsOfAPointAreAcknowledgedTogether)
{
    Report(5, RF_SHOCK, SRC_SMS);
    Report(5, RF_SHOCK, SRC_SMS);
    Report(6, RF_TILT_X);
    ASSERT_EQ(book.OpenCount(), 3);
    // Both SMS alarms of point 5 are acknowledged by the one call, which returns 2 and leaves only
    // point 6 open.
    EXPECT_EQ(book.AcknowledgePoint(5, QStringLiteral("ложная")), 2);
    ASSERT_EQ(book.OpenCount(), 1);
    EXPECT_EQ(book.NewestOpen()->serial, 6u);
    int acked = 0;
    for (const T_ALARM& alarm : Stored(folder))
        acked += alarm.IsOpen() ? 0 : 1;
    EXPECT_EQ(acked, 2);
}

TEST_F(AlarmTest, OpenAlarmsOfAnyAgeComeBackOnceWithTodaysAndYesterdaysAcknowledged)
{
    const std::int64_t day = 86400;
    // Alarms at five days ago, one day ago and now: an open one of any age comes back, an
    // acknowledged one only if it is from today or yesterday.
    clock.Set(kNoon - 5 * day);
    Report(1, RF_SHOCK); // open for five days
    Report(2, RF_SHOCK); // acknowledged five days ago: not listed any more
    book.AcknowledgePoint(2, QString());
    clock.Set(kNoon - day);
    Report(3, RF_TILT_Y); // acknowledged yesterday: listed
    book.AcknowledgePoint(3, QStringLiteral("проверено"));
    clock.Set(kNoon);
    Report(4, RF_SAFE_OPEN); // open today

    // Loading twice into new lists proves that loading does not change what the next load sees.
    for (int restart = 0; restart < 2; ++restart) {
        CAlarmListModel list;
        CAlarmBook again(base, list);
        again.Start();
        EXPECT_TRUE(again.storeProblem().isEmpty());
        ASSERT_EQ(list.OpenCount(), 2) << restart;
        EXPECT_EQ(list.OpenRows()[0].alarm.serial, 1u);
        EXPECT_EQ(list.OpenRows()[1].alarm.serial, 4u);
        ASSERT_EQ(list.AcknowledgedRows().size(), 1u);
        EXPECT_EQ(list.AcknowledgedRows()[0].alarm.serial, 3u);
        EXPECT_EQ(list.AcknowledgedRows()[0].alarm.comment, QStringLiteral("проверено"));
        // Row 0 is point 4's alarm: open rows come first, newest on top, though the list of open
        // rows holds them oldest first.
        EXPECT_EQ(list.RowAt(0).alarm.serial, 4u); // newest open on top
    }
    EXPECT_EQ(Stored(folder).size(), 4u);
}

TEST_F(AlarmTest, AReportThatIsNotAnAlarmTouchesNoDatabase)
{
    Report(1, RF_SHOCK);
    // The change count taken after one real alarm; none of the later reports, nor GPRS supervision
    // ten minutes on, may move it.
    const int changes = StoreChanges(book.store());
    Report(1);
    Report(2, RF_POWER_LOST);
    Report(3, RF_LIGHT);
    Report(4, RF_CABINET_OPEN, SRC_GPRS, 0x11);
    clock.Advance(600);
    pipeline.SuperviseGprs(clock.Now());
    EXPECT_EQ(StoreChanges(book.store()), changes);
    // A first-temperature report does count as an alarm: exactly one row more is written.
    Report(5, RF_TEMPERATURE_1);
    EXPECT_EQ(StoreChanges(book.store()), changes + 1);
}

TEST_F(AlarmTest, TheSoundRepeatsAtItsIntervalWhileAnAlarmIsOpen)
{
    struct Case { int interval; std::vector<int> playsAt; };
    // Thirty one-second ticks: an interval of 10 plays at 10, 20 and 30, an interval of 7 at 7,
    // 14, 21 and 28, and 0 never plays on a tick.
    const Case cases[] = {
        {10, {10, 20, 30}},
        {7, {7, 14, 21, 28}},
        {0, {}}, // once, when the alarm came
    };
    for (const auto& c : cases) {
        CRecordingSound speaker;
        CAlarmSound policy(speaker);
        policy.SetRepeatSeconds(c.interval);
        policy.AlarmRaised(kNoon);
        std::vector<int> played;
        for (int s = 1; s <= 30; ++s)
            if (policy.Tick(kNoon + s, 1))
                played.push_back(s);
        EXPECT_EQ(played, c.playsAt) << c.interval;
        EXPECT_EQ(speaker.played.size(), static_cast<qsizetype>(c.playsAt.size()));
        if (!speaker.played.isEmpty()) {
            EXPECT_EQ(speaker.played.front(), QStringLiteral("alarm.wav"));
        }
        // Nothing open: silence.
        EXPECT_FALSE(policy.Tick(kNoon + 100, 0));
    }
}

TEST_F(AlarmTest, MuteSilencesWithoutAcknowledgingUntilItsTimeOrANewAlarm)
{
    CAlarmSound policy(sound);
    policy.SetRepeatSeconds(10);
    policy.SetMuteSeconds(300);
    Report(1, RF_SHOCK);
    policy.AlarmRaised(clock.Now());
    // The sound made when the alarm was raised is cleared, so only plays during and after the mute
    // are counted.
    sound.played.clear();

    policy.Mute(clock.Now());
    EXPECT_EQ(policy.MuteLeft(clock.Now()), 300);
    // A 300-second mute: 299 one-second ticks stay silent, and at second 300 the mute is over and
    // the tick plays.
    for (int s = 0; s < 299; ++s) {
        clock.Advance(1);
        EXPECT_FALSE(policy.Tick(clock.Now(), book.OpenCount()));
    }
    EXPECT_EQ(book.OpenCount(), 1); // muting acknowledged nothing
    clock.Advance(1);
    EXPECT_FALSE(policy.IsMuted(clock.Now()));
    EXPECT_TRUE(policy.Tick(clock.Now(), book.OpenCount()));

    // A new alarm ends the mute at once: it sounds, then repeats.
    policy.Mute(clock.Now());
    clock.Advance(20);
    EXPECT_FALSE(policy.Tick(clock.Now(), book.OpenCount()));
    // The book's raised signal is wired to the policy from here on, so the next report ends the
    // mute and plays at once.
    QObject::connect(&book, &CAlarmBook::raised, [&] { policy.AlarmRaised(clock.Now()); });
    sound.played.clear();
    Report(2, RF_TILT_Z);
    EXPECT_EQ(sound.played, QStringList{QStringLiteral("alarm.wav")});
    EXPECT_FALSE(policy.IsMuted(clock.Now()));
    clock.Advance(10);
    // Ten seconds after that alarm the repeat interval has passed and the sound plays again.
    EXPECT_TRUE(policy.Tick(clock.Now(), book.OpenCount()));

    // Once everything is acknowledged the sound stops.
    book.Acknowledge(OpenIds(alarms), QString());
    clock.Advance(10);
    EXPECT_FALSE(policy.Tick(clock.Now(), book.OpenCount()));
}

TEST_F(AlarmTest, AnAlarmLeftOpenIsSentOnceToTheDutyPhone)
{
    CRecordingSender sender;
    CAlarmEscalation escalation(book, &sender);
    // Escalation starts with no delay set and sends nothing, even an hour after the alarm.
    EXPECT_FALSE(escalation.Enabled()); // off unless set
    base.AddPoint(0x0001E240);
    base.SetName(0, QStringLiteral("Тверская, 12"));
    Report(0x0001E240, RF_SAFE_OPEN);
    escalation.Tick(clock.Now() + 3600);
    EXPECT_TRUE(sender.sent.empty());

    escalation.SetDelayMinutes(5);
    // With a delay but no duty phone, Problem names the missing phone; setting one clears it.
    EXPECT_EQ(escalation.Problem(), QStringLiteral("Эскалация тревог невозможна: не задан телефон дежурного"));
    escalation.SetPhone(QStringLiteral("9161234567"));
    EXPECT_TRUE(escalation.Problem().isEmpty());
    // A delay of 5 minutes is 300 seconds: a tick at 299 sends nothing, one at 300 sends once.
    clock.Advance(299);
    escalation.Tick(clock.Now());
    EXPECT_TRUE(sender.sent.empty());
    clock.Advance(1);
    escalation.Tick(clock.Now());
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].first, QStringLiteral("9161234567"));
    EXPECT_EQ(sender.sent[0].second,
              QStringLiteral("ТРЕВОГА Тверская, 12: Сработал датчик открытия сейфа 10.12 12:00"));
    EXPECT_LE(sender.sent[0].second.size(), CAlarmEscalation::kMaxText);
    // The send is still pending, so a second tick must not send the same alarm again.
    escalation.Tick(clock.Now() + 1); // under way: not sent twice
    EXPECT_EQ(sender.sent.size(), 1u);
    sender.Finish(true);
    // Only a successful finish records the escalation, at the time it was sent, kNoon+300; later
    // ticks skip that alarm.
    EXPECT_EQ(Stored(folder).at(0).escalatedAt, kNoon + 300);
    clock.Advance(600);
    escalation.Tick(clock.Now());
    EXPECT_EQ(sender.sent.size(), 1u);

    // An alarm acknowledged in time is not escalated; without a modem the
    // status says escalation cannot be sent.
    Report(0x0001E240);
    Report(0x0001E240, RF_SHOCK);
    book.AcknowledgePoint(0x0001E240, QString());
    clock.Advance(600);
    escalation.Tick(clock.Now());
    EXPECT_EQ(sender.sent.size(), 1u);
    // With no sender able to send, Problem changes to the no-modem text.
    sender.available = false;
    EXPECT_EQ(escalation.Problem(), QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема"));
}

TEST_F(AlarmTest, EscalationTextFitsOneMessage)
{
    // Eighty repeated characters are too long: the name is cut and ends with an ellipsis, while
    // the event text and time stay whole and the total is exactly kMaxText.
    const QString text = CAlarmEscalation::Text(QString(80, QChar(0x0416)), EV_CABINET_OPEN, kNoon);
    EXPECT_EQ(text.size(), CAlarmEscalation::kMaxText);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\u2026: Сработал датчик открытия кабинета 10.12 12:00")));
}

// A store that cannot be opened or written: told once, alarms journaled
// and kept open in memory, acknowledged in memory.
TEST(AlarmStoreFailure, AlarmsGoOnInMemory)
{
    // Three ways to break the store: its folder is a plain file, its file name is taken by a
    // folder, or the database file is full.
    enum Kind { FolderIsAFile, StoreIsAFolder, DiskFull };
    for (const Kind kind : {FolderIsAFile, StoreIsAFolder, DiskFull}) {
        const QString root = MakeTempFolder();
        QString folder = root;
        if (kind == FolderIsAFile) {
            QFile file(root + QStringLiteral("/plain"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The base folder points at the plain file, so no store can be made inside it.
            folder = root + QStringLiteral("/plain");
        } else if (kind == StoreIsAFolder) {
            ASSERT_TRUE(QDir(root).mkdir(CAlarmStore::kFileName));
        }
        CManualClock clock(kNoon);
        CPointBase base(clock, folder);
        CDayJournal journal(base);
        CPointListModel points;
        CEventListModel events;
        CAlarmListModel alarms;
        CRecordingSound sound;
        CRecordingAlert alert;
        CAlarmBook book(base, alarms);
        CEventPipeline pipeline(base, journal, {points, events}, sound, alert, book);
        QSignalSpy told(&book, &CAlarmBook::storeStatusChanged);
        book.Start();
        if (kind == DiskFull) {
            ASSERT_TRUE(told.isEmpty());
            // The file may not grow any more, and what room it has is taken by
            // rows (acknowledged long ago) as small as an alarm's.
            QSqlQuery query(QSqlDatabase::database(book.store().ConnectionName(), false));
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
            const int pages = query.value(0).toInt();
            // The file may grow only two pages beyond its size now; filler rows are added until
            // SQLite reports SQLITE_FULL, with the guard bounding the loop at 10000 tries.
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 2)));
            for (int guard = 0; guard < 10000
                 && query.exec(QStringLiteral("INSERT INTO alarm (serial, code, source, raised_at, acked_at) "
                                              "VALUES (0, 0, 0, 0, 0)"));
                 ++guard) {
            }
            ASSERT_EQ(query.lastError().nativeErrorCode(), QStringLiteral("13")); // SQLITE_FULL
        }
        for (std::uint32_t serial = 1; serial <= 3; ++serial)
            pipeline.AcceptReport(MakeFrame(serial, RF_SHOCK), SRC_GPRS);
        // Three failing writes raise the store notice only once, and the alarms stay open in
        // memory.
        EXPECT_EQ(told.size(), 1) << kind;
        EXPECT_FALSE(book.storeProblem().isEmpty());
        EXPECT_EQ(book.OpenCount(), 3) << kind;
        EXPECT_EQ(base.todayEvents().size(), 6u); // journaled all the same
        EXPECT_EQ(book.AcknowledgePoint(2, QString()), 1);
        EXPECT_EQ(book.OpenCount(), 2);
        // Acknowledging in memory, with the store still failing, raises no second notice.
        EXPECT_EQ(told.size(), 1) << kind;
    }
}

TEST(AlarmStoreFailure, ADamagedStoreIsSetAsideAndANewOneStarted)
{
    const QString folder = MakeTempFolder();
    {
        QFile damaged(QDir(folder).filePath(CAlarmStore::kFileName));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // 8192 bytes that are not a database where the store file belongs.
        damaged.write(QByteArray(8192, '\x5A'));
    }
    CManualClock clock(kNoon);
    CPointBase base(clock, folder);
    CAlarmListModel alarms;
    CAlarmBook book(base, alarms);
    QSignalSpy told(&book, &CAlarmBook::storeWarning);
    book.Start();
    ASSERT_EQ(told.size(), 1);
    const QString aside = book.store().AsidePath();
    // The damaged file is kept under the store's name with the clock's time and ".bad" appended,
    // unchanged in size, and the warning names that path.
    EXPECT_TRUE(aside.endsWith(QStringLiteral("Alarms.sqlite.20251210-120000.bad"))) << aside.toStdString();
    EXPECT_EQ(QFileInfo(aside).size(), 8192);
    EXPECT_TRUE(told[0][0].toString().contains(aside));
    EXPECT_TRUE(book.store().IsOpen());
    T_EVENT event = MakeEvent(9, SRC_SMS, EV_SHOCK, kNoon);
    base.AddPoint(9);
    // An alarm recorded after the damaged file was set aside is committed to the new store.
    book.AlarmRecorded(event);
    book.CommitAlarms();
    EXPECT_EQ(Stored(folder).size(), 1u);
}

TEST_F(AlarmTest, ARenamedPointIsRenamedInTheAlarmList)
{
    Report(8, RF_SHOCK);
    // Point 8 ends up with an acknowledged alarm and a newer open one, and point 9 with one open
    // alarm.
    book.AcknowledgePoint(8, QString());
    Report(8);
    Report(8, RF_TILT_Y);
    Report(9, RF_TILT_Y);
    QSignalSpy changed(&alarms, &QAbstractItemModel::dataChanged);
    alarms.RenamePoint(8, QStringLiteral("Склад"));
    // Renaming point 8 signals a change once for each of its two rows.
    EXPECT_EQ(changed.size(), 2);
    Flush();
    const QStringList rows = Rows(alarms);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("0000 - 0009 |")));
    // Point 9's open alarm is newest and on top, then point 8's open row, then its acknowledged
    // one, both under the new name.
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("Склад |")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("Склад |")));
}
