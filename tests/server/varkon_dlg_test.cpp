/*
 * Drives the window CVarkonDlg and its setup and history dialogs end to end over a fixture that
 * stores port 0, an IP service nobody answers and a temporary base folder, then builds the window
 * on a manual clock with a recording sound output. Reports reach it as 64-byte frames over real
 * TCP sockets to the port the link actually listens on; each test waits with QTest::qWaitFor until
 * the point base shows the result, then checks lists, day files, labels and message boxes. Every
 * modal dialog is answered through WhenModal, set before the action that opens it, because that
 * action returns only once the dialog closes. Time-driven behaviour is tested by moving the clock
 * and calling the timer slots directly. Some tests leave settings behind, so the last one removes
 * the stored window sizes.
 */
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/link/gprs_link.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/storage/register_file.h"
#include "server/ui/alert_window.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/history_dlg.h"
#include "server/ui/setup_dlg.h"
#include "server/ui/sound_output.h"
#include "server/ui/status_line.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/local_http_server.h"
#include "tests/server/modal_answers.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTableView>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/socket.h>

namespace {

// The settings section and key of the listening port, used both to seed it and to read back what a
// dialog stored.
const QString kSection = QString::fromUtf16(Settings::kIpSection);
const QString kPortValue = QString::fromUtf16(Settings::kIpPort);

CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

// Each frame is sent as 64 bytes, the grid the stream tests cut and shift.
QByteArray FrameBytes(std::uint32_t serial, std::uint16_t flags = 0)
{
    const auto frame = MakeFrame(serial, flags);
    return QByteArray(reinterpret_cast<const char*>(frame.data()), 64);
}

// A port that nothing listens on right now.
quint16 FreePort()
{
    // Port 0 lets the system pick a free port; the probe closes as it goes out of scope, so the
    // returned port is unused when the caller gets it.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

class VarkonDlgTest : public ::testing::Test
{
protected:
    VarkonDlgTest()
    {
        folder = MakeTempFolder();
        CSettingsStore store = Store();
        // Port 0 makes the link listen on any free port, which is why Connect asks the link for
        // the port it actually uses.
        store.WriteString(kSection, kPortValue, QStringLiteral("0")); // any free port
        // The public address check asks a service that is not there.
        store.WriteString(kSection, QStringLiteral("IP service"), QStringLiteral("http://127.0.0.1:1/ip"));
        // Day files and the register go to the temporary folder, so tests can read and damage them
        // there.
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          folder);
        MapModemPorts({}); // the machine's own serial ports are left alone
        Start();
    }

    // make_unique builds the new window before the assignment destroys the old one, so tests that
    // need the old window's stop to finish first call window.reset() before Start.
    void Start() { window = std::make_unique<CVarkonDlg>(clock, &sound); }

    void Flush()
    {
        // The models are flushed so rowCount and ListRows reflect every change made so far.
        window->core().points().Flush();
        window->core().events().Flush();
        window->core().alarms().Flush();
    }

    QStringList EventRows()
    {
        Flush();
        return ListRows(window->core().events());
    }

    std::unique_ptr<QTcpSocket> Connect()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), window->core().link().ListeningPort());
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }

    // Counts today's events in the point base, the server's own start and stop events included.
    std::size_t Recorded() const { return window->core().pointBase().todayEvents().size(); }

    QString folder;
    CManualClock clock{kNoon};
    CRecordingSound sound;
    std::unique_ptr<CVarkonDlg> window;
};

} // namespace

