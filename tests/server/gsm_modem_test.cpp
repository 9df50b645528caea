// CGsmModem against the modem emulator on pseudo-terminals mapped as COM
// ports, and its listing parse on its own.
#include "server/modem/gsm_modem.h"
#include "server/modem/serial_exception.h"
#include "tests/server/modem_fixture.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <random>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Runs the call and returns the errorCode of a CSerialException it throws, or 0 when it returns
// normally; any other exception type passes through to the test.
std::uint32_t Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CSerialException& failure) {
        return failure.errorCode;
    }
    return 0;
}

T_MODEMFAULTS ErrorTo(const std::string& command)
{
    // Only errorCommands is set; every other fault keeps its default, so the emulator misbehaves
    // on that one command alone.
    T_MODEMFAULTS faults;
    faults.errorCommands = {command};
    return faults;
}

// The commands the emulator received after the first `skip`.
Strings CommandsAfter(const CModemEmulator& modem, std::size_t skip)
{
    const Strings all = modem.Commands();
    // min clamps the skip, so asking to skip more commands than were received gives an empty list
    // rather than an iterator past the end.
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
}

Strings Texts(const std::vector<T_SMS>& records)
{
    // Only the text fields are kept, in record order, so expectations can compare bodies without
    // sender or stamp.
    Strings texts;
    for (const T_SMS& sms : records)
        texts.emplace_back(sms.text);
    return texts;
}

// A modem found by the probe on the emulator mapped as COM0.
class ProbedModem : public ::testing::Test
{
protected:
    // The constructor maps COM0 alone and probes at once. It records how many commands probing
    // sent, so a test can compare only the commands its own calls produce; each test asserts
    // probed first.
    explicit ProbedModem(T_MODEMFAULTS faults = {}) : emulated(std::move(faults))
    {
        MapModemPorts({{0, emulated.Path()}});
        probed = modem.Probe();
        afterProbe = emulated.modem.Commands().size();
    }

    // Declared before modem, so the emulator is built first and destroyed last, after the modem
    // has closed its port.
    CEmulatedModem emulated;
    CGsmModem modem{kQuickTimeouts};
    bool probed = false;
    std::size_t afterProbe = 0;
};

// Holds a zero byte and bytes at both ends of the range; the hex body sent for it must show each
// one as two digits, giving "01AB00FF7BC0".
constexpr std::array<std::uint8_t, 6> kPayload{0x01, 0xAB, 0x00, 0xFF, 0x7B, 0xC0};

} // namespace

TEST(GsmModemProbe, TenPortsWithoutAModemGiveFalseAndLeaveEveryPortClosed)
{
    // The modem is reused for both probes, so the second run also checks that an earlier failed
    // probe leaves it able to search again.
    CGsmModem modem(kQuickTimeouts);
    MapModemPorts({}); // no device at all
    EXPECT_FALSE(modem.Probe());

    T_MODEMFAULTS silence;
    silence.silent = true;
    // The silent port gives the probe nothing but a time-out, and the refusing one an error to its
    // first command; either way the probe must stop after "AT".
    CEmulatedModem silent(silence), refusing(ErrorTo("AT"));
    MapModemPorts({{4, silent.Path()}, {7, refusing.Path()}});
    EXPECT_FALSE(modem.Probe());
    EXPECT_FALSE(modem.port().IsOpen());
    EXPECT_TRUE(modem.portName().isEmpty());
    EXPECT_EQ(silent.modem.Commands(), Strings{"AT"});
    EXPECT_EQ(refusing.modem.Commands(), Strings{"AT"});
    // Being able to open both paths again shows the probe released every port it tried and failed.
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(QString::fromStdString(silent.Path())));
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(QString::fromStdString(refusing.Path())));
}

