// The server core and its window with a GSM modem: the probe at the end of
// start-up, the modem timer, the SMS reports, the address SMS and the stop,
// against the modem emulator on pseudo-terminals mapped as COM ports.
#include "common/settings_store.h"
#include "server/alarms/alarm_settings.h"
#include "server/store/alarm_store.h"
#include "server/link/gprs_link.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/ui/modem_status_label.h"
#include "server/ui/signal_info_dlg.h"
#include "server/ui/varkon_dlg.h"
#include "tests/server/modem_fixture.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for every wait in these tests; passing steps finish far sooner.
constexpr int kDeadlineMs = 10000;
// Bytes for the address SMS sends; the tests check only the result and the number, not this
// content.
constexpr std::array<std::uint8_t, 6> kPayload{0x01, 0xAB, 0x00, 0xFF, 0x7B, 0xC0};

// Elapsed milliseconds on the steady clock, used to bound how long a stop takes.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Writes port "0" and a new temporary base folder into the server program's settings before a core
// is built, so each test's journal and stores start in a folder of their own.
void UseTemporarySettings()
{
    CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
    store.WriteString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                      QStringLiteral("0")); // any free port
    store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                      MakeTempFolder());
}

// Counts the emulator's recorded commands that begin with the prefix: rfind(start, 0) == 0 is a
// prefix test, so "AT+CMGL" matches "AT+CMGL=\"ALL\"" and "AT" matches every command.
std::size_t CountCommands(const CModemEmulator& modem, const std::string& start)
{
    std::size_t count = 0;
    for (const std::string& command : modem.Commands())
        count += command.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

// A server core whose modem is the emulator at COM0.
class ModemCore : public ::testing::Test
{
protected:
    // Runs before any Start, so the core reads the temporary settings.
    ModemCore() { UseTemporarySettings(); }

    // Starts the core and waits for the end of the probe.
    void Start(const T_SERIALTIMEOUTS& timeouts = kQuickTimeouts, bool withModem = true)
    {
        // With a modem, COM0 is mapped to the emulator's pseudo-terminal; otherwise no COM port
        // exists at all.
        if (withModem)
            MapModemPorts({{0, emulated.Path()}});
        else
            MapModemPorts({});
        // The spies are attached to each new core, so a second Start in one test watches the new
        // core.
        core = std::make_unique<CServerCore>(clock, sound, alert);
        messages = std::make_unique<QSignalSpy>(core.get(), &CServerCore::modemMessage);
        errors = std::make_unique<QSignalSpy>(core.get(), &CServerCore::modemError);
        // Set before StartUp, so the probe already uses these time-outs.
        core->modem().SetTimeouts(timeouts);
        QSignalSpy probed(&core->modem(), &CModemLink::probeFinished);
        core->StartUp();
        // Start returns only after probeFinished, so every test begins with the modem state
        // settled.
        ASSERT_TRUE(probed.wait(kDeadlineMs));
        afterProbe = emulated.modem.Commands().size();
    }

    // The modem timer's own ticks stop; the test ticks.
    void TickByHand() { core->modemTimer().stop(); }
    // True once no poll is running, or false when the deadline passes first.
    bool Idle() { return QTest::qWaitFor([&] { return !core->modem().IsPolling(); }, kDeadlineMs); }
    // One tick of the modem timer, and the whole step it starts.
    void Step()
    {
        // Starts the modem timer's work for this tick and waits until the worker is idle again.
        core->OnModemTimer();
        ASSERT_TRUE(Idle());
    }
    T_MODEMSTATUS::State State() const { return core->modem().status().state; }

    // Counts today's events that came in by SMS.
    std::size_t SmsEvents() const
    {
        std::size_t count = 0;
        for (const T_EVENT& e : core->pointBase().todayEvents())
            count += e.source == SRC_SMS ? 1 : 0;
        return count;
    }

    // The core's time moves only on Advance, so the pauses and back-offs below fall on exact
    // seconds.
    CManualClock clock{kNoon};
    CRecordingSound sound;
    CRecordingAlert alert;
    // Room for a backlog of reports that a modem refusing deletes lets grow.
    CEmulatedModem emulated{{}, 256};
    std::unique_ptr<CServerCore> core;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> errors;
    std::size_t afterProbe = 0;
};

} // namespace

TEST_F(ModemCore, AModemFoundAtTheEndOfStartUpStartsTheModemTimer)
{
    // With a modem found, the modem timer runs every 5000 ms and the operator gets no message.
    Start();
    EXPECT_TRUE(core->modem().IsAvailable());
    EXPECT_EQ(core->modem().portName(), QStringLiteral("COM0"));
    EXPECT_TRUE(core->modemTimer().isActive());
    EXPECT_EQ(core->modemTimer().interval(), 5000);
    EXPECT_EQ(messages->count(), 0);
    // The probe came after the rest of start-up.
    ASSERT_FALSE(core->pointBase().todayEvents().empty());
    // The server-started event is the last one recorded before the probe ended, so the probe ran
    // after the rest of start-up.
    EXPECT_EQ(core->pointBase().todayEvents().back().code, EV_SERVER_STARTED);
    EXPECT_TRUE(core->minuteTimer().isActive());
}

TEST_F(ModemCore, WithoutAModemTheOperatorIsToldAndNothingPolls)
{
    Start(kQuickTimeouts, false);
    ASSERT_EQ(messages->count(), 1);
    // The operator is told exactly once.
    EXPECT_EQ(messages->at(0).at(0).toString(), QStringLiteral("GPRS модем не активирован"));
    EXPECT_TRUE(core->modemTimer().isActive()); // it looks for one again
    EXPECT_EQ(State(), T_MODEMSTATUS::Absent);
    EXPECT_FALSE(core->modem().IsAvailable());
    EXPECT_FALSE(core->modem().Poll());
    EXPECT_FALSE(core->smsSender()->SendTextSms(QStringLiteral("9161234567"), QStringLiteral("Тревога")));
    // The address SMS is refused, after the call has returned.
    QSignalSpy finished(core->smsSender(), &CSmsSender::smsFinished);
    // The refusal arrives through smsFinished only after SendSms has returned, as the count of 0
    // just after the call shows.
    core->smsSender()->SendSms(QStringLiteral("9161234567"), kPayload);
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Refused);
}