TEST_F(VarkonDlgTest, StartsWithTheServiceRowAndItsControls)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга"));
    // The fixture's clock puts the start at 12:00 on 10 Dec 2025.
    EXPECT_EQ(EventRows(), QStringList{QStringLiteral("Сервис | СИСТЕМА: Сервер запущен | 10-Dec-2025 | 12:00")});
    EXPECT_EQ(window->core().points().rowCount(), 0);
    EXPECT_EQ(window->core().alarms().rowCount(), 0);
    EXPECT_TRUE(window->core().link().IsListening());
    EXPECT_EQ(window->core().minuteTimer().interval(), 60000);
    EXPECT_TRUE(window->core().minuteTimer().isActive());
    for (auto [name, id] : {std::pair{"pointList", 1002}, {"alarmList", 1004}, {"eventList", 1005},
                            {"settingsButton", 1006}, {"cancelButton", 2}, {"statusText", 1003}}) {
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->property("controlId").toInt(), id) << name;
    }
    // Column shares of the client width (inside the frame) less 16 pixels.
    struct Shares { const char* list; std::vector<int> percents; };
    const Shares shares[] = {
        {"pointList", {32, 68}},
        {"alarmList", {21, 45, 15, 19}},
        {"eventList", {15, 65, 10, 10}},
    };
    for (const auto& c : shares) {
        auto* view = window->findChild<QTableView*>(QString::fromLatin1(c.list));
        ASSERT_NE(view, nullptr) << c.list;
        ASSERT_GT(view->frameWidth(), 0) << c.list;
        // The usable width is the client width less 16 pixels; a 500-pixel list with a 1-pixel
        // frame has 482, and the point list's columns are 482*32/100 = 154 and 482*68/100 = 327,
        // rounded down.
        const int usable = view->width() - 2 * view->frameWidth() - 16;
        ASSERT_EQ(view->model()->columnCount(), static_cast<int>(c.percents.size())) << c.list;
        for (int column = 0; column < static_cast<int>(c.percents.size()); ++column)
            EXPECT_EQ(view->columnWidth(column), usable * c.percents[static_cast<std::size_t>(column)] / 100)
                << c.list << " " << column;
    }
    auto* events = window->findChild<QTableView*>(QStringLiteral("eventList"));
    // The service row shows an icon in its first column.
    EXPECT_FALSE(events->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
}

TEST_F(VarkonDlgTest, ReportsOverTcpBecomePointsEventsAndAlarms)
{
    auto socket = Connect();
    socket->write(FrameBytes(123456));
    // Waiting for the point to register makes sure the next frame is handled after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    socket->write(FrameBytes(123456, RF_SAFE_OPEN));
    // Four events in all are expected once the safe-open report is handled, the server's start
    // included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Recorded() == 4u; }, 5000));
    EXPECT_EQ(sound.played, QStringList{QStringLiteral("alarm.wav")});
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral(" \"ТРЕВОГА\"!!!"));
    Flush();
    EXPECT_EQ(window->core().alarms().rowCount(), 1);
    EXPECT_EQ(ListRows(window->core().points()), QStringList{QStringLiteral("0001 - E240 | Сработал датчик открытия сейфа")});

    // Closing the alert remembers where it was.
    alert->move(100, 120);
    alert->close();
    EXPECT_FALSE(window->core().pipeline().alertOpen());
    EXPECT_EQ(window->core().pipeline().alertPosition(), QPoint(100, 120));

    // A repeat records nothing.
    socket->write(FrameBytes(123456, RF_SAFE_OPEN));
    // Frames on one connection are handled in order, so once point 777 is registered the repeat
    // before it has been handled too.
    socket->write(FrameBytes(777)); // proves the repeat has been handled
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 2; }, 5000));
    // Six is the four from before plus the two the new point brings, so the repeated report adds
    // nothing.
    EXPECT_EQ(Recorded(), 6u);
}

TEST_F(VarkonDlgTest, FramesAreFoundHoweverTheStreamIsCutAndGarbageIsSkipped)
{
    auto socket = Connect();
    const QByteArray first = FrameBytes(1);
    socket->write(first.left(20));
    ASSERT_TRUE(socket->waitForBytesWritten(5000));
    // The server gets the chance to read the piece alone; a piece is no report.
    QTest::qWait(50);
    EXPECT_EQ(window->core().pointBase().count(), 0);
    socket->write(first.mid(20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));

    socket->write(FrameBytes(2) + FrameBytes(3)); // two frames in one write
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 3; }, 5000));

    QByteArray corrupted = FrameBytes(4);
    // One byte flipped in frame 4 spoils it; three stray bytes in front also put the following
    // frames off the 64-byte grid.
    corrupted[10] = static_cast<char>(corrupted[10] ^ 0x55);
    // Off the 64-byte grid, a registered point's frame is taken at once...
    socket->write(QByteArray("\x01\x02\x03", 3) + corrupted + FrameBytes(2, RF_SHOCK));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().todayEvents().back().code == EV_SHOCK; }, 5000));
    // ...an unknown serial only when the next frame confirms it.
    socket->write(QByteArray("\x09", 1) + FrameBytes(5) + FrameBytes(5, RF_SAFE_OPEN));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 4; }, 5000));
    // The spoiled frame never registers serial 4, while serial 5 becomes the fourth point, at
    // index 3, after 1, 2 and 3.
    EXPECT_EQ(window->core().pointBase().FindPoint(4), -1);
    EXPECT_EQ(window->core().pointBase().FindPoint(5), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().todayEvents().back().code == EV_SAFE_OPEN; }, 5000));
}