TEST(GsmModemProbe, AModemRejectingIndicationsIsClosedAndTheNextPortAnswers)
{
    // The rejecting modem gets through AT and ATE0, so the probe opens it and only gives up at the
    // indication command. Closing it there lets COM3 be probed next.
    CEmulatedModem rejecting(ErrorTo("AT+CNMI")), good;
    MapModemPorts({{2, rejecting.Path()}, {3, good.Path()}});
    CGsmModem modem(kQuickTimeouts);
    ASSERT_TRUE(modem.Probe());
    EXPECT_EQ(modem.portName(), QStringLiteral("COM3"));
    EXPECT_TRUE(modem.port().IsOpen());
    EXPECT_EQ(rejecting.modem.Commands(), (Strings{"AT", "ATE0", "AT+CNMI=3,1,0,0"}));
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(QString::fromStdString(rejecting.Path())));
    // The good port's bytes add up to 38: 4 for "AT", 6 for "ATE0", 17 for the CNMI command and 11
    // for "AT+CMGF=1", each with CR and zero.
    EXPECT_FALSE(CSerialPortTimeout::CanOpen(QString::fromStdString(good.Path()))); // held by the modem
    // Each command goes out with its terminating zero byte.
    EXPECT_EQ(good.modem.Received(), std::string("AT\r\0ATE0\r\0AT+CNMI=3,1,0,0\r\0AT+CMGF=1\r\0", 38));
    // Echo off in the emulator shows the ATE0 sent during the probe took effect.
    EXPECT_FALSE(good.modem.EchoOn());
}

TEST(GsmModemProbe, GivesThePortTheModemsTimeoutsAndTheTransmitEvent)
{
    CEmulatedModem good;
    MapModemPorts({{0, good.Path()}});
    // Built without kQuickTimeouts, so the time-out tuple compared is the one the modem gives its
    // port by default.
    CGsmModem modem; // the modem's own time-outs
    ASSERT_TRUE(modem.Probe());
    EXPECT_EQ(modem.port().GetTimeouts(), (T_SERIALTIMEOUTS{590, 3, 10, 0, 0}));
    EXPECT_EQ(modem.port().GetMask(), CSerialPortTimeout::kEventTxEmpty);
}

TEST(GsmModemProbe, APortFailureEndsTheSearchAtOnce)
{
    T_MODEMFAULTS hangUp;
    hangUp.hangUpOn = "ATE0";
    // The first port hangs up on ATE0 during the probe. The probe must throw EIO instead of moving
    // on, so the good port on COM2 never sees a command.
    CEmulatedModem leaving(hangUp), good;
    MapModemPorts({{1, leaving.Path()}, {2, good.Path()}});
    CGsmModem modem(kQuickTimeouts);
    EXPECT_EQ(Thrown([&] { modem.Probe(); }), static_cast<std::uint32_t>(EIO));
    EXPECT_TRUE(good.modem.Commands().empty());
}