TEST_F(ModemCore, SmsReportsBecomeEventsAndLeaveTheModem)
{
    Start();
    // Three messages arrive: a shock report, a text that is no report, and a report from another
    // number.
    emulated.modem.Receive(SmsText(MakeFrame(4242, RF_SHOCK)));
    emulated.modem.Receive("Баланс 10 руб.");
    emulated.modem.Receive(SmsText(MakeFrame(4242)), "+70000000000");
    QSignalSpy polled(&core->modem(), &CModemLink::pollFinished);
    // With a 1 ms interval the timer's own tick starts the poll.
    core->modemTimer().setInterval(1); // the timer's tick polls
    ASSERT_TRUE(polled.wait(kDeadlineMs));
    core->modemTimer().stop();
    // The first poll, which read messages, ends with 0; the later poll of an empty listing ends
    // with 1.
    EXPECT_EQ(polled.at(0).at(0).toInt(), 0);
    std::vector<std::uint8_t> codes;
    for (const T_EVENT& e : core->pointBase().todayEvents()) {
        if (e.source == SRC_SMS)
            codes.push_back(e.code);
    }
    // The first report of serial 4242 adds the point and its shock; the second gives EV_ARMED. The
    // text that is no report adds no event.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{EV_NEW_POINT, EV_SHOCK, EV_ARMED}));
    EXPECT_TRUE(core->modem().messages.empty());
    // Journaled, they leave the modem.
    ASSERT_TRUE(QTest::qWaitFor([&] { return emulated.modem.Stored().empty(); }, kDeadlineMs));
    // received is 3: the text that is no report counts as well.
    EXPECT_EQ(core->modem().status().received, 3);

    // An empty listing: nothing more.
    ASSERT_TRUE(Idle());
    // A poll whose listing is empty adds no SMS event.
    core->OnModemTimer();
    ASSERT_TRUE(polled.wait(kDeadlineMs));
    EXPECT_EQ(polled.at(1).at(0).toInt(), 1);
    EXPECT_EQ(SmsEvents(), 3u);
}

TEST_F(ModemCore, TwoTimeOutsInARowLoseTheModemUntilItAnswersAgain)
{
    Start();
    TickByHand();
    T_MODEMFAULTS faults;
    // The listing never ends with OK, so the poll waits out its read time-out.
    faults.listingWithoutOk = true;
    emulated.modem.SetFaults(faults);
    emulated.modem.Receive(SmsText(MakeFrame(1)));
    Step();
    // The first time-out counts one error and the modem is still Working.
    EXPECT_EQ(State(), T_MODEMSTATUS::Working); // one time-out is not yet a lost modem
    EXPECT_EQ(core->modem().status().errors, 1);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    // The loss is stamped with the manual clock's current time.
    EXPECT_EQ(core->modem().status().lostSince, clock.Now());
    EXPECT_EQ(messages->count(), 0); // no box asks for a restart
    EXPECT_EQ(SmsEvents(), 0u);
    // The message waiting was not read, so it is still on the modem.
    EXPECT_EQ(emulated.modem.Stored().size(), 1u);

    // Meanwhile nothing can be sent.
    EXPECT_FALSE(core->smsSender()->SendTextSms(QStringLiteral("9161234567"), QStringLiteral("Тревога")));
    QSignalSpy finished(core->smsSender(), &CSmsSender::smsFinished);
    core->smsSender()->SendSms(QStringLiteral("9161234567"), kPayload);
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Refused);

    // Reopened 5 s after the loss; the message waiting is read at the first poll.
    emulated.modem.SetFaults({});
    // Four seconds after the loss a tick does not yet try to reopen the port; at five seconds the
    // next one does.
    clock.Advance(4);
    core->OnModemTimer();
    EXPECT_FALSE(core->modem().IsPolling());
    clock.Advance(1);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Working);
    // A modem that worked before and answers again counts as one reconnection.
    EXPECT_EQ(core->modem().status().reconnections, 1);
    // The poll after the reconnection reads the message that was waiting and deletes it.
    Step();
    EXPECT_EQ(core->modem().status().received, 1);
    EXPECT_TRUE(emulated.modem.Stored().empty());
}

TEST_F(ModemCore, APortFailureLosesTheModemAtOnceAndItIsLookedForWithGrowingPauses)
{
    // The emulator's path becomes a link that can vanish and reappear like an unplugged device.
    emulated.UseLink();
    Start();
    TickByHand();
    T_MODEMFAULTS faults;
    // The emulator hangs up on the listing, a port failure that loses the modem in one step rather
    // than after two time-outs.
    faults.hangUpOn = "AT+CMGL";
    emulated.modem.SetFaults(faults);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    // The loss is shown on the status line, not in an error box.
    EXPECT_EQ(errors->count(), 0); // the status line says it, no box
    emulated.link.Vanish();
    // The pauses between attempts double from 5 s and are capped at 60 s. One second before each
    // pause ends, a tick starts nothing; at its end an attempt starts, fails on the vanished path,
    // and the modem stays Lost.
    for (const std::int64_t pause : {5, 10, 20, 40, 60, 60}) {
        clock.Advance(pause - 1);
        core->OnModemTimer();
        EXPECT_FALSE(core->modem().IsPolling()) << pause;
        clock.Advance(1);
        core->OnModemTimer();
        EXPECT_TRUE(core->modem().IsPolling()) << pause;
        ASSERT_TRUE(Idle());
        EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    }
    // Back on the same path.
    emulated.modem.SetFaults({});
    ASSERT_TRUE(emulated.link.Reappear());
    // The next 60 s pause ends and the attempt on the reappeared path succeeds.
    clock.Advance(60);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Working);
    EXPECT_EQ(core->modem().status().reconnections, 1);
    EXPECT_EQ(core->modem().portName(), QStringLiteral("COM0"));
}