TEST_F(VarkonDlgTest, ControllerReconnectingReplacesItsStaleConnection)
{
    auto stale = Connect();
    stale->write(FrameBytes(42));
    // The stale connection must be known by its serial before a newer connection from the same
    // serial can replace it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    auto silent = Connect(); // never sends: never replaced
    auto fresh = Connect();
    // Three connections are waited for so the fresh one is known before it reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().link().ConnectionCount() == 3u; }, 5000));
    fresh->write(FrameBytes(42));
    // The stale socket counts as closed when it is already unconnected or disconnects within one
    // 50 ms poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stale->state() == QAbstractSocket::UnconnectedState || stale->waitForDisconnected(50); }, 5000));
    // Only the stale connection went; the silent one and the fresh one remain.
    EXPECT_EQ(window->core().link().ConnectionCount(), 2u);
    // Garbage on the new connection never closes another one; after it, a
    // new serial is taken once its next frame confirms it.
    fresh->write(QByteArray(64, '\x7F'));
    // After 64 bytes of garbage, serial 43 is taken only once its second frame confirms the first.
    fresh->write(FrameBytes(43) + FrameBytes(43));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 2; }, 5000));
    EXPECT_EQ(window->core().link().ConnectionCount(), 2u);
    EXPECT_EQ(silent->state(), QAbstractSocket::ConnectedState);
}

