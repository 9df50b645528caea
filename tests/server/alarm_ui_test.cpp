/*
 * Drives the server's main window end to end: alarm frames go straight into its pipeline, and the
 * test reads back the window title, the desktop alert, the alarm panel's rows, the status line and
 * the alarm store on disk. The fixture writes the settings into the program's settings store
 * before it builds the window in Start, so the window starts with the operator name, a temporary
 * base folder and no modem ports. A manual clock drives every time and every shown time, so each
 * time is a fixed offset from kNoon. Modal dialogs are answered by a callback passed to WhenModal
 * just before the click or key that opens them. The restart test destroys the window and builds a
 * new one on the same folder and clock.
 */
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/store/alarm_store.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/ui/ack_dlg.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/alarm_status.h"
#include "server/ui/alert_window.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/modal_answers.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include "server/link/gprs_link.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <limits>

namespace {

// Event texts as the panel and the alert show them; expected rows are built from these so a change
// of wording breaks only these two lines.
const QString kShock = QStringLiteral("Сработал датчик удара");
const QString kSafe = QStringLiteral("Сработал датчик открытия сейфа");

class AlarmWindowTest : public ::testing::Test
{
protected:
    // Every setting is written before Start, so the window built there reads this operator, this
    // base folder and port 0 from its first moment.
    AlarmWindowTest()
    {
        folder = MakeTempFolder();
        CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
        const QString ip = QString::fromUtf16(Settings::kIpSection);
        // Port 0 is stored as the listening port; the settings test later reads back the port the
        // link actually listens on.
        store.WriteString(ip, QString::fromUtf16(Settings::kIpPort), QStringLiteral("0"));
        store.WriteString(ip, QStringLiteral("IP service"), QStringLiteral("http://127.0.0.1:1/ip"));
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          folder);
        store.WriteString(QStringLiteral("Alarms"), QStringLiteral("Operator"), QStringLiteral("Сидорова А. В."));
        // No modem ports are mapped, which is why the settings test expects the status line to say
        // escalation has no GSM modem.
        MapModemPorts({});
        Start();
    }

    // Builds a new window on the same clock and recording sound; the restart test calls it again
    // after destroying the old window.
    void Start() { window = std::make_unique<CVarkonDlg>(clock, &sound); }

    // Feeds a frame made from a serial and its flag bits straight to the pipeline, as if it came
    // in by SMS unless another source is given.
    void Alarm(std::uint32_t serial, std::uint16_t flags, std::uint8_t source = SRC_SMS)
    {
        window->core().pipeline().AcceptReport(MakeFrame(serial, flags), source);
    }

    QTableView* View() { return window->alarmPanel().view(); }
    // Each row as one string, columns joined with " | ", for example "0000 - 0002 | <event> |
    // 10.12 12:02 | " for an open alarm.
    QStringList Shown() { return ListRows(*View()->model()); }
    int OpenCount() { return window->core().alarmBook().OpenCount(); }

    // The whole int64 range as the raised-time window returns every alarm the store holds.
    std::vector<T_ALARM> Stored()
    {
        return CAlarmStore::ReadRaisedBetween(folder, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
    }

    QString folder;
    // Starts at kNoon and moves only when a test advances it, so every shown time follows from the
    // steps in the test.
    CManualClock clock{kNoon};
    CRecordingSound sound;
    std::unique_ptr<CVarkonDlg> window;
};

} // namespace

