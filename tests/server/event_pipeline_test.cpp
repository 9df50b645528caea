/*
 * Tests for the event pipeline, which turns each report frame, server notice and GPRS supervision
 * pass into recorded events. It then fans each event out to sound, alerts, the events, alarms and
 * points lists, and today's day file. Reports go through the fixture's Report helper and the lists
 * through Flush and Rows, with a manual clock fixing every timestamp. The tests fix which flags
 * win when several are set, which repeats are suppressed, when GPRS silence counts as lost, how
 * lists are rebuilt from the register and journals, and when events reach the disk.
 */
#include "tests/server/server_fixture.h"

#include "server/model/event_codes.h"
#include "server/model/report_frame.h"

#include <QFile>

namespace {

// The text shown for a safe-open alarm in the alert and in the lists.
const QString kSafeText = QStringLiteral("Сработал датчик открытия сейфа");

} // namespace

// An unknown serial is added to the register with the default phone, and two events are recorded:
// EV_NEW_POINT, then EV_POINT_FOUND. Neither sounds or alerts.
TEST_F(PipelineTest, FirstReportOfAnUnknownPointRegistersIt)
{
    Report(123456);
    ASSERT_EQ(base.count(), 1);
    EXPECT_EQ(base.Phone(0), QStringLiteral("+7(000)000-00-00"));
    EXPECT_EQ(base.lastReports()[0].source, SRC_GPRS);
    EXPECT_EQ(base.lastReports()[0].received, kNoon);
    EXPECT_EQ(base.lastReports()[0].report, MakeFrame(123456));
    EXPECT_EQ(TodayCodes(), (std::vector<std::uint8_t>{EV_NEW_POINT, EV_POINT_FOUND}));
    EXPECT_TRUE(sound.played.isEmpty());
    EXPECT_TRUE(alert.shown.empty());

    Flush();
    // The events list puts the newest row at the top, so EV_POINT_FOUND comes first. The serial is
    // shown as eight hex digits in two groups: 123456 is 0x0001E240, giving "0001 - E240".
    EXPECT_EQ(Rows(events), (QStringList{
        QStringLiteral("0001 - E240 | GPRS: Точка обнаружена | 10-Dec-2025 | 12:00"),
        QStringLiteral("0001 - E240 | GPRS: Обнаружена не зарегистрированная точка | 10-Dec-2025 | 12:00")}));
    EXPECT_EQ(Rows(points), QStringList{QStringLiteral("0001 - E240 | Точка обнаружена")});
    // The point row carries its serial in Qt::UserRole.
    EXPECT_EQ(points.index(0, 0).data(Qt::UserRole).toUInt(), 123456u);
    EXPECT_EQ(points.index(0, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_STATE);
    EXPECT_EQ(alarms.rowCount(), 0);
}

// Each case sets one flag together with the flag just below it, and the higher one must win. A
// nonzero key byte here outranks every flag, and bits 0xFC00 are ignored.
TEST_F(PipelineTest, DerivedCodeFollowsPrecedence)
{
    struct Case { std::uint16_t flags; std::uint8_t key0; std::uint8_t code; };
    const Case cases[] = {
        {0, 0, EV_NONE},
        {RF_LIGHT, 0, EV_LIGHT},
        {RF_LIGHT | RF_POWER_LOST, 0, EV_POWER_LOST},
        {RF_POWER_LOST | RF_TILT_X, 0, EV_TILT_X},
        {RF_TILT_X | RF_TILT_Y, 0, EV_TILT_Y},
        {RF_TILT_Y | RF_TILT_Z, 0, EV_TILT_Z},
        {RF_TILT_Z | RF_TEMPERATURE_1, 0, EV_TEMPERATURE_1},
        {RF_TEMPERATURE_1 | RF_TEMPERATURE_2, 0, EV_TEMPERATURE_2},
        {RF_TEMPERATURE_2 | RF_SHOCK, 0, EV_SHOCK},
        {RF_SHOCK | RF_CABINET_OPEN, 0, EV_CABINET_OPEN},
        {RF_CABINET_OPEN | RF_SAFE_OPEN, 0, EV_SAFE_OPEN},
        {RF_SAFE_OPEN | RF_TILT_X, 0, EV_SAFE_OPEN},
        {0x03FF, 0x5A, EV_KEY_OPEN},
        {0xFC00, 0, EV_NONE}, // bits the server does not read
    };
    for (const auto& c : cases)
        EXPECT_EQ(CEventPipeline::DeriveCode(MakeFrame(1, c.flags, c.key0).data()), c.code) << c.flags;
}

// A new alarm over GPRS sounds, goes into the alarms list and opens one alert. The alert text is
// the point label, CRLF, then the alarm text. QPoint(-1, -1) is the position used while no alert
// has yet been closed.
TEST_F(PipelineTest, AlarmSoundsListsAndAlertsOnceThenRepeatIsSuppressed)
{
    Report(123456);
    Report(123456, RF_SAFE_OPEN | RF_TILT_X);
    EXPECT_EQ(TodayCodes().back(), EV_SAFE_OPEN);
    EXPECT_EQ(sound.played, QStringList{QStringLiteral("alarm.wav")});
    ASSERT_EQ(alert.shown.size(), 1u);
    EXPECT_EQ(alert.shown[0].caption, QStringLiteral(" \"ТРЕВОГА\"!!!"));
    EXPECT_EQ(alert.shown[0].caption.size(), 13);
    EXPECT_EQ(alert.shown[0].text, QStringLiteral("0001 - E240\r\n") + kSafeText);
    EXPECT_EQ(alert.shown[0].position, QPoint(-1, -1));
    EXPECT_TRUE(pipeline.alertOpen());
    Flush();
    // The alarm row shows day.month and time, followed by an empty last column.
    EXPECT_EQ(Rows(alarms), QStringList{QStringLiteral("0001 - E240 | ") + kSafeText + QStringLiteral(" | 10.12 12:00 | ")});

    // The same alarm again over GPRS: nothing recorded, nothing sounds, but
    // the point row still ends up showing the alarm.
    const auto recorded = base.todayEvents().size();
    // A repeat of the same alarm over GPRS is not recorded and does not sound. It still updates
    // the last report's receive time and the point row.
    clock.Advance(30);
    Report(123456, RF_SAFE_OPEN);
    EXPECT_EQ(base.todayEvents().size(), recorded);
    EXPECT_EQ(sound.played.size(), 1);
    EXPECT_EQ(base.lastReports()[0].received, kNoon + 30);
    Flush();
    EXPECT_EQ(Rows(points), QStringList{QStringLiteral("0001 - E240 | ") + kSafeText});
    EXPECT_EQ(points.index(0, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_ALARM);
}

// Over SMS every alarm is recorded and sounds, even a repeat. A new alert opens only when none is
// open.
TEST_F(PipelineTest, SmsAlarmsAreAlwaysRecordedAndSoundButAlertOnlyWhileNoneIsOpen)
{
    Report(5, RF_SHOCK, SRC_SMS);
    Report(5, RF_SHOCK, SRC_SMS);
    EXPECT_EQ(TodayCodes(), (std::vector<std::uint8_t>{EV_NEW_POINT, EV_SHOCK, EV_SHOCK}));
    EXPECT_EQ(sound.played.size(), 2);
    EXPECT_EQ(alert.shown.size(), 1u);

    // Closing the alert stores its position, and the next alert opens there.
    pipeline.AlertClosed(QPoint(300, 200));
    EXPECT_FALSE(pipeline.alertOpen());
    Report(5, RF_SHOCK, SRC_SMS);
    ASSERT_EQ(alert.shown.size(), 2u);
    EXPECT_EQ(alert.shown[1].position, QPoint(300, 200));

    // A plain SMS report is recorded as EV_ARMED.
    Report(5, 0, SRC_SMS);
    EXPECT_EQ(TodayCodes().back(), EV_ARMED);
    Flush();
    EXPECT_TRUE(Rows(events).front().contains(QStringLiteral("SMS: Точка на охране")));
}

// Warnings and key events are recorded but never reach the alarms list or an alert. Of these
// cases, only EV_POWER_LOST plays a sound.
TEST_F(PipelineTest, WarningsAndKeyEventsAreRecordedWithoutAlarm)
{
    struct Case { std::uint16_t flags; std::uint8_t key0; std::uint8_t code; const char* sound; };
    const Case cases[] = {
        {RF_POWER_LOST, 0, EV_POWER_LOST, "event.mp3"},
        {RF_CABINET_OPEN, 0x11, EV_KEY_OPEN, nullptr},
        {RF_LIGHT, 0, EV_LIGHT, nullptr},
    };
    std::uint32_t serial = 100;
    for (const auto& c : cases) {
        // Clearing the recorded sounds keeps each case to the sounds of its own report. back()
        // skips the EV_NEW_POINT that each new serial records first.
        sound.played.clear();
        Report(++serial, c.flags, SRC_GPRS, c.key0);
        EXPECT_EQ(TodayCodes().back(), c.code);
        EXPECT_EQ(sound.played, c.sound ? QStringList{QString::fromLatin1(c.sound)} : QStringList()) << c.code;
    }
    Flush();
    EXPECT_EQ(alarms.rowCount(), 0);
    EXPECT_TRUE(alert.shown.empty());
}

// Shows what a plain GPRS report records, depending on the point's latest event. It follows an
// alarm or EV_ARMED with EV_POINT_FOUND, a GPRS loss with EV_GPRS_RESTORED and a key event with
// EV_ARMED, and adds nothing when the point was already found or restored.
TEST_F(PipelineTest, PlainGprsReportAfterEachKindOfEvent)
{
    struct Case { std::uint8_t before; std::uint8_t recorded; };
    const Case cases[] = {
        {EV_SAFE_OPEN, EV_POINT_FOUND},
        {EV_GPRS_LOST, EV_GPRS_RESTORED},
        {EV_KEY_OPEN, EV_ARMED},
        {EV_ARMED, EV_POINT_FOUND},
        {EV_POINT_FOUND, EV_NONE},   // nothing recorded
        {EV_GPRS_RESTORED, EV_NONE}, // nothing recorded
    };
    std::uint32_t serial = 1000;
    for (const auto& c : cases) {
        // Registering the point first keeps EV_NEW_POINT out of the count.
        base.AddPoint(++serial);
        pipeline.RecordEvent(serial, SRC_SMS, c.before);
        const auto before = base.todayEvents().size();
        Report(serial);
        if (c.recorded == EV_NONE) {
            EXPECT_EQ(base.todayEvents().size(), before) << int(c.before);
        } else {
            ASSERT_EQ(base.todayEvents().size(), before + 1) << int(c.before);
            EXPECT_EQ(base.todayEvents().back().code, c.recorded) << int(c.before);
            EXPECT_EQ(base.todayEvents().back().source, SRC_GPRS);
        }
    }
}

// When a plain report records nothing, the point row keeps its text but changes to ICON_REPORT.
TEST_F(PipelineTest, PlainReportThatRecordsNothingLeavesTheReportIconOnThePointRow)
{
    Report(1);
    Flush();
    EXPECT_EQ(points.index(0, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_STATE);
    const auto recorded = base.todayEvents().size();
    Report(1);
    Flush();
    EXPECT_EQ(base.todayEvents().size(), recorded);
    EXPECT_EQ(Rows(points), QStringList{QStringLiteral("0000 - 0001 | Точка обнаружена")});
    EXPECT_EQ(points.index(0, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_REPORT);
}

// Serial 0 with SRC_SYSTEM is a server event. Two in a row with the same code are recorded once,
// and the events list labels them "Сервис" with ICON_SYSTEM. They make no point row and no sound.
TEST_F(PipelineTest, ServerEventsAreListedAsServiceAndRepeatsAreSuppressed)
{
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    EXPECT_EQ(TodayCodes(), std::vector<std::uint8_t>{EV_SERVER_STARTED});
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STOPPED);
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_NONE); // stays EV_NONE and is recorded
    EXPECT_EQ(TodayCodes(), (std::vector<std::uint8_t>{EV_SERVER_STARTED, EV_SERVER_STOPPED, EV_NONE}));
    Flush();
    // Index 1 is the stop event, because the newest row, EV_NONE, sits at index 0.
    EXPECT_EQ(Rows(events).at(1), QStringLiteral("Сервис | СИСТЕМА: Сервер остановлен | 10-Dec-2025 | 12:00"));
    EXPECT_EQ(events.index(1, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_SYSTEM);
    EXPECT_EQ(points.rowCount(), 0);
    EXPECT_TRUE(sound.played.isEmpty());
}

// A point whose last GPRS report is 360 seconds old or more is recorded once as EV_GPRS_LOST, with
// SRC_SYSTEM as its source. Points with no GPRS report since start-up, such as 2 over SMS and 3
// never, are not watched.
TEST_F(PipelineTest, SilenceOverGprsIsRecordedAfterSixWholeMinutesOnce)
{
    Report(1);
    Report(2, 0, SRC_SMS);
    base.AddPoint(3); // never reported since start-up
    pipeline.SuperviseGprs(kNoon + 359);
    // At 359 seconds nothing is added, so the last event is still point 2's SMS report.
    EXPECT_EQ(TodayCodes().back(), EV_ARMED);
    pipeline.SuperviseGprs(kNoon + 360);
    EXPECT_EQ(TodayCodes().back(), EV_GPRS_LOST);
    EXPECT_EQ(base.todayEvents().back().serial, 1u);
    EXPECT_EQ(base.todayEvents().back().source, SRC_SYSTEM);
    const auto count = base.todayEvents().size();
    pipeline.SuperviseGprs(kNoon + 420);
    // Later passes, even a day on, do not repeat the loss while it is the point's latest event.
    pipeline.SuperviseGprs(kNoon + 86400);
    EXPECT_EQ(base.todayEvents().size(), count);
    Flush();
    EXPECT_EQ(Rows(events).front(), QStringLiteral("0000 - 0001 | СИСТЕМА: Потеряна GPRS связь с точкой | 10-Dec-2025 | 12:00"));
    EXPECT_EQ(Rows(points).at(1), QStringLiteral("0000 - 0001 | Потеряна GPRS связь с точкой"));
    EXPECT_EQ(points.index(1, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_WARNING);

    // The next GPRS report after the loss is recorded as EV_GPRS_RESTORED.
    clock.Advance(400);
    Report(1);
    EXPECT_EQ(TodayCodes().back(), EV_GPRS_RESTORED);
    Flush();
    EXPECT_TRUE(Rows(events).front().contains(QStringLiteral("GPRS: GPRS cвязь с точкой восстановлена")));
}

// The loss counts as already recorded while either journal holds it. After one roll-over it is
// yesterday's event; after a second it is in neither, so it is recorded again.
TEST_F(PipelineTest, SilentPointIsReportedLostAgainOnTheSecondDay)
{
    Report(1);
    pipeline.SuperviseGprs(kNoon + 360);
    clock.Set(kNoon + 86400);
    base.today = 11;
    journal.RollOver();
    pipeline.SuperviseGprs(clock.Now());
    EXPECT_TRUE(base.todayEvents().empty()); // yesterday still holds the loss
    clock.Set(kNoon + 2 * 86400);
    base.today = 12;
    journal.RollOver();
    pipeline.SuperviseGprs(clock.Now());
    EXPECT_EQ(TodayCodes(), std::vector<std::uint8_t>{EV_GPRS_LOST});
}

// RefreshLists builds the events list from today's and yesterday's events, newest day first, and
// one point row per register entry. In this case the server event and serial 99, which is not in
// the register, get no row in the events list.
TEST_F(PipelineTest, RefreshListsRebuildsFromRegisterAndJournals)
{
    base.AddPoint(10); // no events at all
    base.AddPoint(20);
    base.SetName(1, QStringLiteral("Касса"));
    T_EVENT y;
    y.serial = 20;
    y.source = SRC_SMS;
    y.code = EV_TILT_Z;
    y.time = kNoon - 86400;
    T_EVENT t = y;
    t.code = EV_ARMED;
    t.source = SRC_GPRS;
    t.time = kNoon;
    T_EVENT server;
    server.code = EV_SERVER_STARTED;
    server.time = kNoon;
    T_EVENT stranger = t;
    stranger.serial = 99; // not in the register
    base.SetJournals({server, t, stranger}, {y});
    pipeline.RefreshLists();

    EXPECT_EQ(Rows(events), (QStringList{QStringLiteral("Касса | GPRS: Точка на охране | 10-Dec-2025 | 12:00"),
                                         QStringLiteral("Касса | SMS: Сработал датчик наклона оси Z | 09-Dec-2025 | 12:00")}));
    // Alarms come from the alarm store, which knows nothing of these.
    EXPECT_EQ(alarms.rowCount(), 0);
    // The point row shows the point's latest event, and today's outranks yesterday's. Point 10 has
    // no events, so it shows no contact with ICON_SILENT.
    EXPECT_EQ(Rows(points), (QStringList{QStringLiteral("Касса | Точка на охране"),
                                         QStringLiteral("0000 - 000A | GPRS: нет связи")}));
    EXPECT_EQ(points.index(1, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_SILENT);

    // Only yesterday holds an event of point 20: that one shows.
    base.SetJournals({}, {y});
    pipeline.RefreshLists();
    EXPECT_EQ(Rows(points).front(), QStringLiteral("Касса | Сработал датчик наклона оси Z"));
    EXPECT_EQ(points.index(0, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_ALARM);
}

// Two register entries share serial 7. Each gets its own event row, but the alarms list gets one
// row, and both entries share one point row. Only the first entry's last report is stored.
TEST_F(PipelineTest, DuplicateSerialsGetARowPerRegisterEntry)
{
    base.ReplaceRegister({7, 7}, {QStringLiteral("первая"), QStringLiteral("вторая")}, std::vector<QString>(2),
                         std::vector<QString>(2, CPointBase::kNewPointPhone));
    Report(7, RF_SHOCK);
    Flush();
    EXPECT_EQ(events.rowCount(), 2);
    EXPECT_EQ(alarms.rowCount(), 1); // one alarm per event
    EXPECT_EQ(points.rowCount(), 1); // the second entry finds the row the first made
    ASSERT_EQ(alert.shown.size(), 1u);
    // The one alert carries the second entry's name.
    EXPECT_TRUE(alert.shown[0].text.startsWith(QStringLiteral("вторая\r\n")));
    EXPECT_EQ(base.lastReports()[0].source, SRC_GPRS);
    EXPECT_EQ(base.lastReports()[1].source, 0);
}

// Each recorded event is appended at once, so the day file always matches memory. Three events
// give 4 + 72 bytes and a count of 3.
TEST_F(PipelineTest, EveryRecordedEventIsOnDiskAtOnce)
{
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    Report(123456, RF_SAFE_OPEN);
    Report(123456, RF_SAFE_OPEN); // suppressed: nothing more to write
    // What a process killed now would leave behind:
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(journal.TodayFile(), onDisk));
    ASSERT_EQ(onDisk.size(), base.todayEvents().size());
    // The on-disk records must match the in-memory ones byte for byte.
    EXPECT_EQ(0, std::memcmp(onDisk.data(), base.todayEvents().data(), onDisk.size() * sizeof(T_EVENT)));
    QFile file(journal.TodayFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 4 + 24 * 3);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("03000000"));
}

// HoldJournal nests like a counter. Events recorded while it is held reach disk together when the
// last ReleaseJournal drops it to zero.
TEST_F(PipelineTest, EventsRecordedWhileTheJournalIsHeldAreWrittenTogetherOnRelease)
{
    pipeline.RecordEvent(0, SRC_SYSTEM, EV_SERVER_STARTED);
    auto onDisk = [&] {
        std::vector<T_EVENT> events;
        EXPECT_TRUE(CDayJournal::ReadDayFile(journal.TodayFile(), events));
        return events.size();
    };
    ASSERT_EQ(onDisk(), 1u);
    pipeline.HoldJournal();
    pipeline.HoldJournal();
    Report(123456);
    Report(654321, RF_LIGHT);
    EXPECT_EQ(onDisk(), 1u);
    pipeline.ReleaseJournal();
    EXPECT_EQ(onDisk(), 1u); // still held once
    pipeline.ReleaseJournal();
    EXPECT_EQ(onDisk(), base.todayEvents().size());
    // Five events: the server start, then EV_NEW_POINT and EV_POINT_FOUND for 123456, then
    // EV_NEW_POINT and EV_LIGHT for 654321.
    EXPECT_EQ(onDisk(), 5u);
    // An alarm waits for the end of the pass as any event does.
    pipeline.HoldJournal();
    Report(123456);
    Report(123456, RF_SAFE_OPEN);
    EXPECT_EQ(onDisk(), 5u);
    pipeline.ReleaseJournal();
    EXPECT_EQ(onDisk(), base.todayEvents().size());
    // Released, each event is written as it is recorded again.
    Report(654321);
    EXPECT_EQ(onDisk(), base.todayEvents().size());
}