TEST(GsmModemReadAll, ClosedEmptyListedAndUnfinishedListings)
{
    CGsmModem closed(kQuickTimeouts);
    // A modem never probed has no open port, and ReadAll reports that as -1.
    EXPECT_EQ(closed.ReadAll(), -1);

    T_MODEMFAULTS withoutOk;
    withoutOk.listingWithoutOk = true;
    // For each case: emulator faults, texts stored beforehand, ReadAll's result, texts delivered
    // to messages, and texts still stored afterwards.
    const struct
    {
        const char* name;
        T_MODEMFAULTS faults;
        Strings stored;
        int result;
        Strings delivered;
        Strings left;
    } cases[] = {
        {"empty", {}, {}, 1, {}, {}},
        {"two messages", {}, {"A", "B"}, 0, {"A\r", "B\r"}, {}},
        {"no OK", withoutOk, {"A"}, -1, {}, {"A"}},
        {"empty without OK", withoutOk, {}, -1, {}, {}},
    };
    for (const auto& c : cases) {
        CEmulatedModem emulated;
        MapModemPorts({{0, emulated.Path()}});
        CGsmModem modem(kQuickTimeouts);
        ASSERT_TRUE(modem.Probe()) << c.name;
        // Faults are applied only after the probe, so probing itself is not disturbed by them.
        emulated.modem.SetFaults(c.faults);
        for (const std::string& text : c.stored)
            emulated.modem.Receive(text);
        // Only commands sent after this count are compared, leaving out the probe's own.
        const std::size_t before = emulated.modem.Commands().size();
        EXPECT_EQ(modem.ReadAll(), c.result) << c.name;
        EXPECT_EQ(Texts(modem.messages), c.delivered) << c.name;
        Strings left;
        for (const T_STOREDSMS& sms : emulated.modem.Stored())
            left.push_back(sms.text);
        EXPECT_EQ(left, c.left) << c.name;
        // For "two messages" this builds the list, the read of index 1 and its delete, then the
        // read of index 2 and its delete: one read followed by one delete per delivered record,
        // indices counted from 1.
        Strings expected{"AT+CMGL=\"ALL\""};
        for (std::size_t i = 0; i < c.delivered.size(); ++i) {
            expected.push_back("AT+CMGR=" + std::to_string(i + 1));
            expected.push_back("AT+CMGD=" + std::to_string(i + 1));
        }
        EXPECT_EQ(CommandsAfter(emulated.modem, before), expected) << c.name; // no delete when nothing was delivered
    }
}

TEST(GsmModemReadAll, TakesEachFieldAsPrintedWithinItsSize)
{
    const std::string body254(254, 'x'), body255(255, 'y');
    // Runs once with and once without zero bytes scattered in the modem's answers; both runs must
    // parse to the same eight records.
    for (const bool zeroBytes : {false, true}) {
        CEmulatedModem emulated;
        MapModemPorts({{0, emulated.Path()}});
        CGsmModem modem(kQuickTimeouts);
        ASSERT_TRUE(modem.Probe());
        T_MODEMFAULTS faults;
        faults.zeroBytes = zeroBytes; // zero bytes in the answer are passed over
        emulated.modem.SetFaults(faults);
        // The arguments are text, sender and stamp; later calls leave out the stamp or both,
        // letting the emulator fill them.
        emulated.modem.Receive("first", "+79161234567", "25/12/10,12:00:00+12");
        emulated.modem.Receive("line one\r\nline two\r\nline three", "+79161234568");
        emulated.modem.Receive(body254);                     // 255 bytes with its CR: kept
        emulated.modem.Receive(body255);                     // 256 bytes with its CR: too long
        emulated.modem.Receive("s15", "+79161234567890");    // 15 characters: kept
        emulated.modem.Receive("s16", "+791612345678901");   // 16: too long
        emulated.modem.Receive("t31", "+7", std::string(31, '1'));
        emulated.modem.Receive("t32", "+7", std::string(32, '2'));
        ASSERT_EQ(modem.ReadAll(), 0);
        // All eight records are delivered, even those whose text, sender or stamp overflowed; an
        // overflowing field comes back empty while the rest of its record is kept.
        ASSERT_EQ(modem.messages.size(), 8u);
        const auto& m = modem.messages;
        // The three-line text gives only "line one\r", so a record's text ends at its first line
        // break; every kept text carries that CR.
        EXPECT_EQ(Texts(m), (Strings{"first\r", "line one\r", body254 + "\r", "", "s15\r", "s16\r", "t31\r", "t32\r"}));
        EXPECT_STREQ(m[0].sender, "+79161234567");
        EXPECT_STREQ(m[0].stamp, "25/12/10,12:00:00+12");
        EXPECT_STREQ(m[1].sender, "+79161234568");
        EXPECT_STREQ(m[4].sender, "+79161234567890");
        EXPECT_STREQ(m[5].sender, "");
        EXPECT_STREQ(m[6].stamp, std::string(31, '1').c_str());
        EXPECT_STREQ(m[7].stamp, "");
        // Records with emptied fields were deleted all the same, so nothing is left in the
        // emulator.
        EXPECT_TRUE(emulated.modem.Stored().empty()) << zeroBytes;
    }
}