TEST_F(VarkonDlgTest, SettingsChangeClosesConnectionsAndListensOnTheNewPort)
{
    auto socket = Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().link().ConnectionCount() == 1u; }, 5000));
    const quint16 newPort = FreePort();
    // The settings dialog is modal, so its answer is set up before the click that opens it.
    WhenModal([newPort](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("portEdit"));
        edit->setText(QString::number(newPort));
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    window->findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
    // Accepting new settings drops every connection before listening again, now on the chosen
    // port.
    EXPECT_EQ(window->core().link().ConnectionCount(), 0u);
    EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(5000));
    EXPECT_TRUE(window->core().link().IsListening());
    EXPECT_EQ(window->core().link().ListeningPort(), newPort);
    auto again = Connect();
    again->write(FrameBytes(9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
}

TEST_F(VarkonDlgTest, MinuteTimerSupervisesSilenceAndRollsTheDateOver)
{
    auto socket = Connect();
    socket->write(FrameBytes(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    // The point reported at kNoon; 359 silent seconds leave it alone, and the 360th second makes
    // the next minute tick record the lost link.
    clock.Advance(359);
    window->core().OnMinuteTimer();
    EXPECT_EQ(window->core().pointBase().todayEvents().back().code, EV_POINT_FOUND);
    clock.Advance(1);
    window->core().OnMinuteTimer();
    EXPECT_EQ(window->core().pointBase().todayEvents().back().code, EV_GPRS_LOST);

    // 00:00:30 the next day: the day that ended goes to its file and the
    // lists are rebuilt from it.
    clock.Set(kNoon + 12 * 3600 + 30);
    window->core().OnMinuteTimer();
    EXPECT_EQ(window->core().pointBase().today, 11);
    EXPECT_TRUE(window->core().pointBase().todayEvents().empty());
    EXPECT_EQ(window->core().pointBase().yesterdayEvents().size(), 4u);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/10Dec2025Day.base")));
    const QStringList rows = EventRows();
    ASSERT_EQ(rows.size(), 3); // the server's own events are not rebuilt
    EXPECT_TRUE(rows.front().contains(QStringLiteral("СИСТЕМА: Потеряна GPRS связь с точкой")));
    // The rebuilt points list shows the last event of serial 1, the lost link.
    EXPECT_EQ(ListRows(window->core().points()), QStringList{QStringLiteral("0000 - 0001 | Потеряна GPRS связь с точкой")});
}

TEST_F(VarkonDlgTest, ClosingRecordsTheStopAndSavesToday)
{
    auto socket = Connect();
    socket->write(FrameBytes(5, RF_SHOCK));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    // Closing asks first; answering Yes lets the stop go through.
    WhenModal([](QWidget* question) { qobject_cast<QMessageBox*>(question)->button(QMessageBox::Yes)->click(); });
    window->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(window->core().link().IsListening());
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(folder + QStringLiteral("/10Dec2025Day.base"), onDisk));
    // The day file holds four events, from the server start first to the stop last.
    ASSERT_EQ(onDisk.size(), 4u);
    EXPECT_EQ(onDisk.back().code, EV_SERVER_STOPPED);
    EXPECT_EQ(onDisk.front().code, EV_SERVER_STARTED);

    // Started again the same day: the start is journaled again (a stop came
    // between), and the service row is not rebuilt from the journal.
    window.reset();
    Start();
    // The point registered itself by reporting: it was written to the
    // register, so it is known again and its events are listed (new point
    // and shock), under the new start.
    EXPECT_EQ(window->core().pointBase().count(), 1);
    EXPECT_EQ(window->core().pointBase().FindPoint(5), 0);
    EXPECT_EQ(EventRows().size(), 3);
    // Five is the four from the file plus the new start.
    EXPECT_EQ(Recorded(), 5u);
}

TEST_F(VarkonDlgTest, JournalCommandSavesTodaysFile)
{
    auto socket = Connect();
    socket->write(FrameBytes(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    // Removing today's file lets the check see that opening the journal writes it again.
    QFile::remove(window->core().journal().TodayFile());
    int shown = -1;
    WhenModal([&](QWidget* dialog) {
        auto* browser = qobject_cast<CHistoryDlg*>(dialog);
        ASSERT_NE(browser, nullptr);
        // The browser's row count is read while it is open, then rejected so OpenJournal returns.
        shown = browser->events().rowCount();
        browser->reject();
    });
    window->OpenJournal();
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(window->core().journal().TodayFile(), onDisk));
    EXPECT_EQ(onDisk.size(), Recorded());
    // The browser found all of them in the file.
    EXPECT_EQ(shown, static_cast<int>(Recorded()));
}

TEST_F(VarkonDlgTest, DamagedRegisterIsReportedAndStartUpGoesOn)
{
    // The old window is destroyed first so its own stop finishes before the register is damaged.
    window.reset();
    QFile file(folder + QStringLiteral("/SerialBase.base"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The header promises two points but the file ends after one serial.
    file.write(QByteArray::fromHex("0200000001000000")); // two points, one serial, then nothing
    file.close();
    Start();
    // The box is waited for, not checked at once, since it may come after construction returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<QMessageBox*>(QStringLiteral("messageBox")) != nullptr; }, 5000));
    // The one readable point is kept, and start-up still records the start as the only event row.
    EXPECT_EQ(window->core().pointBase().count(), 1);
    EXPECT_EQ(EventRows().size(), 1); // the journals loaded and the start recorded
}

TEST_F(VarkonDlgTest, ResetsAreQuietClosesAndOtherErrorsShowOneCountingBox)
{
    // A controller whose link resets: the connection is closed, no box.
    for (int i = 0; i < 3; ++i) {
        // Three rounds make sure repeated resets never produce a box.
        auto socket = Connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().link().ConnectionCount() == 1u; }, 5000));
        socket->write(QByteArray(10, 'x'));
        socket->flush();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const int fd = static_cast<int>(socket->socketDescriptor());
        // SO_LINGER on with a zero timeout makes abort close with a reset instead of an orderly
        // close, while ten unread bytes are still in flight.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().link().ConnectionCount() == 0u; }, 5000));
    }
    // Events are processed once more so that a box posted late would be found.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->findChildren<QMessageBox*>(QStringLiteral("receiveErrorBox")).isEmpty());

    // Other receive errors: one box, counting the ones after it.
    for (int i = 0; i < 3; ++i)
        emit window->core().receiveError();
    const auto boxes = window->findChildren<QMessageBox*>(QStringLiteral("receiveErrorBox"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), QStringLiteral("Error occurred"));
    // The first error opens the box; the two after it are only counted in its informative text.
    EXPECT_EQ(boxes.front()->informativeText(), QStringLiteral("Ещё ошибок: 2"));

    // After all those errors the server still accepts reports.
    auto socket = Connect();
    socket->write(FrameBytes(8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
}

TEST_F(VarkonDlgTest, AStopWhileTheSettingsDialogIsOpenFinishesAndNothingFollowsIt)
{
    auto socket = Connect();
    socket->write(FrameBytes(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
    const quint16 otherPort = FreePort();
    WhenModal([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QString::number(otherPort));
        // Stop is called from inside the modal dialog, as a stop signal would arrive.
        window->Stop(); // the stop signal arrives while the operator edits
    });
    // Returns only because the stop closed the dialog on top.
    window->findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->core().link().IsListening());
    // The edited port was never stored; GetUInt's default of 1 cannot equal the port FreePort
    // returned.
    EXPECT_NE(Store().GetUInt(kSection, kPortValue, 1), otherPort);
    const std::size_t recorded = Recorded();
    ASSERT_EQ(window->core().pointBase().todayEvents().back().code, EV_SERVER_STOPPED);

    // Whatever comes after the stop listens and records nothing.
    window->core().SettingsChanged();
    window->core().ListenOnStoredPort();
    EXPECT_FALSE(window->core().link().IsListening());
    clock.Advance(24 * 3600);
    window->core().OnMinuteTimer();
    const auto frame = MakeFrame(6, RF_SHOCK);
    window->core().pipeline().AcceptReport(frame, SRC_GPRS);
    window->OpenJournal();
    EXPECT_EQ(Recorded(), recorded);
    EXPECT_EQ(window->core().pointBase().count(), 1);
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(folder + QStringLiteral("/10Dec2025Day.base"), onDisk));
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(onDisk.back().code, EV_SERVER_STOPPED);
    // The file still ends with the stop and holds exactly the events in memory.
    EXPECT_EQ(onDisk.size(), recorded);
}

TEST_F(VarkonDlgTest, APortThatCannotBeListenedOnIsShownAndStaysOnScreen)
{
    window.reset();
    QTcpServer busy;
    // Listening on all addresses holds the port against the server's own listen.
    ASSERT_TRUE(busy.listen(QHostAddress::Any, 0));
    const struct
    {
        QString stored;
        QString reason;
    } cases[] = {
        {QString::number(busy.serverPort()), QStringLiteral("порт занят другой программой")},
        {QStringLiteral("70000"), QStringLiteral("65535")},
    };
    for (const auto& c : cases) {
        Store().WriteString(kSection, kPortValue, c.stored);
        Start();
        EXPECT_FALSE(window->core().link().IsListening()) << c.stored.toStdString();
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("listenErrorBox"));
        ASSERT_NE(box, nullptr) << c.stored.toStdString();
        EXPECT_TRUE(box->isVisible());
        // The box quotes the stored value and gives the reason.
        EXPECT_TRUE(box->text().contains(c.stored)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(c.reason)) << box->text().toStdString();
        // Start-up went on: the start of the server is journaled.
        EXPECT_EQ(window->core().pointBase().todayEvents().back().code, EV_SERVER_STARTED);
        // The window is destroyed before the next case so the next Start reads the newly stored
        // port.
        window.reset();
    }
}

TEST_F(VarkonDlgTest, AJournalThatCannotBeAppendedToIsReportedOnce)
{
    // After a whole write the file is opened afresh for the next event; a
    // folder in its way makes that fail.
    WhenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    // Opening the journal writes today's whole file; rejecting the history dialog returns at once.
    window->OpenJournal();
    ASSERT_TRUE(QFile::remove(window->core().journal().TodayFile()));
    // A folder under the file's name makes the next attempt to open it for appending fail.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("10Dec2025Day.base")));
    auto socket = Connect();
    socket->write(FrameBytes(1) + FrameBytes(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 2; }, 5000));
    const auto boxes = window->findChildren<QMessageBox*>(QStringLiteral("messageBox"));
    // Two reports bring several events, but the failure is shown in one box, which names the file.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front()->text().contains(QStringLiteral("10Dec2025Day.base"))) << boxes.front()->text().toStdString();
}

TEST_F(VarkonDlgTest, EscCancelAndTheCloseButtonAskFirstAndNoIsTheDefault)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const std::pair<const char*, std::function<void()>> asks[] = {
        {"Esc", [&] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
        {"Отмена", [&] { window->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click(); }},
        {"close button", [&] { window->close(); }},
    };
    for (const auto& [how, ask] : asks) {
        QString text;
        QStringList buttons;
        bool noIsDefault = false;
        // Each way of closing must ask the same question; Return takes the default button.
        WhenModal([&](QWidget* modal) {
            auto* question = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(question, nullptr);
            text = question->text();
            for (QAbstractButton* button : question->buttons())
                buttons << button->text().remove(QLatin1Char('&'));
            noIsDefault = question->defaultButton() == question->button(QMessageBox::No);
            QTest::keyClick(question, Qt::Key_Return); // Enter takes the default
        });
        ask();
        EXPECT_EQ(text, QStringLiteral("Остановить сервер мониторинга?")) << how;
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")})) << how;
        // No being the default means Enter keeps the server running, as the three checks after it
        // confirm.
        EXPECT_TRUE(noIsDefault) << how;
        EXPECT_FALSE(window->core().IsShutDown()) << how;
        EXPECT_TRUE(window->isVisible()) << how;
        EXPECT_TRUE(window->core().link().IsListening()) << how;
    }
    WhenModal([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); });
    window->close();
    EXPECT_TRUE(window->core().IsShutDown());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->core().pointBase().todayEvents().back().code, EV_SERVER_STOPPED);
}