TEST_F(ModemCore, TheDeviceGoneAndBackLosesNoReportAndJournalsNoneTwice)
{
    emulated.UseLink();
    Start();
    TickByHand();
    for (std::uint32_t serial : {101u, 102u, 103u})
        emulated.modem.Receive(SmsText(MakeFrame(serial)));
    // The line goes in the middle of the deletes: all three were journaled first.
    T_MODEMFAULTS faults;
    // The line drops at the second delete, after all three reports were journaled.
    faults.hangUpOn = "AT+CMGD=2";
    emulated.modem.SetFaults(faults);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    for (std::uint32_t serial : {101u, 102u, 103u})
        EXPECT_GE(core->pointBase().FindPoint(serial), 0) << serial;
    EXPECT_EQ(core->modem().status().received, 3);
    // Only the first message was deleted; 102 and 103 remain on the modem.
    EXPECT_EQ(emulated.modem.Stored().size(), 2u);

    // Gone; a report arrives meanwhile; back on the same path.
    emulated.link.Vanish();
    // Report 104 arrives while the device is gone.
    emulated.modem.Receive(SmsText(MakeFrame(104)));
    // The first attempt, 5 s after the loss, fails on the vanished path; the next pause is 10 s.
    clock.Advance(5);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    emulated.modem.SetFaults({});
    ASSERT_TRUE(emulated.link.Reappear());
    clock.Advance(10);
    Step();
    ASSERT_EQ(State(), T_MODEMSTATUS::Working);
    // The first poll after the reconnection lists 102, 103 and 104; only 104 is new, so received
    // goes from 3 to 4 and everything is deleted.
    Step();
    EXPECT_TRUE(emulated.modem.Stored().empty());
    EXPECT_GE(core->pointBase().FindPoint(104), 0);
    EXPECT_EQ(core->modem().status().received, 4); // 102 and 103 were not handed over again
    EXPECT_EQ(core->modem().status().reconnections, 1);
}

TEST_F(ModemCore, AMessageTheModemWouldNotDeleteIsJournaledOnce)
{
    Start();
    TickByHand();
    T_MODEMFAULTS faults;
    // Every delete is answered with ERROR.
    faults.errorCommands = {"AT+CMGD"};
    emulated.modem.SetFaults(faults);
    emulated.modem.Receive(SmsText(MakeFrame(77)));
    for (int poll = 0; poll < 3; ++poll)
        Step();
    EXPECT_EQ(core->modem().status().received, 1);
    EXPECT_EQ(emulated.modem.Stored().size(), 1u);
    // An ERROR to a delete neither loses the modem nor journals the message again on the next
    // polls.
    EXPECT_EQ(State(), T_MODEMSTATUS::Working);
    emulated.modem.SetFaults({});
    // Once deletes are accepted the message leaves the modem, and received stays at 1.
    Step();
    EXPECT_TRUE(emulated.modem.Stored().empty());
    EXPECT_EQ(core->modem().status().received, 1);
}

TEST_F(ModemCore, APortFailureWhileSendingLosesTheModemAndSaysSo)
{
    Start();
    TickByHand();
    T_MODEMFAULTS faults;
    // The emulator hangs up when the send command arrives.
    faults.hangUpOn = "AT+CMGS";
    emulated.modem.SetFaults(faults);
    QSignalSpy finished(core->smsSender(), &CSmsSender::smsFinished);
    core->smsSender()->SendSms(QStringLiteral("9161234567"), kPayload);
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::PortError);
    ASSERT_EQ(errors->count(), 1);
    // The port error is reported with the system text for EIO, through modemError.
    EXPECT_EQ(errors->at(0).at(0).toString(), QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(State(), T_MODEMSTATUS::Lost);
    EXPECT_EQ(messages->count(), 0);
}

TEST_F(ModemCore, TheAddressSmsReportsItsOutcome)
{
    Start();
    QSignalSpy finished(core->smsSender(), &CSmsSender::smsFinished);
    // The number beginning with 0 is refused, and no byte goes to the modem.
    core->smsSender()->SendSms(QStringLiteral("0161234567"), kPayload); // refused without a byte sent
    T_MODEMFAULTS faults;
    faults.errorCommands = {"AT+CMGS"};
    core->smsSender()->SendSms(QStringLiteral("9161234567"), kPayload); // sent
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, kDeadlineMs));
    // The faults take effect only after the first two sends have finished, so the second one went
    // out.
    emulated.modem.SetFaults(faults);
    // An ERROR to the send command means no prompt for the message body, and the send is refused.
    core->smsSender()->SendSms(QStringLiteral("9161234567"), kPayload); // no prompt
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 3; }, kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Refused);
    EXPECT_EQ(finished.at(1).at(0).value<CSmsSender::Result>(), CSmsSender::Sent);
    EXPECT_EQ(finished.at(2).at(0).value<CSmsSender::Result>(), CSmsSender::Refused);
    ASSERT_EQ(emulated.modem.Sent().size(), 1u);
    // The ten-digit number goes to the modem as +7 followed by those digits.
    EXPECT_EQ(emulated.modem.Sent()[0].number, "+79161234567");
}

TEST_F(ModemCore, ARussianTextGoesOutAsOneUcs2Message)
{
    Start();
    QSignalSpy finished(core->smsSender(), &CSmsSender::textSmsFinished);
    const QString text = QStringLiteral("Тревога не квитирована: Банкомат 7, Сейф открыт, 12:00");
    // 71 characters are more than the 70 that a single UCS2 SMS holds, so the send is refused at
    // once.
    EXPECT_FALSE(core->smsSender()->SendTextSms(QStringLiteral("9161234567"), QString(71, QChar(0x0416))));
    // A number beginning with 0 is refused at once as well.
    EXPECT_FALSE(core->smsSender()->SendTextSms(QStringLiteral("0161234567"), text));
    ASSERT_TRUE(core->smsSender()->SendTextSms(QStringLiteral("9161234567"), text));
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Sent);
    ASSERT_EQ(emulated.modem.Sent().size(), 1u);
    EXPECT_TRUE(emulated.modem.Sent()[0].ucs2);
    EXPECT_EQ(emulated.modem.Sent()[0].number, "+79161234567");
    EXPECT_EQ(QString::fromStdString(emulated.modem.Sent()[0].text), text);

    // A modem that will not take UCS2 refuses it.
    T_MODEMFAULTS faults;
    // The character set switch to UCS2 is answered with ERROR, so the send is refused and nothing
    // new goes out.
    faults.errorCommands = {"AT+CSCS=\"UCS2"};
    emulated.modem.SetFaults(faults);
    ASSERT_TRUE(core->smsSender()->SendTextSms(QStringLiteral("9161234567"), text));
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(1).at(0).value<CSmsSender::Result>(), CSmsSender::Refused);
    EXPECT_EQ(emulated.modem.Sent().size(), 1u);
}

TEST_F(ModemCore, ATickIsSkippedWhileThePreviousOneRuns)
{
    Start();
    T_MODEMFAULTS faults;
    // Each poll waits out its read time-out.
    faults.silent = true; // each poll waits out its read
    emulated.modem.SetFaults(faults);
    QSignalSpy polled(&core->modem(), &CModemLink::pollFinished);
    // The second and third ticks come while the first poll still runs; they start nothing.
    for (int tick = 0; tick < 3; ++tick)
        core->OnModemTimer();
    EXPECT_TRUE(core->modem().IsPolling());
    ASSERT_TRUE(polled.wait(kDeadlineMs));
    EXPECT_EQ(polled.count(), 1);
    EXPECT_EQ(CountCommands(emulated.modem, "AT+CMGL"), 1u);
}