TEST_F(ProbedModem, DeletesOnlyTheListedMessagesAndKeepsOneArrivingMeanwhile)
{
    ASSERT_TRUE(probed);
    T_MODEMFAULTS faults;
    // "LATE" is stored only after the listing was answered, so it takes an index the listing never
    // named.
    faults.arriveAfterList = {"LATE"};
    emulated.modem.SetFaults(faults);
    for (const char* text : {"A", "B", "C"})
        emulated.modem.Receive(text);
    ASSERT_EQ(modem.ReadAll(), 0);
    EXPECT_EQ(Texts(modem.messages), (Strings{"A\r", "B\r", "C\r"}));
    EXPECT_EQ(CommandsAfter(emulated.modem, afterProbe),
              (Strings{"AT+CMGL=\"ALL\"", "AT+CMGR=1", "AT+CMGD=1", "AT+CMGR=2", "AT+CMGD=2", "AT+CMGR=3",
                       "AT+CMGD=3"}));
    const auto stored = emulated.modem.Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, "LATE");

    // Cleared so the second check sees only what the second poll delivers.
    modem.messages.clear();
    ASSERT_EQ(modem.ReadAll(), 0);
    EXPECT_EQ(Texts(modem.messages), Strings{"LATE\r"});
    EXPECT_TRUE(emulated.modem.Stored().empty());
}

TEST_F(ProbedModem, AListingLongerThanTheBufferIsTakenWholeInOnePoll)
{
    ASSERT_TRUE(probed);
    Strings sent;
    // Each text is "M" and a three-digit number followed by 150 dots, 154 characters in all; the
    // numbers keep every text distinct so order and duplicates show.
    for (int i = 0; i < 30; ++i) {
        sent.push_back("M" + std::to_string(100 + i) + std::string(150, '.'));
        // Receive returns the stored index, with zero meaning the message was not stored.
        ASSERT_NE(emulated.modem.Receive(sent.back()), 0u);
    }
    ASSERT_EQ(modem.ReadAll(), 0); // about 6.5 KB in 4 KB reads
    Strings expected;
    for (const std::string& text : sent)
        expected.push_back(text + "\r");
    EXPECT_EQ(Texts(modem.messages), expected); // each once, in order
    EXPECT_TRUE(emulated.modem.Stored().empty());
    // No command may start with AT+CMGDA; rfind at position 0 tests for that prefix only. Every
    // message must go through its own read and delete instead.
    for (const std::string& command : emulated.modem.Commands())
        EXPECT_NE(command.rfind("AT+CMGDA", 0), 0u);
}

TEST_F(ProbedModem, LinesOfATextThatLookLikeListingEntriesDeleteNoMessageUnread)
{
    ASSERT_TRUE(probed);
    // The first message's text makes two more entries: one repeating the
    // index of a genuine message, one naming a message beyond the cut of the
    // listing. Neither may cost a genuine message.
    const std::string header = "\",\"REC READ\",\"+79001112233\",\"\",\"26/12/13,10:00:00+12\"\r\n";
    const std::string injecting = "Hi\r\n+CMGL: 2" + header + "FAKE2\r\n+CMGL: 40" + header + "FAKE40";
    // The injecting message is stored first and so gets index 1.
    ASSERT_EQ(emulated.modem.Receive(injecting), 1u);
    std::multiset<std::string> expected{"Hi\r"};
    // Each genuine message's index equals its serial, 2 to 45, so the fake entries for 2 and 40
    // name indices that hold real messages.
    for (std::uint32_t serial = 2; serial <= 45; ++serial) {
        const std::string text = SmsText(MakeFrame(serial));
        ASSERT_EQ(emulated.modem.Receive(text), serial);
        expected.insert(text + "\r");
    }
    // Up to ten polls, stopping as soon as the emulator holds nothing. Several polls are allowed
    // because one listing need not cover every stored message.
    for (int poll = 0; poll < 10 && !emulated.modem.Stored().empty(); ++poll)
        ASSERT_EQ(modem.ReadAll(), 0) << poll;
    EXPECT_TRUE(emulated.modem.Stored().empty());
    const Strings texts = Texts(modem.messages);
    EXPECT_EQ(std::multiset<std::string>(texts.begin(), texts.end()), expected); // each once, none made up
    // Every delete followed a read of the same index.
    const Strings commands = CommandsAfter(emulated.modem, afterProbe);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind("AT+CMGD=", 0) == 0) {
            ASSERT_GT(i, 0u);
            // substr(8) drops the 8 characters of "AT+CMGD=". So "AT+CMGD=17" must be preceded by
            // "AT+CMGR=17".
            EXPECT_EQ(commands[i - 1], "AT+CMGR=" + commands[i].substr(8));
        }
    }
}