TEST_F(VarkonDlgTest, AStopSignalStopsWithoutAskingEvenWhileTheQuestionIsOpen)
{
    {
        // The answerer records every modal dialog; none seen means Stop asked nothing.
        CModalAnswerer answerer(window.get(), [](QWidget*) {});
        window->Stop();
        EXPECT_TRUE(answerer.seen.isEmpty());
    }
    EXPECT_TRUE(window->core().IsShutDown());
    window.reset();
    Start();
    // The operator is being asked when the signal comes: the stop goes
    // through and the question goes away.
    WhenModal([this](QWidget*) { window->Stop(); });
    window->reject();
    // No modal is left: the stop closed the question and went through.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->core().IsShutDown());
    EXPECT_EQ(window->core().pointBase().todayEvents().back().code, EV_SERVER_STOPPED);
}

TEST_F(VarkonDlgTest, ABusyPortIsShownInRedAndTriedAgainUntilItIsFree)
{
    window.reset();
    auto busy = std::make_unique<QTcpServer>();
    ASSERT_TRUE(busy->listen(QHostAddress::Any, 0));
    const quint16 port = busy->serverPort();
    Store().WriteString(kSection, kPortValue, QString::number(port));
    CLocalHttpServer http;
    // A local HTTP server answers the address check, so the status line gets an address.
    http.Answer(200, "127.0.0.1\n");
    Store().WriteString(kSection, QStringLiteral("IP service"), http.Url());
    Start();
    QPointer<QMessageBox> box = window->findChild<QMessageBox*>(QStringLiteral("listenErrorBox"));
    ASSERT_NE(box, nullptr);
    auto* listen = window->findChild<QLabel*>(QStringLiteral("listenStatus"));
    auto* address = window->findChild<QLabel*>(QStringLiteral("statusText"));
    ASSERT_NE(listen, nullptr);
    ASSERT_NE(address, nullptr);
    EXPECT_FALSE(window->core().link().IsListening());
    // The listening section is in warning colour, names the port and the reason, and shows.
    EXPECT_TRUE(CStatusLine::IsWarning(listen));
    EXPECT_EQ(listen->palette().color(QPalette::WindowText), CStatusLine::kWarningColour);
    EXPECT_TRUE(listen->text().contains(QString::number(port))) << listen->text().toStdString();
    EXPECT_TRUE(listen->text().contains(QStringLiteral("порт занят другой программой"))) << listen->text().toStdString();
    EXPECT_TRUE(listen->isVisibleTo(window.get()));

    // The program that holds the port would answer a connection: the check
    // must not call the port open for the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !address->text().contains(QStringLiteral("запрашивается")); }, 10000));
    // The address is known, but the port is not checked while the server does not listen on it,
    // since the other program would answer for it.
    EXPECT_EQ(address->text(), QStringLiteral("Внешний IP: 127.0.0.1. Порт %1 не проверен: сервер его не слушает.").arg(port));
    EXPECT_EQ(window->core().externalIp, QStringLiteral("127.0.0.1"));

    EXPECT_TRUE(window->core().listenRetryTimer().isActive());
    EXPECT_EQ(CServerCore::kListenRetrySeconds, 5);
    busy.reset(); // the port is freed
    clock.Advance(4);
    // The retry waits kListenRetrySeconds: after 4 seconds it does nothing, after the 5th it
    // listens.
    window->core().OnListenRetryTimer();
    EXPECT_FALSE(window->core().link().IsListening()); // not yet its time
    clock.Advance(1);
    window->core().OnListenRetryTimer();
    ASSERT_TRUE(window->core().link().IsListening());
    EXPECT_EQ(window->core().link().ListeningPort(), port);
    // The retry timer stops once listening succeeds, and the section goes back to normal colour.
    EXPECT_FALSE(window->core().listenRetryTimer().isActive());
    EXPECT_FALSE(CStatusLine::IsWarning(listen));
    EXPECT_EQ(listen->text(), QStringLiteral("Приём отчётов на порту %1.").arg(port));
    // The QPointer becomes null if the box was deleted; either way it no longer shows.
    EXPECT_TRUE(box.isNull() || !box->isVisible()); // the failure's box has gone with it
    // Now the port's verdict is asked for, and it is the server's own.
    EXPECT_EQ(address->text(), QStringLiteral("Внешний IP: 127.0.0.1 (проверяется снова…)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return address->text().contains(QStringLiteral("открыт")); }, 10000));
    EXPECT_EQ(address->text(), QStringLiteral("Внешний IP: 127.0.0.1. Порт %1 открыт.").arg(port));
    auto again = Connect();
    again->write(FrameBytes(9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().count() == 1; }, 5000));
}

TEST_F(VarkonDlgTest, TheStatusLineSaysWhyTheAddressIsUnknownAndCutsNothing)
{
    // The fixture's service refuses connections. While it is asked, the
    // status says so.
    auto* address = window->findChild<QLabel*>(QStringLiteral("statusText"));
    // While the fixture's refusing service is asked, the status shows the checking text.
    EXPECT_EQ(address->text(), CVarkonDlg::kCheckingAddressText);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !address->text().contains(QStringLiteral("запрашивается")); }, 10000));
    EXPECT_EQ(address->text(),
              QStringLiteral("Внешний IP адрес неизвестен: служба 127.0.0.1 отказала в соединении."));
    // The reason names the service's host and that it refused; it is shown as a warning.
    EXPECT_TRUE(CStatusLine::IsWarning(address));

    // However long the sections' texts, each shows all of it.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int shortHeight = window->height();
    // An extra section is added so a plain section and the warning address section are both
    // checked.
    QLabel* extra = window->statusLine().AddSection(QStringLiteral("extraStatus"));
    for (int words : {1, 40, 200}) {
        QStringList text;
        for (int i = 0; i < words; ++i)
            text << QStringLiteral("слово%1").arg(i);
        CStatusLine::SetSection(extra, text.join(QLatin1Char(' ')));
        CStatusLine::SetSection(address, text.join(QLatin1Char(' ')), true);
        QApplication::processEvents();
        for (QLabel* section : {extra, address}) {
            // Each section lies wholly inside the window.
            const QRect inWindow(section->mapTo(window.get(), QPoint(0, 0)), section->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << words;
            // The contents are at least as tall as the word-wrapped text inside the margins, so no
            // line is cut off.
            EXPECT_GE(section->contentsRect().height(),
                      section->fontMetrics()
                          .boundingRect(section->contentsRect().adjusted(section->margin(), section->margin(),
                                                                        -section->margin(), -section->margin()),
                                        Qt::TextWordWrap, section->text())
                          .height())
                << words;
        }
    }
    // Longer texts made the window taller.
    EXPECT_GT(window->height(), shortHeight);
}