TEST_F(ModemCore, GprsReportsAreTakenWhileTheModemWaitsAndTheStopIsPrompt)
{
    // The real time-outs make a silent poll long enough to overlap the GPRS report and the stop.
    Start(CGsmModem::kTimeouts); // a silent modem holds a poll for 12.3 s
    T_MODEMFAULTS faults;
    faults.silent = true;
    emulated.modem.SetFaults(faults);
    emulated.modem.Receive(SmsText(MakeFrame(99)));
    core->OnModemTimer();
    // Waits until the listing command is on the line, so the worker is inside its wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountCommands(emulated.modem, "AT+CMGL") == 1; }, kDeadlineMs));

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), core->link().ListeningPort());
    ASSERT_TRUE(socket.waitForConnected(kDeadlineMs));
    const auto frame = MakeFrame(7, RF_SAFE_OPEN);
    // A 64-byte report frame sent over TCP to the core's listening port.
    socket.write(reinterpret_cast<const char*>(frame.data()), 64);
    // The report is recorded while the modem poll still waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->pointBase().FindPoint(7) >= 0; }, kDeadlineMs));
    EXPECT_TRUE(core->modem().IsPolling()); // the report did not wait for the modem

    const auto start = Clock::now();
    core->Shutdown();
    // The stop must take less than 3 s, although the poll it interrupts would wait about 12.3 s.
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(core->modem().IsRunning());
    // CanOpen reports a path that cannot be opened as false, so the true result below means the
    // emulator's port was released.
    EXPECT_FALSE(CSerialPortTimeout::CanOpen(QStringLiteral("/nonexistent")));
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(QString::fromStdString(emulated.Path()))); // the port was closed
    EXPECT_EQ(core->pointBase().todayEvents().back().code, EV_SERVER_STOPPED);
    EXPECT_EQ(emulated.modem.Stored().size(), 1u); // nothing deleted
}

TEST_F(ModemCore, AtAStopEveryMessageTheModemDeletedIsJournaledBeforeTheStop)
{
    // A message gone from the modem is in today's events before the stop's
    // event; one the modem still holds is not journaled (it waits there).
    const auto check = [&](std::uint32_t serial) {
        const auto& events = core->pointBase().todayEvents();
        // This core's stop: the last one (the journal holds an earlier run's too).
        const auto lastStop = std::find_if(events.rbegin(), events.rend(),
                                           [](const T_EVENT& e) { return e.code == EV_SERVER_STOPPED; });
        ASSERT_NE(lastStop, events.rend());
        // base() of a reverse iterator points one past its element, so prev gives the forward
        // iterator to the stop event itself.
        const auto stop = std::prev(lastStop.base());
        const auto report = std::find_if(events.begin(), events.end(),
                                         [&](const T_EVENT& e) { return e.serial == serial && e.source == SRC_SMS; });
        // A message the modem no longer holds must be journaled before the stop; one it still
        // holds must not be journaled at all.
        if (emulated.modem.Stored().empty())
            EXPECT_LT(report, stop) << serial;
        else
            EXPECT_EQ(report, events.end()) << serial;
        // Results still queued when the stop came must add no event when the loop delivers them.
        const std::size_t recorded = events.size();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(core->pointBase().todayEvents().size(), recorded);
        // After the stop the timer is inactive, and a manual tick does not start a poll.
        EXPECT_FALSE(core->modemTimer().isActive());
        core->OnModemTimer();
        EXPECT_FALSE(core->modem().IsPolling());
    };
    // The stop comes while the worker has read the message and its result
    // is on its way to this thread.
    Start();
    emulated.modem.Receive(SmsText(MakeFrame(31)));
    core->OnModemTimer();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    // A busy wait instead of an event-loop wait, so the worker's result for the read message stays
    // undelivered when Shutdown runs.
    while (CountCommands(emulated.modem, "AT+CMGR") == 0 && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(CountCommands(emulated.modem, "AT+CMGR"), 1u);
    core->Shutdown();
    check(31);
    EXPECT_EQ(emulated.modem.Stored().size(), 1u); // left for the next start

    // The stop comes once the modem has deleted it.
    emulated.modem.Clear();
    // A second core on the same settings, hence the same base folder and journal.
    core = std::make_unique<CServerCore>(clock, sound, alert);
    core->modem().SetTimeouts(kQuickTimeouts);
    QSignalSpy probed(&core->modem(), &CModemLink::probeFinished);
    core->StartUp();
    ASSERT_TRUE(probed.wait(kDeadlineMs));
    emulated.modem.Receive(SmsText(MakeFrame(32)));
    core->OnModemTimer();
    // Waits until the message has been deleted, so it must be journaled before the stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return emulated.modem.Stored().empty(); }, kDeadlineMs));
    core->Shutdown();
    check(32);
}

TEST_F(ModemCore, TheStatusSaysWhatTheModemAnswersAndWhatNot)
{
    using H = CGsmModem::T_HEALTH;
    // Each case sets the radio the emulator reports and the commands it answers with ERROR, and
    // gives the health expected. The registration values are the +CREG status numbers: 1 home, 2
    // searching, 3 refused, 5 roaming. An rssi of 99 or an ERROR to AT+CSQ gives -1, and ERROR to
    // all three queries leaves registration -1 and the SIM unknown.
    const struct
    {
        const char* name;
        int rssi;
        T_MODEMRADIO::Network network;
        T_MODEMRADIO::Sim sim;
        std::vector<std::string> errorTo;
        int expectedRssi;
        int registration;
        H::Sim expectedSim;
    } cases[] = {
        {"home", 20, T_MODEMRADIO::Home, T_MODEMRADIO::SimReady, {}, 20, 1, H::SimReady},
        {"roaming", 31, T_MODEMRADIO::Roaming, T_MODEMRADIO::SimReady, {}, 31, 5, H::SimReady},
        {"searching", 5, T_MODEMRADIO::Searching, T_MODEMRADIO::SimReady, {}, 5, 2, H::SimReady},
        {"refused", 0, T_MODEMRADIO::Refused, T_MODEMRADIO::SimReady, {}, 0, 3, H::SimReady},
        {"pin", 12, T_MODEMRADIO::Home, T_MODEMRADIO::SimPin, {}, 12, 0, H::SimPin},
        {"no sim", 12, T_MODEMRADIO::Home, T_MODEMRADIO::SimAbsent, {}, 12, 0, H::SimAbsent},
        {"no signal known", 99, T_MODEMRADIO::Home, T_MODEMRADIO::SimReady, {}, -1, 1, H::SimReady},
        {"ERROR to AT+CSQ", 20, T_MODEMRADIO::Home, T_MODEMRADIO::SimReady, {"AT+CSQ"}, -1, 1, H::SimReady},
        {"ERROR to all three", 20, T_MODEMRADIO::Home, T_MODEMRADIO::SimReady, {"AT+CSQ", "AT+CREG", "AT+CPIN"},
         -1, -1, H::SimUnknown},
    };
    Start();
    TickByHand();
    for (const auto& c : cases) {
        T_MODEMRADIO radio;
        radio.rssi = c.rssi;
        radio.network = c.network;
        radio.sim = c.sim;
        emulated.modem.SetRadio(radio);
        T_MODEMFAULTS faults;
        faults.errorCommands = c.errorTo;
        emulated.modem.SetFaults(faults);
        // A full supervision period passes before each step, so each step queries the radio again.
        clock.Advance(CModemLink::kSuperviseSeconds);
        Step();
        const T_MODEMSTATUS status = core->modem().status();
        EXPECT_EQ(status.state, T_MODEMSTATUS::Working) << c.name; // an ERROR is no failed modem
        EXPECT_EQ(status.port, QStringLiteral("COM0")) << c.name;
        EXPECT_EQ(status.health.rssi, c.expectedRssi) << c.name;
        EXPECT_EQ(status.health.registration, c.registration) << c.name;
        EXPECT_EQ(status.health.sim, c.expectedSim) << c.name;
    }
    // Between supervisions only polls go out.
    emulated.modem.SetFaults({});
    const std::size_t before = emulated.modem.Commands().size();
    // One second short of the period, the step sends only the listing.
    clock.Advance(CModemLink::kSuperviseSeconds - 1);
    Step();
    const std::vector<std::string> all = emulated.modem.Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              std::vector<std::string>{"AT+CMGL=\"ALL\""});
}