TEST_F(AlarmWindowTest, AcknowledgingByEnterAndForAWholePointWithTheAlertFollowing)
{
    // Alarms at kNoon, kNoon+60 and kNoon+120: two for point 1 and the newest, at 12:02, for point
    // 2, which is why row 0 and the alert both name point 2.
    Alarm(1, RF_SHOCK);
    clock.Advance(60);
    Alarm(1, RF_SHOCK);
    clock.Advance(60);
    Alarm(2, RF_SAFE_OPEN);
    // Alarms in quick succession reach the window a few times a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 3 && window->windowTitle().endsWith(u'3'); }, 5000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 3"));
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->Text(), QStringLiteral("Открытых тревог: 3\n0000 - 0002\n") + kSafe
                                 + QStringLiteral("\n10.12.2025 12:02"));
    EXPECT_EQ(Shown().front(), QStringLiteral("0000 - 0002 | ") + kSafe + QStringLiteral(" | 10.12 12:02 | "));

    // Enter on the newest row: the dialog takes a comment.
    View()->setFocus();
    // Row 0 holds the newest open alarm, the point-2 one at 12:02, and pressing Return on it asks
    // about that alarm alone.
    View()->selectRow(0);
    QString asked;
    // The callback reads the dialog's question and operator labels, types a comment and confirms;
    // it has to be in place before the key press that opens the dialog.
    WhenModal([&](QWidget* dialog) {
        asked = dialog->findChild<QLabel*>(QStringLiteral("ackWhat"))->text();
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("ackOperator"))->text(),
                  QStringLiteral("Оператор: Сидорова А. В."));
        dialog->findChild<QLineEdit*>(QStringLiteral("ackComment"))->setText(QStringLiteral("наряд выехал"));
        dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    });
    QTest::keyClick(View(), Qt::Key_Return);
    EXPECT_EQ(asked, QStringLiteral("0000 - 0002: ") + kSafe + QStringLiteral(", 10.12 12:02"));
    // One of three is acknowledged, so the count, the title and the alert all drop to 2, and the
    // alert now names point 1's newest alarm.
    EXPECT_EQ(OpenCount(), 2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 2"));
    EXPECT_TRUE(alert->Text().startsWith(QStringLiteral("Открытых тревог: 2\n0000 - 0001\n") + kShock));
    // The acknowledged row moves below the open ones and gains the acknowledgement time and the
    // operator's name in its last column.
    EXPECT_EQ(Shown().back(), QStringLiteral("0000 - 0002 | ") + kSafe
                                  + QStringLiteral(" | 10.12 12:02 | 10.12 12:02 Сидорова А. В."));

    // A cancelled dialog acknowledges nothing.
    View()->selectRow(0);
    // Rejecting the dialog must leave the count at 2 even though the panel's acknowledge button
    // was pressed.
    WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    window->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    EXPECT_EQ(OpenCount(), 2);

    // Every open alarm of point 1 at once; the alert closes with the last.
    View()->selectRow(1);
    // Row 1 is now point 1's older alarm; both the selection and the current index point at it
    // before the whole point is acknowledged.
    View()->setCurrentIndex(View()->model()->index(1, 0));
    WhenModal([&](QWidget* dialog) {
        asked = dialog->findChild<QLabel*>(QStringLiteral("ackWhat"))->text();
        dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    });
    window->alarmPanel().AcknowledgePoint();
    // The dialog names the point and how many open alarms it holds; both of point 1's are
    // acknowledged together, leaving none open.
    EXPECT_EQ(asked, QStringLiteral("Все тревоги точки 0000 - 0001: 2"));
    EXPECT_EQ(OpenCount(), 0);
    // With nothing open the title loses its count, and the alert closes later, so its closing is
    // waited for.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->desktopAlert().Current() == nullptr; }, 5000));

    const auto stored = Stored();
    // The store lists alarms by raise time, so stored[2] is the point-2 alarm raised last, the
    // only one that got a comment.
    ASSERT_EQ(stored.size(), 3u);
    for (const T_ALARM& alarm : stored) {
        EXPECT_FALSE(alarm.IsOpen());
        EXPECT_EQ(alarm.ackedBy, QStringLiteral("Сидорова А. В."));
        EXPECT_FALSE(alarm.ackedHost.isEmpty());
    }
    EXPECT_EQ(stored[2].comment, QStringLiteral("наряд выехал"));
    EXPECT_TRUE(window->alarmStatus().operatorLabel()->text().endsWith(QStringLiteral("Сидорова А. В.")));
}

TEST_F(AlarmWindowTest, TheFilterFindsByNameOrSerialAndTheAlertBringsTheNewestUp)
{
    // 0x0001E240 is 123456 and is shown as "0001 - E240"; the filter cases match it by that form
    // in lower case, by the hex without the separator, and by its decimal.
    Alarm(0x0001E240, RF_SHOCK);
    Alarm(7, RF_TILT_X);
    Alarm(0x0001E240, RF_SAFE_OPEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 3; }, 5000));
    QLineEdit* filter = window->alarmPanel().filterEdit();
    struct Case { const char* text; int rows; };
    // Each case gives the filter text and the expected row count; the empty text at the end brings
    // all three rows back.
    const Case cases[] = {{"0001 - e240", 2}, {"0001E240", 2}, {"123456", 2}, {"0007", 1}, {"нет такой", 0}, {"", 3}};
    for (const auto& c : cases) {
        filter->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(View()->model()->rowCount(), c.rows) << c.text;
    }

    // A click on the alert: the newest alarm selected, even past a filter.
    filter->setText(QStringLiteral("0007"));
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    // The alert is shown so that the mouse click reaches it; the click must clear the filter
    // first, since the newest alarm is hidden under "0007".
    alert->show();
    QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(filter->text().isEmpty());
    const QModelIndexList selected = View()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The selected row is point 0x0001E240's safe-open alarm, the last one raised, not the "0007"
    // row the filter was showing.
    EXPECT_EQ(selected[0].data().toString(), QStringLiteral("0001 - E240"));
    EXPECT_EQ(selected[0].siblingAtColumn(1).data().toString(), kSafe);

    // Closing the alert acknowledges nothing.
    alert->close();
    // Closing the alert leaves all three alarms open.
    EXPECT_EQ(OpenCount(), 3);
}