TEST_F(VarkonDlgTest, DefaultSoundsAndASilentComputerIsSaidOnce)
{
    window.reset();
    // Without a sound output passed in, the window makes its own, which this test can make silent.
    window = std::make_unique<CVarkonDlg>(clock); // its own sound output
    CSoundOutput& output = window->soundOutput();
    output.audioOutputAvailable = [] { return false; };
    auto* sound = window->findChild<QLabel*>(QStringLiteral("soundStatus"));
    ASSERT_NE(sound, nullptr);
    // The sound section stays hidden until a sound is played and cannot be heard.
    EXPECT_FALSE(sound->isVisibleTo(window.get()));
    output.Play(QStringLiteral("alarm.wav"));
    output.Play(QStringLiteral("event.mp3"));
    // Two plays give one sentence, not one per sound.
    EXPECT_EQ(sound->text(), QStringLiteral("Звук тревог не слышен: в системе нет устройства вывода звука."));
    EXPECT_TRUE(CStatusLine::IsWarning(sound));
    EXPECT_TRUE(sound->isVisibleTo(window.get()));
}

TEST(SetupDlg, DefaultsOkCancelAndAnEmptyPort)
{
    // Clearing the program's settings makes the dialog show its defaults.
    QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kServerProgram)).clear();
    {
        CSetupDlg dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Установки"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"))->text(), QStringLiteral("49275"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("folderEdit"))->text(), QString());
        // Letters are refused by the field itself.
        auto* port = dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"));
        port->clear();
        QTest::keyClicks(port, QStringLiteral("12ab3"));
        // The field drops the letters as they are typed, leaving 123.
        EXPECT_EQ(port->text(), QStringLiteral("123"));
        dialog.findChild<QLineEdit*>(QStringLiteral("folderEdit"))->setText(QStringLiteral("/srv/база"));
        dialog.reject();
    }
    // Rejecting stores nothing.
    EXPECT_EQ(Store().GetString(kSection, kPortValue, QStringLiteral("none")), QStringLiteral("none"));
    {
        // A port the server could not listen on gets a message and nothing is stored.
        const std::pair<const char*, QString> refused[] = {
            {"", QStringLiteral("Введите положительное целое число.")},
            {"0", QStringLiteral("Номер порта должен быть от 1 до 65535.")},
            {"65536", QStringLiteral("Номер порта должен быть от 1 до 65535.")},
            {"4294967296", QStringLiteral("Номер порта должен быть от 1 до 65535.")},
        };
        CSetupDlg dialog;
        for (const auto& [text, message] : refused) {
            dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QString::fromLatin1(text));
            QString shown;
            int boxes = 0;
            WhenModal([&](QWidget* box) {
                ++boxes;
                shown = qobject_cast<QMessageBox*>(box)->text();
                qobject_cast<QMessageBox*>(box)->accept();
            });
            dialog.accept();
            EXPECT_EQ(boxes, 1) << text;
            EXPECT_EQ(shown, message) << text;
            // Each refusal shows one box and leaves the dialog not accepted and the store empty.
            EXPECT_EQ(dialog.result(), QDialog::Rejected) << text;
            EXPECT_EQ(Store().GetString(kSection, kPortValue, QStringLiteral("none")), QStringLiteral("none")) << text;
        }
        dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QStringLiteral("65535"));
        dialog.findChild<QLineEdit*>(QStringLiteral("folderEdit"))->setText(QStringLiteral("/srv/база"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The highest port is accepted and stored with the folder.
    EXPECT_EQ(Store().GetUInt(kSection, kPortValue, 0), 65535u);
    EXPECT_EQ(Store().GetString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder), QString()),
              QStringLiteral("/srv/база"));
}