TEST_F(ProbedModem, SendsARussianTextAsOneUcs2MessageAndPutsTheCharacterSetBack)
{
    ASSERT_TRUE(probed);
    const QString text = QStringLiteral("Тревога: Банкомат 1, Сейф открыт, 13-Dec-2026 10:00");
    // A ten-digit number without a leading plus goes out with "+7" in front; a number given with
    // "+" is sent unchanged.
    EXPECT_TRUE(modem.SendTextSms(QStringLiteral("9161234567"), text));
    EXPECT_TRUE(modem.SendTextSms(QStringLiteral("+447700900123"), QStringLiteral("Ёж")));
    ASSERT_EQ(emulated.modem.Sent().size(), 2u);
    const T_SENTSMS first = emulated.modem.Sent()[0];
    EXPECT_TRUE(first.ucs2);
    EXPECT_EQ(first.number, "+79161234567");
    EXPECT_EQ(QString::fromStdString(first.text), text);
    // In UCS2 each character is four hex digits, so the first eight digits of the raw body cover
    // the first two letters.
    EXPECT_EQ(first.raw.substr(0, 8), "04220440"); // "Тр"
    EXPECT_EQ(emulated.modem.Sent()[1].number, "+447700900123");
    EXPECT_EQ(QString::fromStdString(emulated.modem.Sent()[1].text), QStringLiteral("Ёж"));
    const Strings commands = CommandsAfter(emulated.modem, afterProbe);
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(Strings(commands.begin(), commands.begin() + 4),
              (Strings{"AT+CSCS?", "AT+CSMP?", "AT+CSCS=\"UCS2\"", "AT+CSMP=17,167,0,8"}));
    // The address in the send command is hex-encoded in UCS2 as well, which this prefix checks.
    EXPECT_EQ(commands[4].rfind("AT+CMGS=\"002B0037003900310036", 0), 0u) << commands[4];
    // After the send the parameters go back first and the character set last, so the last two
    // commands are checked in that order.
    EXPECT_EQ(commands.back(), "AT+CSCS=\"GSM\"");
    EXPECT_EQ(commands[commands.size() - 2], "AT+CSMP=17,167,0,0");

    // Reports are read in the modem's own characters again.
    emulated.modem.Receive("0102");
    ASSERT_EQ(modem.ReadAll(), 0);
    EXPECT_EQ(Texts(modem.messages), Strings{"0102\r"});

    // Refused without a byte on the line: more than one message, no text, no number.
    const std::string before = emulated.modem.Received();
    EXPECT_FALSE(modem.SendTextSms(QStringLiteral("9161234567"), QString(71, QChar(0x0416))));
    EXPECT_FALSE(modem.SendTextSms(QStringLiteral("9161234567"), QString()));
    EXPECT_FALSE(modem.SendTextSms(QStringLiteral("0161234567"), text));
    EXPECT_FALSE(modem.SendTextSms(QStringLiteral("+7916\"1234567"), text));
    EXPECT_EQ(emulated.modem.Received(), before);
    // Seventy UCS2 characters are accepted where seventy-one were refused, so one message holds at
    // most 70.
    EXPECT_TRUE(modem.SendTextSms(QStringLiteral("9161234567"), QString(70, QChar(0x0416))));
}