TEST_F(ModemCore, ANetworkLostForMoreThanTwoMinutesResetsTheRadioAtMostEveryTenMinutes)
{
    Start();
    TickByHand();
    Step(); // registered at home
    T_MODEMRADIO radio;
    radio.network = T_MODEMRADIO::Searching;
    emulated.modem.SetRadio(radio);
    // The expected resets fall at 150 s, the first supervision more than 120 s after the loss, and
    // then 600 s apart, at 750 and 1350.
    std::vector<std::int64_t> resets; // seconds after the network was first found lost
    int seen = 0;
    for (std::int64_t elapsed = 0; elapsed <= 25 * 60; elapsed += CModemLink::kSuperviseSeconds) {
        clock.Advance(CModemLink::kSuperviseSeconds);
        Step();
        if (emulated.modem.RadioResets() != seen) {
            seen = emulated.modem.RadioResets();
            resets.push_back(elapsed);
        }
    }
    EXPECT_EQ(resets, (std::vector<std::int64_t>{150, 750, 1350}));
    // Radio resets do not lose the modem.
    EXPECT_EQ(State(), T_MODEMSTATUS::Working);

    // Back on the network: no more resets.
    emulated.modem.SetRadio({});
    for (int i = 0; i < 30; ++i) {
        clock.Advance(CModemLink::kSuperviseSeconds);
        Step();
    }
    EXPECT_EQ(emulated.modem.RadioResets(), seen);
}

TEST_F(ModemCore, AModemPluggedInAfterStartUpIsFoundWithinAMinute)
{
    emulated.UseLink();
    // The device is missing at start-up, so the probe finds no modem.
    emulated.link.Vanish();
    Start();
    ASSERT_EQ(messages->count(), 1); // "GPRS модем не активирован", once
    TickByHand();
    EXPECT_EQ(State(), T_MODEMSTATUS::Absent);
    ASSERT_TRUE(emulated.link.Reappear());
    emulated.modem.Receive(SmsText(MakeFrame(555)));
    // One second before the probe period ends, a tick does not look for the modem; at its end the
    // modem is found.
    clock.Advance(CModemLink::kProbeSeconds - 1);
    core->OnModemTimer();
    EXPECT_FALSE(core->modem().IsPolling());
    clock.Advance(1);
    Step();
    EXPECT_EQ(State(), T_MODEMSTATUS::Working);
    // Finding a modem that was absent is not a reconnection.
    EXPECT_EQ(core->modem().status().reconnections, 0);
    // The next poll reads the report that came while the modem was absent.
    Step();
    EXPECT_GE(core->pointBase().FindPoint(555), 0);
    // Finding it adds no second message.
    EXPECT_EQ(messages->count(), 1);
}

TEST_F(ModemCore, AStopDuringAReconnectionIsPrompt)
{
    emulated.UseLink();
    // A modem that stays silent is waited for 10 s.
    Start(T_SERIALTIMEOUTS{50, 0, 10000, 0, 0});
    TickByHand();
    T_MODEMFAULTS faults;
    // The hang-up on the listing loses the modem in one step.
    faults.hangUpOn = "AT+CMGL";
    emulated.modem.SetFaults(faults);
    Step();
    ASSERT_EQ(State(), T_MODEMSTATUS::Lost);
    faults = {};
    // On reappearing the modem answers nothing, so the reconnection hangs in its read.
    faults.silent = true;
    emulated.modem.SetFaults(faults);
    ASSERT_TRUE(emulated.link.Reappear());
    const std::size_t before = CountCommands(emulated.modem, "AT");
    clock.Advance(5);
    core->OnModemTimer();
    // Every command starts with "AT", so any new command shows that the reconnection attempt has
    // reached the modem.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountCommands(emulated.modem, "AT") > before; }, kDeadlineMs));
    EXPECT_TRUE(core->modem().IsPolling());
    const auto start = Clock::now();
    core->Shutdown();
    // The stop must not wait out the reconnection's 10 s read.
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(core->modem().IsRunning());
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(QString::fromStdString(emulated.Path()))); // the port was closed
    EXPECT_EQ(core->pointBase().todayEvents().back().code, EV_SERVER_STOPPED);
}

