// The operator's desk on a real X display with a window manager (Xvfb and
// openbox, started by run_under_openbox.sh): an alarm storm over a maximised
// window, the filter's line of hidden alarms, and the desktop alert clicked
// with the X server's own pointer (xdotool). Each step is saved as a PNG of
// the whole screen into OSTREL_SCREENSHOT_DIR for a person to look at.
#include "common/manual_clock.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/alert_window.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include "common/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kPoints = 200;
constexpr int kAlarms = 50;

void Shot(const char* name)
{
    QCoreApplication::processEvents();
    const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("desk_%1.png").arg(QLatin1StringView(name)));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

bool Xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

void Settle(int ms)
{
    // The window manager and the alert's slide-in take their time.
    QTest::qWait(ms);
}

} // namespace

TEST(DeskScreens, AStormTheFilterAndTheAlertClickedOverAMaximisedWindow)
{
    if (QGuiApplication::platformName() != u"xcb")
        GTEST_SKIP() << "needs an X display with a window manager (run_under_openbox.sh)";
    CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                      QStringLiteral("0"));
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QStringLiteral("IP service"),
                      QStringLiteral("http://127.0.0.1:1/ip"));
    store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                      MakeTempFolder());
    store.WriteString(QStringLiteral("Alarms"), QStringLiteral("Operator"), QStringLiteral("Сидорова А. В."));
    MapModemPorts({});

    CManualClock clock(kNoon);
    CRecordingSound sound;
    auto first = std::make_unique<CVarkonDlg>(clock, &sound);
    CVarkonDlg& window = *first;
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Settle(1000);
    // No modem here: its message is not what these screens are about.
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        box->close();

    // 200 points report; then 50 alarms within a second.
    CEventPipeline& pipeline = window.core().pipeline();
    for (std::uint32_t serial = 1; serial <= kPoints; ++serial)
        pipeline.AcceptReport(MakeFrame(0x00010000 + serial, 0), SRC_GPRS);
    CPointBase& base = window.core().pointBase();
    for (int i = 0; i < base.count(); ++i)
        base.SetName(i, QStringLiteral("Тверская, %1").arg(i + 1));
    pipeline.RefreshLists();
    const std::uint16_t kinds[] = {RF_SHOCK, RF_SAFE_OPEN, RF_TILT_X, RF_CABINET_OPEN, RF_TILT_Y};
    for (int i = 0; i < kAlarms; ++i)
        pipeline.AcceptReport(MakeFrame(0x00010000 + 1 + static_cast<std::uint32_t>(i * 3), kinds[i % 5]), SRC_GPRS);
    ASSERT_EQ(window.core().alarmBook().OpenCount(), kAlarms);
    Settle(1500);
    Shot("1_storm");

    // The filter hides most of them, the newest among them, and says so in red.
    QLineEdit* filter = window.alarmPanel().filterEdit();
    filter->setText(QStringLiteral("Тверская, 2"));
    Settle(300);
    EXPECT_TRUE(window.alarmPanel().hiddenLine()->isVisible());
    EXPECT_GT(window.alarmPanel().HiddenOpenCount(), 0);
    Shot("2_filter");

    // The alert, clicked with the X pointer while another window is active.
    CAlertWindow* alert = window.desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    Settle(800);
    Shot("3_alert");
    const QPoint target = alert->mapToGlobal(QPoint(alert->width() / 2, alert->height() / 2));
    const qreal scale = alert->devicePixelRatioF();
    ASSERT_TRUE(Xdotool({QStringLiteral("mousemove"), QString::number(qRound(target.x() * scale)),
                         QString::number(qRound(target.y() * scale)), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter->text().isEmpty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == window.alarmPanel().view(); }, 5000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
    Settle(500);
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(window.isActiveWindow());
    const QModelIndexList selected = window.alarmPanel().view()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data(CAlarmListModel::AlarmIdRole).toLongLong(),
              window.core().alarmBook().NewestOpen()->id);
    Shot("4_alert_clicked");

    // Enter now acknowledges that alarm, and the next is selected.
    const int open = window.core().alarmBook().OpenCount();
    QTimer::singleShot(300, [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            Shot("5_acknowledgement");
            QTest::keyClick(dialog, Qt::Key_Return);
        }
    });
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.core().alarmBook().OpenCount() == open - 1; }, 10000));
    Settle(300);
    EXPECT_EQ(window.alarmPanel().view()->selectionModel()->selectedRows().size(), 1);
    Shot("6_next_selected");
    window.Stop();
    first.reset();

    // Started again: the alarms still open raise the alert, with their count.
    CVarkonDlg again(clock, &sound);
    again.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    for (QMessageBox* box : again.findChildren<QMessageBox*>())
        box->close();
    CAlertWindow* restored = again.desktopAlert().Current();
    ASSERT_NE(restored, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(restored));
    EXPECT_TRUE(restored->Text().startsWith(QStringLiteral("Открытых тревог: %1\n").arg(kAlarms - 1)))
        << restored->Text().toStdString();
    Settle(1000);
    Shot("7_restart_alert");
    // F8 mutes the sound and switches it on again, wherever the keyboard is.
    again.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&again));
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("F8")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return again.core().alarmSound().IsMuted(clock.Now()); }, 5000));
    Shot("8_muted");
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("F8")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !again.core().alarmSound().IsMuted(clock.Now()); }, 5000));
    // F3 opens the journal; Alt+К asks to acknowledge the selected alarm.
    QStringList opened;
    const auto answer = [&opened] {
        QTimer::singleShot(500, [&opened] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                opened << dialog->objectName();
                Shot(dialog->objectName() == u"historyDlg" ? "9_journal" : "10_acknowledgement_by_alt");
                static_cast<QDialog*>(dialog)->reject();
            }
        });
    };
    answer();
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("F3")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 10000));
    again.alarmPanel().SelectAlarm(again.core().alarmBook().NewestOpen()->id);
    answer();
    // The key that carries К in the Russian layout, with the Latin layout on.
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("alt+r")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 10000));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("historyDlg"), QStringLiteral("ackDlg")}));
    again.Stop();
}