TEST_F(ProbedModem, SendsTheAddressCommandThenTheTwelveDigitsAndCtrlZ)
{
    ASSERT_TRUE(probed);
    // Taken before the refusals, so the comparison below covers all five invalid numbers.
    const std::string before = emulated.modem.Received();
    // Refused without a byte on the line.
    for (const QString& phone : {QStringLiteral("0161234567"), QString(), QStringLiteral("91612x4567"),
                                QStringLiteral("916 1234567"), QString(30, QLatin1Char('9'))})
        EXPECT_FALSE(modem.SendSms(phone, kPayload)) << phone.toStdString();
    EXPECT_EQ(emulated.modem.Received(), before);

    ASSERT_TRUE(modem.SendSms(QStringLiteral("9161234567"), kPayload));
    // Six payload bytes become twelve hex digits, closed by Ctrl-Z (0x1A). Unlike the probe's
    // commands, no zero byte follows the CR of the address command.
    EXPECT_EQ(emulated.modem.Received().substr(before.size()), "AT+CMGS=\"+79161234567\"\r01AB00FF7BC0\x1A");
    ASSERT_EQ(emulated.modem.Sent().size(), 1u);
    EXPECT_EQ(emulated.modem.Sent()[0].number, "+79161234567");
    EXPECT_EQ(emulated.modem.Sent()[0].text, "01AB00FF7BC0");
    // The longest number that fits.
    EXPECT_TRUE(modem.SendSms(QString(29, QLatin1Char('9')), kPayload));
    EXPECT_EQ(emulated.modem.Sent().back().number, "+7" + std::string(29, '9'));

    CGsmModem closed(kQuickTimeouts);
    // A modem never probed has no open port, so sending gives false.
    EXPECT_FALSE(closed.SendSms(QStringLiteral("9161234567"), kPayload));
}

TEST(GsmModemSendSms, AnAnswerOtherThanThePromptGivesFalseAndNoBody)
{
    const struct
    {
        const char* name;
        T_MODEMFAULTS faults;
    } cases[] = {
        {"error", ErrorTo("AT+CMGS")},
        {"echo still on", ErrorTo("ATE0")}, // the answer starts with the command's echo
    };
    for (const auto& c : cases) {
        CEmulatedModem emulated(c.faults);
        MapModemPorts({{0, emulated.Path()}});
        CGsmModem modem(kQuickTimeouts);
        ASSERT_TRUE(modem.Probe()) << c.name;
        const std::size_t before = emulated.modem.Received().size();
        EXPECT_FALSE(modem.SendSms(QStringLiteral("9161234567"), kPayload)) << c.name;
        EXPECT_TRUE(emulated.modem.Sent().empty()) << c.name;
        // An escape ends a text the modem might wait for, so polling goes on.
        const std::string command = "AT+CMGS=\"+79161234567\"\r";
        // The escape can arrive after SendSms has returned, so the test waits up to five seconds
        // for more bytes than the command alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return emulated.modem.Received().size() > before + command.size(); }, 5000))
            << c.name;
        const std::string written = emulated.modem.Received().substr(before);
        EXPECT_EQ(written.find("01AB"), std::string::npos) << c.name;
        EXPECT_EQ(written, command + "\x1B") << c.name;
        // A later poll still works and finds an empty listing, which gives 1 as in the listing
        // cases.
        EXPECT_EQ(modem.ReadAll(), 1) << c.name;
    }
}

