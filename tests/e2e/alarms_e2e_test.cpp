// Alarms across the life of the Varkon process: an alarm journaled and kept
// in Alarms.sqlite survives kill -9 and comes back open once; an
// acknowledgement survives restarts.
#include "common/settings_store.h"
#include "server/store/alarm_store.h"
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/modal_answers.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class AlarmsProcess : public ::testing::Test
{
protected:
    AlarmsProcess()
    {
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        EXPECT_TRUE(WriteServerSettings(home, port, folder));
    }

    // Starts the server and waits until it takes connections. Its start-up
    // runs whole before the first report is read. (After a kill its start
    // is not journaled: the journal's last event of the server is a start.)
    // `crash`: the server kills itself at that moment (OSTREL_DEBUG_CRASH).
    void Start(const QString& crash = {})
    {
        PrepareProgram(server, home);
        QProcessEnvironment environment = server.processEnvironment();
        environment.remove(QStringLiteral("OSTREL_DEBUG_CRASH"));
        if (!crash.isEmpty())
            environment.insert(QStringLiteral("OSTREL_DEBUG_CRASH"), crash);
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral(VARKON), {});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(100);
            },
            20000));
    }

    void Stop()
    {
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 0);
    }

    // A plain report, then a shock alarm, from one controller.
    void RaiseAlarm(std::uint32_t serial)
    {
        QProcess emulator;
        emulator.start(QStringLiteral(GPRS_SIM), {QStringLiteral("--port"), QString::number(port),
                                                  QStringLiteral("--serial"), QString::number(serial),
                                                  QStringLiteral("--count"), QStringLiteral("2"),
                                                  QStringLiteral("--interval"), QStringLiteral("50"),
                                                  QStringLiteral("--alternate")});
        ASSERT_TRUE(emulator.waitForFinished(30000));
        ASSERT_EQ(emulator.exitCode(), 0) << emulator.readAll().constData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Shocks(serial) == 1; }, 20000));
    }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> events;
        CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, QDateTime::currentSecsSinceEpoch()), events);
        return events;
    }

    long Shocks(std::uint32_t serial) const { return Count(serial, EV_SHOCK); }
    long Count(std::uint32_t serial, std::uint8_t code) const
    {
        const auto events = Journal();
        return std::count_if(events.begin(), events.end(),
                             [&](const T_EVENT& e) { return e.serial == serial && e.code == code; });
    }

    // Reports from one controller: `count` of them, alternately plain and shock.
    void Send(std::uint32_t serial, int count)
    {
        QProcess emulator;
        emulator.start(QStringLiteral(GPRS_SIM), {QStringLiteral("--port"), QString::number(port),
                                                  QStringLiteral("--serial"), QString::number(serial),
                                                  QStringLiteral("--count"), QString::number(count),
                                                  QStringLiteral("--interval"), QStringLiteral("50"),
                                                  QStringLiteral("--alternate")});
        ASSERT_TRUE(emulator.waitForFinished(30000));
    }

    std::vector<T_ALARM> Stored() const
    {
        return CAlarmStore::ReadRaisedBetween(folder, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QProcess server;
};

} // namespace

TEST_F(AlarmsProcess, AnAlarmSurvivesKillAndItsAcknowledgementSurvivesRestarts)
{
    Start();
    RaiseAlarm(4242);
    // Killed outright: nothing of the shutdown runs.
    server.kill();
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(Shocks(4242), 1);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].IsOpen());

    // Restarted, it takes another alarm; the first is not stored twice.
    Start();
    RaiseAlarm(4343);
    Stop();
    stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].serial, 4242u);
    EXPECT_EQ(stored[1].serial, 4343u);
    EXPECT_TRUE(stored[0].IsOpen() && stored[1].IsOpen());

    // The operator's window over the same folder finds both open, once each,
    // and acknowledges the older with Enter.
    {
        CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
        const QString ip = QString::fromUtf16(Settings::kIpSection);
        store.WriteString(ip, QString::fromUtf16(Settings::kIpPort), QStringLiteral("0"));
        store.WriteString(ip, QStringLiteral("IP service"), QStringLiteral("http://127.0.0.1:1/ip"));
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          folder);
        store.WriteString(QStringLiteral("Alarms"), QStringLiteral("Operator"), QStringLiteral("Дежурный Н."));
        MapModemPorts({});
        CVarkonDlg window(CClock::System());
        ASSERT_EQ(window.core().alarmBook().OpenCount(), 2);
        QTableView* view = window.alarmPanel().view();
        ASSERT_EQ(view->model()->rowCount(), 2);
        view->setFocus();
        view->selectRow(1); // the older one
        WhenModal([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("ackComment"))->setText(QStringLiteral("проверено"));
            dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
        });
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(window.core().alarmBook().OpenCount(), 1);
    }

    // Restarted again: still acknowledged, nothing duplicated.
    Start();
    Stop();
    stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].IsOpen());
    EXPECT_EQ(stored[0].ackedBy, QStringLiteral("Дежурный Н."));
    EXPECT_EQ(stored[0].comment, QStringLiteral("проверено"));
    EXPECT_TRUE(stored[1].IsOpen());
}

// The server dies between a pass's day-file write and its alarm rows, the
// first alarm of a point whose register entry was not written yet either.
// The next start brings the alarm back open, once, and the point with it,
// so that its next report does not make it new a second time.
TEST_F(AlarmsProcess, AKillBetweenTheDayFileAndTheStoreLosesNothingAndDoublesNothing)
{
    constexpr std::uint32_t kSerial = 7070;
    Start(QStringLiteral("before-alarm-row"));
    Send(kSerial, 2); // plain (a new point), then shock: the server kills itself
    ASSERT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(Shocks(kSerial), 1);
    EXPECT_EQ(Count(kSerial, EV_NEW_POINT), 1);
    EXPECT_TRUE(Stored().empty());

    for (int start = 0; start < 2; ++start) {
        Start();
        Send(kSerial, 1); // a plain report of a known point
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count(kSerial, EV_POINT_FOUND) == 1 + start; }, 20000)) << start;
        Stop();
        EXPECT_EQ(Count(kSerial, EV_NEW_POINT), 1) << start;
        const auto stored = Stored();
        ASSERT_EQ(stored.size(), 1u) << start;
        EXPECT_EQ(stored[0].serial, kSerial);
        EXPECT_EQ(stored[0].code, EV_SHOCK);
        EXPECT_TRUE(stored[0].IsOpen());
    }
}

// The store's log file is lost with the process: the alarms it held come
// back from the day file.
TEST_F(AlarmsProcess, ALostLogFileOfTheStoreLosesNoAlarm)
{
    Start();
    RaiseAlarm(6161);
    RaiseAlarm(6262);
    server.kill();
    ASSERT_TRUE(server.waitForFinished(20000));
    const QString store = QDir(folder).filePath(CAlarmStore::kFileName);
    ASSERT_TRUE(QFile::exists(store + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::remove(store + QStringLiteral("-wal")));
    QFile::remove(store + QStringLiteral("-shm"));
    Start();
    Stop();
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].serial, 6161u);
    EXPECT_EQ(stored[1].serial, 6262u);
    EXPECT_TRUE(stored[0].IsOpen() && stored[1].IsOpen());
}