// The window: the modem's boxes and its events, with the modem's own time-outs.
class ModemWindow : public ::testing::Test
{
protected:
    ModemWindow() { UseTemporarySettings(); }

    // Builds and shows the main window, which starts its own core.
    void Open()
    {
        window = std::make_unique<CVarkonDlg>(clock, &sound);
        window->show();
    }
    // The modem timer becomes active once the probe has ended, whether or not a modem was found.
    bool Probed() { return QTest::qWaitFor([&] { return window->core().modemTimer().isActive(); }, kDeadlineMs); }
    // Finds a message box among the window's children by its object name.
    QMessageBox* Box(const char* name) { return window->findChild<QMessageBox*>(QString::fromLatin1(name)); }

    CManualClock clock{kNoon};
    CRecordingSound sound;
    std::unique_ptr<CVarkonDlg> window;
};

TEST_F(ModemWindow, NoModemIsShownInABoxThatBlocksNothing)
{
    MapModemPorts({});
    Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Box("modemMessageBox") != nullptr; }, kDeadlineMs));
    EXPECT_EQ(Box("modemMessageBox")->text(), QStringLiteral("GPRS модем не активирован"));
    EXPECT_TRUE(Box("modemMessageBox")->isVisible());
    // The box is not modal, so the window stays usable.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->core().modemTimer().isActive()); // it looks for one again
}

TEST_F(ModemWindow, AnSmsReportIsListedAndAPortFailureWhileSendingIsShownInABox)
{
    CEmulatedModem emulated;
    MapModemPorts({{0, emulated.Path()}});
    Open();
    ASSERT_TRUE(Probed());
    emulated.modem.Receive(SmsText(MakeFrame(4242, RF_SHOCK)));
    window->core().OnModemTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->core().pointBase().todayEvents().back().code == EV_SHOCK; },
                                kDeadlineMs));
    // Rows reach the list only when announced, so Flush before reading them.
    window->core().events().Flush();
    EXPECT_TRUE(ListRows(window->core().events()).front().contains(QStringLiteral("SMS: Сработал датчик удара")))
        << ListRows(window->core().events()).front().toStdString();

    T_MODEMFAULTS faults;
    faults.hangUpOn = "AT+CMGS";
    emulated.modem.SetFaults(faults);
    // An empty payload is enough, since the hang-up comes on the send command.
    window->core().smsSender()->SendSms(QStringLiteral("9161234567"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Box("modemErrorBox") != nullptr; }, kDeadlineMs));
    EXPECT_EQ(Box("modemErrorBox")->text(), QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(Box("modemErrorBox")->icon(), QMessageBox::Critical);
    // The error box is not modal either.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModemWindow, ALostModemTurnsItsSectionRedAndIsNotifiedOnceAndSoIsItsReturn)
{
    CEmulatedModem emulated;
    MapModemPorts({{0, emulated.Path()}});
    Open();
    ASSERT_TRUE(Probed());
    window->core().modemTimer().stop();
    auto* section = window->findChild<CModemStatusLabel*>(QStringLiteral("modemStatus"));
    ASSERT_NE(section, nullptr);
    // Waits until no modem poll is running.
    const auto idle = [&] { return QTest::qWaitFor([&] { return !window->core().modem().IsPolling(); }, kDeadlineMs); };
    window->core().OnModemTimer();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(section->isVisible());
    // −73 dBm is −113 + 2 × 20, the signal the emulator reports by default.
    EXPECT_EQ(section->text(), QStringLiteral("Модем COM0: −73 дБм, домашняя сеть, SIM готова"));
    EXPECT_FALSE(section->IsWarning());

    T_MODEMFAULTS faults;
    faults.listingWithoutOk = true;
    emulated.modem.SetFaults(faults);
    // The first two ticks time out and lose the modem; the third comes before any pause has
    // passed, so it does not reconnect.
    for (int tick = 0; tick < 3; ++tick) {
        window->core().OnModemTimer();
        ASSERT_TRUE(idle());
    }
    EXPECT_TRUE(section->IsWarning());
    EXPECT_EQ(section->text(), QStringLiteral("Модем COM0 потерян 0 с назад"));
    // With no poll running, the next tick still refreshes the time since the loss.
    clock.Advance(4);
    window->core().OnModemTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->text() == QStringLiteral("Модем COM0 потерян 4 с назад"); },
                                kDeadlineMs));
    // The loss was notified once, and no message box came with it.
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("modemNotice")).size(), 1);
    EXPECT_EQ(Box("modemMessageBox"), nullptr);

    emulated.modem.SetFaults({});
    // Five seconds after the loss the reopen succeeds.
    clock.Advance(1);
    window->core().OnModemTimer();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(section->IsWarning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChildren<QWidget*>(QStringLiteral("modemNotice")).size() == 1; },
                                kDeadlineMs)); // the return replaced the loss
    // The reconnection count shows in the section's tool tip.
    EXPECT_TRUE(section->toolTip().contains(QStringLiteral("Переподключений: 1")));
}

TEST_F(ModemWindow, ClosingTheWindowDoesNotWaitForASilentModem)
{
    CEmulatedModem emulated;
    MapModemPorts({{0, emulated.Path()}});
    Open();
    ASSERT_TRUE(Probed());
    T_MODEMFAULTS faults;
    faults.silent = true;
    emulated.modem.SetFaults(faults);
    window->core().OnModemTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountCommands(emulated.modem, "AT+CMGL") == 1; }, kDeadlineMs));
    const auto start = Clock::now();
    // Closing the window stops its core and hides it in less than 3 s, while the silent poll is
    // still waiting.
    window->Stop();
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(window->core().modem().IsRunning());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ModemCore, ThePointDialogsAddressSmsReachesTheModemAsTwelveDigits)
{
    Start();
    const std::uint32_t serial = 123456;
    // A point with a phone number, so the dialog's send button is enabled.
    core->pointBase().AddPoint(serial);
    core->pointBase().SetPhone(core->pointBase().FindPoint(serial), QStringLiteral("9161234567"));
    CSignalInfoDlg dialog(serial, core->pointBase(), QStringLiteral("10.0.1.2"), 49275, core->smsSender());
    auto* send = dialog.findChild<QPushButton*>(QStringLiteral("sendSmsButton"));
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->isEnabled());
    QSignalSpy finished(core->smsSender(), &CSmsSender::smsFinished);
    send->click();
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Sent);
    ASSERT_EQ(emulated.modem.Sent().size(), 1u);
    // The dialog's ten-digit phone number goes out with +7 in front.
    EXPECT_EQ(emulated.modem.Sent()[0].number, "+79161234567");
    // The message text the dialog built reaches the modem unchanged.
    EXPECT_EQ(emulated.modem.Sent()[0].text, "000A02017BC0");
}