TEST(GsmModemFailures, APortFailingInAPollThrowsAndTheModemIsClosedAllTheSame)
{
    T_MODEMFAULTS hangUp;
    // The emulator hangs up when the listing command arrives, so the first poll after the probe
    // fails on the line.
    hangUp.hangUpOn = "AT+CMGL";
    CEmulatedModem emulated(hangUp);
    const std::string path = emulated.Path();
    MapModemPorts({{0, path}});
    // Held by a unique_ptr so the test can destroy the modem at a chosen point and count
    // descriptors before and after.
    auto modem = std::make_unique<CGsmModem>(kQuickTimeouts);
    ASSERT_TRUE(modem->Probe());
    emulated.modem.Receive("A");
    EXPECT_EQ(Thrown([&] { modem->ReadAll(); }), static_cast<std::uint32_t>(EIO));
    // A failed poll leaves the port open, so the next poll meets the same failure instead of a
    // closed port.
    EXPECT_TRUE(modem->port().IsOpen());
    EXPECT_EQ(Thrown([&] { modem->ReadAll(); }), static_cast<std::uint32_t>(EIO)); // and again next time
    EXPECT_TRUE(modem->messages.empty());
    EXPECT_EQ(emulated.modem.Stored().size(), 1u); // nothing deleted

    // Discarding and flushing fail on the hung-up line; destroying still closes it.
    EXPECT_EQ(Thrown([&] { modem->port().Purge(CSerialPortTimeout::kPurgeRxClear); }), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(Thrown([&] { modem->port().Flush(); }), static_cast<std::uint32_t>(EIO));
    // OpenDescriptors counts descriptors open on the path; one belongs to the modem and one to the
    // emulator.
    EXPECT_EQ(OpenDescriptors(path), 2); // the modem's, and the emulator's own
    modem.reset();
    EXPECT_EQ(OpenDescriptors(path), 1);
}

TEST(GsmModemFailures, ARecordIsKeptOnceItsDeleteCommandWentOut)
{
    T_MODEMFAULTS hangUp;
    // The hang-up comes on the delete of index 2, after B was read and its delete command was
    // written.
    hangUp.hangUpOn = "AT+CMGD=2";
    CEmulatedModem emulated(hangUp);
    MapModemPorts({{0, emulated.Path()}});
    CGsmModem modem(kQuickTimeouts);
    ASSERT_TRUE(modem.Probe());
    for (const char* text : {"A", "B", "C"})
        emulated.modem.Receive(text);
    EXPECT_EQ(Thrown([&] { modem.ReadAll(); }), static_cast<std::uint32_t>(EIO));
    // B is kept because its delete went out; C was never read. A and B are therefore delivered
    // even though the poll threw.
    EXPECT_EQ(Texts(modem.messages), (Strings{"A\r", "B\r"}));
}

TEST(GsmModemListing, AnEntryLackingASeparatorIsSkippedAndTheNextOneTaken)
{
    // Builds a well-formed entry; with this sender and stamp its header is 62 bytes including its
    // CR LF.
    const auto entry = [](int index, const std::string& body) {
        return "+CMGL: " + std::to_string(index) + ",\"REC READ\",\"+79161234567\",\"\",\"25/12/10,12:00:00+12\"\r\n"
               + body + "\r\n";
    };
    const struct
    {
        const char* name;
        std::string broken;
    } cases[] = {
        {"no comma after the index", "+CMGL: 2\r\nbody\r\n"},
        {"no comma after the status", "+CMGL: 2,\"REC READ\"\r\nbody\r\n"},
        {"no comma after the address", "+CMGL: 2,\"REC READ\",\"+7916\"\r\nbody\r\n"},
        {"no comma after the alpha", "+CMGL: 2,\"REC READ\",\"+7916\",\"\"\r\nbody\r\n"},
        {"no stamp after the last comma", "+CMGL: 2,\"REC READ\",\"+7916\",\"\",\r\nbody\r\n"},
        {"an index that is no number", "+CMGL: x,\"REC READ\",\"+7916\",\"\",\"25/12/10,12:00:00+12\"\r\nbody\r\n"},
        {"no line end in the header", "+CMGL: 2,\"REC READ\",\"+7916\",\"\",\"25/12/10,12:00:00+12\"+CMGL: 9,"},
    };
    for (const auto& c : cases) {
        // The broken entry sits between two good ones, so each case shows that parsing picks up
        // again at entry 3.
        const std::string listing = "\r\n" + entry(1, "one") + c.broken + entry(3, "three") + "\r\nOK\r\n";
        std::vector<T_SMS> records;
        std::vector<unsigned> indices;
        CGsmModem::ParseListing(listing, records, indices);
        EXPECT_EQ(indices, (std::vector<unsigned>{1, 3})) << c.name;
        EXPECT_EQ(Texts(records), (Strings{"one\r", "three\r"})) << c.name;
    }
    // A listing cut in an entry's header or body: the whole entries before it.
    for (const std::string& cut : {entry(1, "one") + "+CMGL: 2,\"REC", entry(1, "one") + entry(2, "two").substr(0, 64)}) {
        std::vector<T_SMS> records;
        std::vector<unsigned> indices;
        CGsmModem::ParseListing(cut, records, indices);
        EXPECT_EQ(indices, std::vector<unsigned>{1});
    }
}

TEST(GsmModemListing, AnyBytesAreParsedWithoutHarm)
{
    // Fragments of entries in random order and length.
    const Strings pieces{"+CMGL: ", "1", "99999", "123456", ",", "\"", "\r\n", "\n", "\r", "REC", "OK\r\n", "x",
                         "ERROR", "+CMS ERROR: ", std::string(1, '\0')};
    // A fixed seed makes every run parse the same 2000 listings, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string listing;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            listing += pieces[random() % pieces.size()];
        std::vector<T_SMS> records;
        std::vector<unsigned> indices;
        CGsmModem::ParseListing(listing, records, indices);
        // The result is not checked; this call only has to return for every input.
        CGsmModem::EndsWithFinalResult(listing);
        ASSERT_EQ(records.size(), indices.size());
        // Each listing holds at most 39 pieces, and no more records than pieces may come out of
        // it.
        ASSERT_LE(records.size(), static_cast<std::size_t>(count));
        for (const T_SMS& sms : records) {
            // Each field must hold a terminating zero within its own array, whatever bytes came
            // in.
            ASSERT_LT(std::strlen(sms.text), sizeof sms.text);
            ASSERT_LT(std::strlen(sms.sender), sizeof sms.sender);
            ASSERT_LT(std::strlen(sms.stamp), sizeof sms.stamp);
        }
    }
}

TEST(GsmModemListing, AnAnswerEndsAtItsFinalResultCodeOnly)
{
    const struct
    {
        std::string answer;
        bool final;
    } cases[] = {
        {"\r\nOK\r\n", true},
        {"OK\r\n", true},
        {"\r\nERROR\r\n", true},
        {"\r\n+CMS ERROR: 321\r\n", true},
        {"\r\n+CME ERROR: 10\r\n", true},
        {std::string("\r\nOK\r\n\0", 7), true},
        {"\r\n+CMGL: 1,\"REC READ\",\"+7\",\"\",\"s\"\r\nA\r\n\r\nOK\r\n", true},
        {"\r\nOK\r", false},
        {"\r\nOK\r\n\r\n+CMTI: \"SM\",3\r\n", false},
        {"\r\n+CMGL: 1,\"REC READ\",\"+7\",\"\",\"s\"\r\nOK\r\nB", false}, // a text's line, then more
        {"\r\nNOK\r\n", false},
        {"\r\n> ", false},
        {"", false},
        {std::string(200, 'K') + "\r\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGsmModem::EndsWithFinalResult(c.answer), c.final) << c.answer;
}