TEST_F(VarkonDlgTest, TheWindowAndTheJournalGrowWithTheirListsAndKeepTheirSize)
{
    struct Window
    {
        std::function<QDialog*()> open; // shown, at its remembered size
        std::vector<const char*> lists;
    };
    std::unique_ptr<CHistoryDlg> journal;
    const Window windows[] = {
        {[&] {
             // The main window is reopened by closing it and starting a new one, which reads the
             // size it left.
             window->done(QDialog::Rejected);
             Start();
             return window.get();
         },
         {"pointList", "alarmList", "eventList"}},
        {[&] {
             journal = std::make_unique<CHistoryDlg>(clock);
             return journal.get();
         },
         {"eventList"}},
    };
    const QSize more(240, 120);
    for (const Window& w : windows) {
        QDialog* dialog = w.open();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QSize normal = dialog->size();
        // Never smaller than its template.
        EXPECT_EQ(dialog->minimumSize(), normal);
        QRect united;
        int listsArea = 0;
        for (const char* name : w.lists) {
            const QRect place = dialog->findChild<QTableView*>(QString::fromLatin1(name))->geometry();
            // The lists' union and summed area are taken before resizing.
            united = united.united(place);
            listsArea += place.width() * place.height();
        }
        dialog->resize(normal + more);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->size() == normal + more; }, 5000));
        // The lists take all the room gained, side by side as before.
        QRect grown;
        int grownArea = 0;
        for (const char* name : w.lists) {
            const QRect place = dialog->findChild<QTableView*>(QString::fromLatin1(name))->geometry();
            grown = grown.united(place);
            grownArea += place.width() * place.height();
        }
        EXPECT_EQ(grown.topLeft(), united.topLeft()) << dialog->objectName().toStdString();
        // The lists take all 240 by 120 pixels gained, starting at the same top-left corner.
        EXPECT_EQ(grown.size(), united.size() + more) << dialog->objectName().toStdString();
        EXPECT_GT(grownArea, listsArea);
        // Closed and opened again, it has the size it was left with.
        dialog->done(QDialog::Rejected);
        // Reopened, each window comes back at the size it was closed with.
        QDialog* again = w.open();
        EXPECT_EQ(again->size(), normal + more) << dialog->objectName().toStdString();
    }
    // The windows of later tests open at their template sizes.
    QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kServerProgram))
        .remove(QStringLiteral("Windows"));
}