// The modem's section of the status line, on its own.
TEST(ModemStatusSection, ShowsEachStateAndNotifiesALossAndAReturnOnce)
{
    using H = CGsmModem::T_HEALTH;
    CManualClock clock{kNoon};
    QWidget parent;
    // The label reads the time since a loss from this clock.
    CModemStatusLabel label(clock, &parent);
    QSignalSpy notices(&label, &CModemStatusLabel::notice);
    // Builds a status with fixed counters, so every case expects the same tool tip.
    const auto status = [](T_MODEMSTATUS::State state, int rssi, int registration, H::Sim sim) {
        T_MODEMSTATUS s;
        s.state = state;
        s.port = QStringLiteral("COM3");
        s.health.rssi = rssi;
        s.health.registration = registration;
        s.health.sim = sim;
        s.received = 12;
        s.sent = 2;
        s.errors = 1;
        s.reconnections = 1;
        return s;
    };
    // Each case gives the text, warning flag and signal bars expected. The dBm value is −113 + 2 ×
    // rssi, e.g. 21 → −71 and 5 → −103. An unknown signal shows no dBm and −1 bars, with no
    // warning. Searching, a refused registration, no network, a PIN request and a missing SIM all
    // warn.
    const struct
    {
        T_MODEMSTATUS status;
        const char16_t* text;
        bool warning;
        int bars;
    } cases[] = {
        {status(T_MODEMSTATUS::Searching, -1, -1, H::SimUnknown), u"Поиск GSM-модема…", false, -1},
        {status(T_MODEMSTATUS::Absent, -1, -1, H::SimUnknown), u"GSM-модем не найден, поиск раз в минуту", false, -1},
        {status(T_MODEMSTATUS::Working, -1, -1, H::SimUnknown), u"Модем COM3: сигнал неизвестен", false, -1},
        {status(T_MODEMSTATUS::Working, 21, 1, H::SimReady), u"Модем COM3: −71 дБм, домашняя сеть, SIM готова", false, 4},
        {status(T_MODEMSTATUS::Working, 17, 5, H::SimReady), u"Модем COM3: −79 дБм, роуминг, SIM готова", false, 3},
        {status(T_MODEMSTATUS::Working, 12, 2, H::SimReady), u"Модем COM3: −89 дБм, поиск сети, SIM готова", true, 2},
        {status(T_MODEMSTATUS::Working, 5, 3, H::SimReady),
         u"Модем COM3: −103 дБм, сеть отказала в регистрации, SIM готова", true, 1},
        {status(T_MODEMSTATUS::Working, 0, 0, H::SimPin), u"Модем COM3: −113 дБм, нет сети, SIM требует PIN-код", true, 0},
        {status(T_MODEMSTATUS::Working, 9, -1, H::SimAbsent), u"Модем COM3: −95 дБм, нет SIM-карты", true, 1},
    };
    for (const auto& c : cases) {
        label.SetStatus(c.status);
        EXPECT_EQ(label.text(), QString::fromUtf16(c.text));
        EXPECT_EQ(label.IsWarning(), c.warning) << label.text().toStdString();
        EXPECT_EQ(label.Bars(), c.bars) << label.text().toStdString();
        EXPECT_EQ(label.toolTip(), QStringLiteral("Принято SMS: 12\nОтправлено SMS: 2\nОшибок: 1\nПереподключений: 1"));
    }
    // Setting states other than Lost raises no notice, not even the first time.
    EXPECT_EQ(notices.count(), 0);

    T_MODEMSTATUS lost = status(T_MODEMSTATUS::Lost, 21, 1, H::SimReady);
    // 125 s before noon shows as 2 min 5 s.
    lost.lostSince = kNoon - 125;
    lost.reason = QStringLiteral("модем не отвечает");
    label.SetStatus(lost);
    EXPECT_EQ(label.text(), QStringLiteral("Модем COM3 потерян 2 мин 5 с назад"));
    EXPECT_TRUE(label.IsWarning());
    EXPECT_TRUE(label.toolTip().endsWith(QStringLiteral("\nПричина: модем не отвечает")));
    // The time since goes on; a second loss report is no second notice.
    clock.Advance(3600);
    label.SetStatus(lost);
    EXPECT_EQ(label.text(), QStringLiteral("Модем COM3 потерян 1 ч 2 мин назад"));
    // Two Lost reports raise a single loss notice.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("GSM-модем потерян"));
    // Two Working reports after the loss raise a single return notice.
    label.SetStatus(status(T_MODEMSTATUS::Working, 21, 1, H::SimReady));
    label.SetStatus(status(T_MODEMSTATUS::Working, 21, 1, H::SimReady));
    ASSERT_EQ(notices.count(), 2);
    EXPECT_EQ(notices.at(1).at(0).toString(), QStringLiteral("GSM-модем снова работает"));
    EXPECT_FALSE(label.IsWarning());
}