TEST_F(AlarmWindowTest, MuteShowsInTheStatusLineAndSettingsApplyAtOnce)
{
    Alarm(3, RF_SHOCK);
    window->findChild<QPushButton*>(QStringLiteral("muteButton"))->click();
    // Muting lasts 300 seconds; after 61 seconds the label shows 239 seconds as 3:59, once Refresh
    // is called, because the manual clock fires no timer.
    EXPECT_EQ(window->alarmStatus().soundLabel()->text(), QStringLiteral("Звук выключен ещё на 5:00"));
    clock.Advance(61);
    window->alarmStatus().Refresh();
    EXPECT_EQ(window->alarmStatus().soundLabel()->text(), QStringLiteral("Звук выключен ещё на 3:59"));
    // Muting leaves the alarm open.
    EXPECT_EQ(OpenCount(), 1);

    // The settings dialog is given the port the link already listens on, together with a new
    // operator, no sound repeat and a 15-minute escalation.
    const quint16 port = window->core().link().ListeningPort();
    WhenModal([port](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QString::number(port));
        dialog->findChild<QLineEdit*>(QStringLiteral("operatorEdit"))->setText(QStringLiteral("Петров П. П."));
        dialog->findChild<QSpinBox*>(QStringLiteral("repeatEdit"))->setValue(0);
        dialog->findChild<QSpinBox*>(QStringLiteral("escalationEdit"))->setValue(15);
        auto* phone = dialog->findChild<QLineEdit*>(QStringLiteral("dutyPhoneEdit"));
        phone->setFocus();
        // The cursor goes to the start of the phone field before the digits are typed, so they are
        // entered from the beginning.
        phone->home(false);
        QTest::keyClicks(phone, QStringLiteral("9161234567"));
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    window->findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
    // The values are read back from the settings store and then from the live book, sound and
    // status line, which shows they apply without a restart.
    const T_ALARM_SETTINGS saved = LoadAlarmSettings();
    EXPECT_EQ(saved.operatorName, QStringLiteral("Петров П. П."));
    EXPECT_EQ(saved.repeatSeconds, 0);
    EXPECT_EQ(saved.escalationMinutes, 15);
    EXPECT_EQ(saved.dutyPhone, QStringLiteral("9161234567"));
    EXPECT_EQ(window->core().alarmBook().operatorName(), QStringLiteral("Петров П. П."));
    EXPECT_EQ(window->core().alarmSound().RepeatSeconds(), 0);
    EXPECT_EQ(window->alarmStatus().operatorLabel()->text(), QStringLiteral("Оператор: Петров П. П."));
    // No modem answered: escalation cannot be sent, and the status says so.
    EXPECT_EQ(window->alarmStatus().problemLabel()->text(),
              QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема"));
}

TEST_F(AlarmWindowTest, OpenAlarmsAreBackAfterARestartOnce)
{
    // Point 6's alarm is acknowledged before the restart and point 5's stays open; an hour later
    // the new window shows one open and one acknowledged row.
    Alarm(5, RF_SHOCK);
    Alarm(6, RF_TILT_Z);
    window->core().alarmBook().AcknowledgePoint(6, QStringLiteral("проверка"));
    // The old window is destroyed before Start so the new one opens the same folder's store on its
    // own.
    window.reset();
    clock.Advance(3600);
    Start();
    EXPECT_EQ(OpenCount(), 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 1"));
    const QStringList rows = Shown();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringLiteral("0000 - 0005 | ") + kShock + QStringLiteral(" | 10.12 12:00 | "));
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("12:00 Сидорова А. В.")));
    // The store still holds only the two alarms: loading them again at the restart wrote no
    // copies.
    EXPECT_EQ(Stored().size(), 2u);
}