TEST_F(ModemCore, AnAlarmLeftOpenIsSentToTheDutyPhoneAsOneRussianMessage)
{
    T_ALARM_SETTINGS settings = LoadAlarmSettings();
    // Escalation after 5 minutes, to the duty phone, saved before Start so the core reads it.
    settings.escalationMinutes = 5;
    settings.dutyPhone = QStringLiteral("9161234567");
    SaveAlarmSettings(settings);
    Start();
    TickByHand();
    // The alarm timer's own ticks are stopped, so only explicit calls check for escalation.
    core->alarmTimer().stop(); // the test ticks
    core->pointBase().AddPoint(0x0001E240);
    core->pointBase().SetName(0, QStringLiteral("Тверская, 12"));
    // The report enters the pipeline directly, as if it came by GPRS, and raises an open alarm at
    // noon.
    core->pipeline().AcceptReport(MakeFrame(0x0001E240, RF_SAFE_OPEN), SRC_GPRS);
    // With a modem present, escalation reports no problem.
    EXPECT_TRUE(core->escalation().Problem().isEmpty());
    QSignalSpy finished(core->smsSender(), &CSmsSender::textSmsFinished);
    // At 299 s nothing is sent; at 300 s, the full 5 minutes, the message goes out.
    clock.Advance(299);
    core->OnAlarmTimer();
    EXPECT_TRUE(finished.isEmpty());
    clock.Advance(1);
    core->OnAlarmTimer();
    ASSERT_TRUE(finished.wait(kDeadlineMs));
    EXPECT_EQ(finished.at(0).at(0).value<CSmsSender::Result>(), CSmsSender::Sent);
    ASSERT_EQ(emulated.modem.Sent().size(), 1u);
    EXPECT_TRUE(emulated.modem.Sent()[0].ucs2);
    EXPECT_EQ(emulated.modem.Sent()[0].number, "+79161234567");
    EXPECT_EQ(QString::fromStdString(emulated.modem.Sent()[0].text),
              QStringLiteral("ТРЕВОГА Тверская, 12: Сработал датчик открытия сейфа 10.12 12:00"));
    ASSERT_EQ(core->alarms().OpenRows().size(), 1u);
    // The open alarm is marked as escalated at the moment of sending.
    EXPECT_EQ(core->alarms().OpenRows()[0].alarm.escalatedAt, kNoon + 300);
    // The alarm raised at noon is stored with the same escalation time.
    const auto stored = CAlarmStore::ReadRaisedBetween(core->pointBase().baseFolder(), kNoon, kNoon + 1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].escalatedAt, kNoon + 300);
}

TEST_F(ModemCore, WithoutAModemEscalationSaysItCannotBeSent)
{
    T_ALARM_SETTINGS settings = LoadAlarmSettings();
    settings.escalationMinutes = 1;
    settings.dutyPhone = QStringLiteral("9161234567");
    SaveAlarmSettings(settings);
    Start(kQuickTimeouts, false);
    // Without a modem, escalation reports at once that it cannot send.
    EXPECT_EQ(core->escalation().Problem(), QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема"));
}

// Messages journaled while the modem refused to delete them are only deleted
// after a restart, not journaled again: the set of them is kept in the store.
TEST_F(ModemCore, MessagesJournaledButNotDeletedAtAStopAreNotJournaledAgain)
{
    constexpr std::uint32_t kMessages = 200;
    // The serials of the 200 reports start here and count up by one.
    constexpr std::uint32_t kFirst = 0x00020000;
    // Counts today's shock events that came in by SMS.
    const auto reports = [&] {
        std::size_t count = 0;
        for (const T_EVENT& e : core->pointBase().todayEvents())
            count += e.source == SRC_SMS && e.code == EV_SHOCK ? 1 : 0;
        return count;
    };
    Start();
    TickByHand();
    T_MODEMFAULTS faults;
    // Every delete is answered with ERROR, so nothing leaves the modem.
    faults.errorCommands = {"AT+CMGD"};
    emulated.modem.SetFaults(faults);
    for (std::uint32_t i = 0; i < kMessages; ++i)
        emulated.modem.Receive(SmsText(MakeFrame(kFirst + i, RF_SHOCK)));
    // The modem lists what its answer holds; with nothing deleted, the same
    // first messages each time.
    for (int poll = 0; poll < 4; ++poll)
        Step();
    // Some reports were journaled; all 200 are still on the modem.
    const std::size_t journaled = reports();
    ASSERT_GT(journaled, 0u);
    EXPECT_EQ(emulated.modem.Stored().size(), kMessages);
    // The store holds one entry for each message journaled but not deleted.
    EXPECT_EQ(core->alarmBook().store().JournaledSmsCount(), static_cast<int>(journaled));
    // Destroying the core is the stop.
    core.reset(); // the stop

    emulated.modem.SetFaults({});
    // A new core on the same base folder, with deletes accepted again.
    Start();
    TickByHand();
    // Each check of the condition runs a full step, so steps repeat until the modem is empty,
    // within 60 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Step();
            return emulated.modem.Stored().empty();
        },
        60000));
    // Every report was journaled exactly once over both runs, and each left an open alarm.
    EXPECT_EQ(reports(), kMessages);
    EXPECT_EQ(core->alarmBook().OpenCount(), static_cast<int>(kMessages));
    // Deleted for good: the set is empty again.
    EXPECT_EQ(core->alarmBook().store().JournaledSmsCount(), 0);
    std::vector<T_EVENT> onDisk;
    // The day file on disk holds the same 200 reports.
    ASSERT_TRUE(CDayJournal::ReadDayFile(core->journal().TodayFile(), onDisk));
    std::size_t onDiskReports = 0;
    for (const T_EVENT& e : onDisk)
        onDiskReports += e.source == SRC_SMS && e.code == EV_SHOCK ? 1 : 0;
    EXPECT_EQ(onDiskReports, kMessages);
}

// A message whose event could not be written to the day file stays on the
// modem until it can, and is journaled once.
TEST_F(ModemCore, AMessageIsNotDeletedWhileItsDayFileCannotBeWritten)
{
    Start();
    TickByHand();
    // The path of today's day file.
    const QString dayFile = core->journal().TodayFile();
    // Today's file cannot be opened for appending: a folder stands in its place.
    core->journal().SaveToday();
    ASSERT_TRUE(QFile::remove(dayFile));
    // A folder with the file's name makes appending to it fail.
    ASSERT_TRUE(QDir().mkdir(dayFile));
    emulated.modem.Receive(SmsText(MakeFrame(0x00030001, RF_SHOCK)));
    // Two polls: the message is listed twice, its event is recorded once, and since it could not
    // be written it stays on the modem.
    Step();
    Step();
    EXPECT_EQ(emulated.modem.Stored().size(), 1u);
    EXPECT_EQ(core->modem().status().received, 2); // listed twice, journaled once
    std::size_t shocks = 0;
    // Counts shock events from any source.
    for (const T_EVENT& e : core->pointBase().todayEvents())
        shocks += e.code == EV_SHOCK ? 1 : 0;
    EXPECT_EQ(shocks, 1u);
    // Removing the folder lets the file be written again.
    ASSERT_TRUE(QDir().rmdir(dayFile));
    // After the journal's retry interval the next step appends the event and deletes the message.
    clock.Advance(CDayJournal::kAppendRetryS);
    Step();
    EXPECT_TRUE(emulated.modem.Stored().empty());
    std::vector<T_EVENT> onDisk;
    ASSERT_TRUE(CDayJournal::ReadDayFile(dayFile, onDisk));
    // Every event of today, the retried one included, is now on disk.
    EXPECT_EQ(onDisk.size(), core->pointBase().todayEvents().size());
}
