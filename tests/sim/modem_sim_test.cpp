// The GSM modem emulator: its AT dialogue over a pseudo-terminal, its
// faults, and the ostrel-modem program fed from a file and standard input.
#include "common/serial_device.h"
#include "sim/modem_emulator.h"
#include "sim/modem_emulator_link.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for every polling wait and process start here, so a broken emulator
// fails the test instead of hanging it.
constexpr int kDeadlineMs = 10000;

// The server's side of the line: writes a command, reads the answer until
// the line has been quiet for a while.
class Terminal
{
public:
    // Failures are non-fatal EXPECTs, so a test goes on with a closed device and later fails on
    // the answers. The third timeout field is the one Read replaces with its waitMs; the other
    // fields stay as set here.
    explicit Terminal(const std::string& path)
    {
        EXPECT_TRUE(device_.Open(path));
        T_SERIALLINE line;
        line.baudRate = 115200;
        EXPECT_TRUE(device_.SetLine(line));
        device_.SetTimeouts({50, 0, 2000, 0, 0});
    }
    // Without an answer, the exchange ends after waitMs.
    std::string Exchange(const std::string& command, std::uint32_t waitMs = 2000)
    {
        // Only the success of Write is checked; the byte count it reports is ignored.
        std::size_t n = 0;
        EXPECT_TRUE(device_.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), &n));
        return Read(waitMs);
    }
    std::string Read(std::uint32_t waitMs = 2000)
    {
        // The timeouts are reset on every call, so a short wait given to one Exchange (say 300 ms)
        // does not carry over to a later Read, which goes back to 2000 ms.
        device_.SetTimeouts({50, 0, waitMs, 0, 0});
        std::uint8_t buffer[8192];
        std::size_t n = 0;
        // One Read of at most 8192 bytes; the string is built from the count reported even when
        // Read returns false, so a read that gets nothing gives an empty string.
        device_.Read(buffer, sizeof buffer, &n);
        return std::string(reinterpret_cast<const char*>(buffer), n);
    }
    bool Failed()
    {
        std::uint8_t byte = 0;
        std::size_t n = 0;
        // True only when a one-byte read reports failure, as after the emulator closes its side; a
        // byte that does arrive is consumed and lost.
        return !device_.Read(&byte, 1, &n);
    }

private:
    CSerialDevice device_;
};

// Appends one zero byte after the command, so Z("AT\r") is four bytes long. The expected answers
// never echo that byte, and in the bounded-line test zero bytes alone make no command, so the
// emulator drops it after the CR.
std::string Z(const char* command) { return std::string(command) + '\0'; }

// Fixture for the dialogue tests: the constructor starts the link on a pseudo-terminal, and SetUp
// opens a Terminal on it and leaves the modem with echo off and in text mode.
class ModemSim : public ::testing::Test
{
protected:
    ModemSim() { EXPECT_TRUE(link.StartOnPty()); }

    // Echo off and text mode, as the server leaves the modem.
    void SetUp() override
    {
        terminal = std::make_unique<Terminal>(link.Path());
        // Echo is still on when ATE0 arrives, so its own answer starts with the echoed "ATE0\r";
        // every answer after it has no echo.
        ASSERT_EQ(terminal->Exchange(Z("ATE0\r")), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(terminal->Exchange(Z("AT+CMGF=1\r")), "\r\nOK\r\n");
    }

    CModemEmulator modem;
    // Declared after modem, so modem is constructed before the link that is given it and destroyed
    // after it; terminal, declared last, closes first.
    CModemEmulatorLink link{modem};
    std::unique_ptr<Terminal> terminal;
};

} // namespace

// Echo lasts until ATE0. AT+CMGL is refused before AT+CMGF=1, and a malformed or unknown command
// gets ERROR. Commands() logs every line without its CR, refused ones included, in the order
// received.
TEST(ModemSimDialogue, EchoesUntilAte0AndAnswersTheSetUp)
{
    CModemEmulator modem;
    CModemEmulatorLink link(modem);
    ASSERT_TRUE(link.StartOnPty());
    Terminal terminal(link.Path());
    EXPECT_EQ(terminal.Exchange(Z("AT\r")), "AT\r\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("ATE0\r")), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+CNMI=3,1,0,0\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+CMGL=\"ALL\"\r")), "\r\nERROR\r\n"); // not yet in text mode
    EXPECT_EQ(terminal.Exchange(Z("AT+CMGF=1\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+CNMI=x\r")), "\r\nERROR\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+FOO\r")), "\r\nERROR\r\n");
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT", "ATE0", "AT", "AT+CNMI=3,1,0,0", "AT+CMGL=\"ALL\"",
                                                          "AT+CMGF=1", "AT+CNMI=x", "AT+FOO"}));
}

TEST_F(ModemSim, ListsDeletesAndSends)
{
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGL=\"ALL\"\r")), "\r\nOK\r\n");
    // Receive returns the storage index of the new message, here 1, then 2 for the next.
    EXPECT_EQ(modem.Receive("first", "+79161234567", "25/12/10,12:00:00+12"), 1u);
    EXPECT_EQ(modem.Receive("two\r\nlines", "+79161234568", "25/12/10,12:00:05+12"), 2u);
    const std::string listing = "\r\n+CMGL: 1,\"REC UNREAD\",\"+79161234567\",\"\",\"25/12/10,12:00:00+12\"\r\nfirst\r\n"
                                "+CMGL: 2,\"REC UNREAD\",\"+79161234568\",\"\",\"25/12/10,12:00:05+12\"\r\ntwo\r\nlines\r\n"
                                "\r\nOK\r\n";
    // The listing gives each message a header and then its text; a text holding CRLF is listed as
    // two lines.
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGL=\"ALL\"\r")), listing);
    // Listing with "ALL" marked both messages read, so asking only for unread ones gives a bare
    // OK.
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGL=\"REC UNREAD\"\r")), "\r\nOK\r\n"); // both read now
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGD=1\r")), "\r\nOK\r\n");
    // Deleting an index that is already free gives +CMS ERROR: 321 rather than ERROR.
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGD=1\r")), "\r\n+CMS ERROR: 321\r\n");
    // Index 1 was freed by the delete, so the new message takes 1 although index 2 is still in
    // use.
    EXPECT_EQ(modem.Receive("third"), 1u); // the lowest free index
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGDA=\"DEL ALL\"\r")), "\r\nOK\r\n");
    EXPECT_TRUE(modem.Stored().empty());

    // Written without Z: the prompt "\r\n> " follows the CR, and the text that comes next ends
    // with Ctrl-Z (0x1A) to send it or ESC (0x1B) to drop it.
    EXPECT_EQ(terminal->Exchange("AT+CMGS=\"+79161234567\"\r"), "\r\n> ");
    EXPECT_EQ(terminal->Exchange("01AB00FF7BC0\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange("AT+CMGS=\"+79990000000\"\r"), "\r\n> ");
    // ESC cancels the message, so the modem answers OK without a +CMGS index and records nothing.
    EXPECT_EQ(terminal->Exchange("never sent\x1B"), "\r\nOK\r\n"); // escape: nothing is sent
    ASSERT_EQ(modem.Sent().size(), 1u);
    EXPECT_EQ(modem.Sent()[0].number, "+79161234567");
    EXPECT_EQ(modem.Sent()[0].text, "01AB00FF7BC0");
    // After both CMGS exchanges the modem is back in command mode.
    EXPECT_EQ(terminal->Exchange(Z("AT\r")), "\r\nOK\r\n");
}

TEST_F(ModemSim, FaultsChangeTheAnswers)
{
    modem.Receive("one");
    T_MODEMFAULTS faults;
    faults.errorCommands = {"AT+CNMI"};
    // errorCommands matches by prefix: "AT+CNMI" makes "AT+CNMI=3,1,0,0" fail, while other
    // commands are still answered.
    modem.SetFaults(faults);
    EXPECT_EQ(terminal->Exchange(Z("AT+CNMI=3,1,0,0\r")), "\r\nERROR\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT\r")), "\r\nOK\r\n");

    // Assigning {} drops every earlier fault before the next set is switched on.
    faults = {};
    faults.listingWithoutOk = true;
    faults.zeroBytes = true;
    modem.SetFaults(faults);
    const std::string listing = terminal->Exchange(Z("AT+CMGL=\"ALL\"\r"));
    EXPECT_EQ(listing.find("OK"), std::string::npos);
    // With zeroBytes a zero byte follows each CRLF, as the listing starts with "\r\n\0" and holds
    // "\r\n\0one\r\n\0"; listingWithoutOk leaves out the final OK.
    EXPECT_EQ(listing.substr(0, 3), std::string("\r\n\0", 3));
    EXPECT_NE(listing.find(std::string("\r\n\0one\r\n\0", 9)), std::string::npos);

    // A message arrives right after the listing, with its indication.
    faults = {};
    faults.unsolicited = true;
    faults.arriveAfterList = {"late"};
    modem.SetFaults(faults);
    const std::string second = terminal->Exchange(Z("AT+CMGL=\"ALL\"\r"));
    // The late message is stored after the listing is built, so the listing still ends with the
    // one stored message and OK. With unsolicited set, a +CMTI line for index 2 follows.
    EXPECT_NE(second.find("\r\none\r\n\r\nOK\r\n"), std::string::npos);
    EXPECT_EQ(second.find("late"), std::string::npos);
    EXPECT_NE(second.find("+CMTI: \"SM\",2\r\n"), std::string::npos);
    EXPECT_EQ(modem.Stored().back().text, "late");
    // An indication goes out without a command.
    modem.Receive("more");
    // The unsolicited fault is still set, so a message stored with no command pending is announced
    // at once, and Read picks it up without writing anything.
    EXPECT_EQ(terminal->Read(), "\r\n+CMTI: \"SM\",3\r\n");

    faults = {};
    faults.silent = true;
    modem.SetFaults(faults);
    // The 300 ms wait keeps a test that expects silence short. Even the CMGS prompt is not sent
    // while silent.
    EXPECT_EQ(terminal->Exchange(Z("AT\r"), 300), "");
    EXPECT_EQ(terminal->Exchange("AT+CMGS=\"+79161234567\"\r", 300), "");

    faults = {};
    faults.hangUpOn = "AT+CMGD";
    modem.SetFaults(faults);
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGD=1\r"), 300), "");
    // The link hangs up instead of answering, so the next read fails and the link stops serving.
    // Three messages are still stored, so the delete was not carried out.
    EXPECT_TRUE(terminal->Failed()); // the line hung up
    EXPECT_FALSE(link.Serving());
    EXPECT_EQ(modem.Stored().size(), 3u);
}

TEST_F(ModemSim, AnswersSupervisionReadsOneMessageAndFollowsItsRadio)
{
    ASSERT_EQ(modem.Receive("A1", "+79001112233", "26/12/13,10:00:00+12"), 1u);
    // AT+CMGR answers with the same header fields as a listing entry, without the index, then the
    // text; a free index gives 321 as for CMGD.
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGR=1\r")),
              "\r\n+CMGR: \"REC UNREAD\",\"+79001112233\",\"\",\"26/12/13,10:00:00+12\"\r\nA1\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CMGR=2\r")), "\r\n+CMS ERROR: 321\r\n");
    // Each row sets one radio state and gives the expected CSQ, CREG and CPIN answers. A null cpin
    // means CPIN? gets +CME ERROR: 10, and a non-null cmgl is the expected listing answer while
    // the SIM is not ready.
    const struct
    {
        int rssi;
        T_MODEMRADIO::Network network;
        T_MODEMRADIO::Sim sim;
        const char* csq;
        const char* creg;
        const char* cpin;
        const char* cmgl;
    } cases[] = {
        {20, T_MODEMRADIO::Home, T_MODEMRADIO::SimReady, "+CSQ: 20,99", "+CREG: 0,1", "+CPIN: READY", nullptr},
        {31, T_MODEMRADIO::Roaming, T_MODEMRADIO::SimReady, "+CSQ: 31,99", "+CREG: 0,5", "+CPIN: READY", nullptr},
        {3, T_MODEMRADIO::Searching, T_MODEMRADIO::SimReady, "+CSQ: 3,99", "+CREG: 0,2", "+CPIN: READY", nullptr},
        {99, T_MODEMRADIO::Refused, T_MODEMRADIO::SimReady, "+CSQ: 99,99", "+CREG: 0,3", "+CPIN: READY", nullptr},
        {12, T_MODEMRADIO::Home, T_MODEMRADIO::SimPin, "+CSQ: 12,99", "+CREG: 0,0", "+CPIN: SIM PIN",
         "\r\n+CMS ERROR: 311\r\n"},
        {12, T_MODEMRADIO::Home, T_MODEMRADIO::SimAbsent, "+CSQ: 12,99", "+CREG: 0,0", nullptr,
         "\r\n+CMS ERROR: 310\r\n"},
    };
    for (const auto& c : cases) {
        T_MODEMRADIO radio;
        radio.rssi = c.rssi;
        radio.network = c.network;
        radio.sim = c.sim;
        modem.SetRadio(radio);
        // The second CSQ field is 99 in every row; an rssi of 99 passes through unchanged.
        EXPECT_EQ(terminal->Exchange(Z("AT+CSQ\r")), std::string("\r\n") + c.csq + "\r\n\r\nOK\r\n");
        EXPECT_EQ(terminal->Exchange(Z("AT+CREG?\r")), std::string("\r\n") + c.creg + "\r\n\r\nOK\r\n");
        EXPECT_EQ(terminal->Exchange(Z("AT+CPIN?\r")),
                  c.cpin ? std::string("\r\n") + c.cpin + "\r\n\r\nOK\r\n" : std::string("\r\n+CME ERROR: 10\r\n"));
        if (c.cmgl) {
            // Only rows whose SIM is not ready check the listing: a SIM awaiting its PIN gives
            // +CMS ERROR: 311 and an absent SIM gives 310. In both rows CREG reports 0,0 although
            // the network is set to home.
            EXPECT_EQ(terminal->Exchange(Z("AT+CMGL=\"ALL\"\r")), c.cmgl);
        }
    }
    // The radio off: no signal, no network, until it is on again.
    modem.SetRadio({});
    // SetRadio({}) restores the default radio, which CREG shows as 0,1 once CFUN=1 has switched
    // the radio back on.
    EXPECT_EQ(terminal->Exchange(Z("AT+CFUN=0\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CSQ\r")), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CREG?\r")), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CFUN=1\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CREG?\r")), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    // The one CFUN=0 and CFUN=1 pair is counted as a single reset.
    EXPECT_EQ(modem.RadioResets(), 1);
}

TEST_F(ModemSim, RecordsTheTextOfAUcs2MessageDecoded)
{
    // The defaults: GSM character set and text parameters 17,167,0,0; a set the modem does not
    // know is refused.
    EXPECT_EQ(terminal->Exchange(Z("AT+CSCS?\r")), "\r\n+CSCS: \"GSM\"\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CSMP?\r")), "\r\n+CSMP: 17,167,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CSCS=\"KOI8\"\r")), "\r\nERROR\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CSCS=\"UCS2\"\r")), "\r\nOK\r\n");
    EXPECT_EQ(terminal->Exchange(Z("AT+CSMP=17,167,0,8\r")), "\r\nOK\r\n");
    // "+79161234567", then "Тест ё!" and a character beyond the first plane.
    EXPECT_EQ(terminal->Exchange("AT+CMGS=\"002B00370039003100360031003200330034003500360037\"\r"), "\r\n> ");
    EXPECT_EQ(terminal->Exchange("0422043504410442002004510021D83DDE00\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    ASSERT_EQ(modem.Sent().size(), 1u);
    EXPECT_TRUE(modem.Sent()[0].ucs2);
    EXPECT_EQ(modem.Sent()[0].number, "+79161234567");
    // The text is decoded from hex to UTF-8, a surrogate pair included, while raw keeps the hex
    // exactly as typed.
    EXPECT_EQ(modem.Sent()[0].text, "Тест ё!\xF0\x9F\x98\x80");
    EXPECT_EQ(modem.Sent()[0].raw, "0422043504410442002004510021D83DDE00");
    // Not UCS2: refused, nothing recorded.
    EXPECT_EQ(terminal->Exchange("AT+CMGS=\"002B0037\"\r"), "\r\n> ");
    // A body that is not valid UCS2 hex is refused with +CMS ERROR: 304 after the prompt, and
    // nothing is added to Sent().
    EXPECT_EQ(terminal->Exchange("04Z\x1A"), "\r\n+CMS ERROR: 304\r\n");
    EXPECT_EQ(modem.Sent().size(), 1u);
    // Texts are listed in the character set chosen.
    modem.Receive("A1");
    // With UCS2 chosen, a stored text is listed as hex, four digits per character: the two
    // characters of "A1" become eight digits.
    EXPECT_NE(terminal->Exchange(Z("AT+CMGL=\"ALL\"\r")).find("\r\n00410031\r\n"), std::string::npos);
    EXPECT_EQ(terminal->Exchange(Z("AT+CSCS=\"GSM\"\r")), "\r\nOK\r\n");
    EXPECT_NE(terminal->Exchange(Z("AT+CMGL=\"ALL\"\r")).find("\r\nA1\r\n"), std::string::npos);
}

// Feed passes bytes to the emulator directly, without a link, and returns the answer. A 20002-byte
// line must not grow the answer or the logs without bound.
TEST(ModemSimDialogue, AnyBytesKeepTheLineBounded)
{
    CModemEmulator modem;
    std::string noise = "AT" + std::string(20000, 'A');
    noise += "\rAT\r";
    noise += std::string(3000, '\0');
    const auto answer = modem.Feed(noise);
    EXPECT_LT(answer.bytes.size(), noise.size() + 64);
    // Only the long line and the AT after it count as commands; the 3000 zero bytes add none.
    EXPECT_EQ(modem.Commands().size(), 2u);
    // The overlong command is logged cut to at most kMaxCommand characters.
    EXPECT_LE(modem.Commands()[0].size(), CModemEmulator::kMaxCommand);
    EXPECT_EQ(modem.Commands()[1], "AT");
    EXPECT_LE(modem.Received().size(), CModemEmulator::kMaxReceived);

    std::string many;
    for (std::size_t i = 0; i < CModemEmulator::kMaxCommands + 10; ++i)
        many += "ATE1\r";
    modem.Feed(many);
    // Ten commands more than kMaxCommands still leave the log within that limit.
    EXPECT_LE(modem.Commands().size(), CModemEmulator::kMaxCommands);
    EXPECT_EQ(modem.Commands().back(), "ATE1");
}

// Whether the exclusive mark of the tty at path is set: root passes the mark
// and reads it; any other user is refused with EBUSY while it is set.
bool MarkedExclusive(const std::string& path)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps open from waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    // Reached when the open succeeds, as for root or with no mark set; TIOCGEXCL then reports the
    // flag itself.
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    return exclusive != 0;
}

// A server that marks the port exclusive and ends without lifting the mark,
// as a killed one does, leaves the modem free for the next server.
TEST(ModemSimDialogue, TheExclusiveMarkOfAServerEndsWithIt)
{
    CModemEmulator modem;
    CModemEmulatorLink link(modem);
    ASSERT_TRUE(link.StartOnPty());
    const std::string path = link.Path();
    // The mark starts unset, so a later true can only come from the server's TIOCEXCL.
    EXPECT_FALSE(MarkedExclusive(path));
    const int server = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(server, 0) << std::strerror(errno);
    ASSERT_EQ(::ioctl(server, TIOCEXCL), 0);
    // Waits until the link sees this one opener before the mark is read back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.PtyOpeners() == 1; }, kDeadlineMs));
    int exclusive = 0;
    ASSERT_EQ(::ioctl(server, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(server);
    // The mark is polled because it is cleared after the last opener closes, not at the close
    // itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !MarkedExclusive(path); }, kDeadlineMs));
    // The link must see no openers before a new Terminal opens, so that the next server gets a
    // fresh dialogue with echo on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.PtyOpeners() == 0; }, kDeadlineMs));
    // The next server is answered.
    Terminal next(path);
    EXPECT_EQ(next.Exchange(Z("AT\r")), "AT\r\r\nOK\r\n");
}

// The program.
class ModemProgram : public ::testing::Test
{
protected:
    ~ModemProgram() override
    {
        // A program still running after a failed test is killed and reaped, so it does not outlive
        // the test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Starts the program and returns the path it printed.
    std::string Start(const QStringList& arguments)
    {
        // MODEM_SIM is the path of the program, supplied at build time.
        process.start(QStringLiteral(MODEM_SIM), arguments);
        EXPECT_TRUE(process.waitForStarted(kDeadlineMs));
        // The first full line the program prints is the path of its pseudo-terminal; trimmed drops
        // the newline.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.canReadLine(); }, kDeadlineMs));
        return process.readLine().trimmed().toStdString();
    }

    // Waits for a line of standard output that starts with `start`.
    bool WaitForLine(const QByteArray& start)
    {
        // Every line read is added to output, including those before the match, so tests can check
        // earlier lines with output.contains afterwards. Lines after the match stay unread until
        // the next call.
        return QTest::qWaitFor([&] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                output << QString::fromUtf8(line.trimmed());
                if (line.startsWith(start))
                    return true;
            }
            return false;
        }, kDeadlineMs);
    }

    QProcess process;
    QStringList output;
};

// The same QProcess is started again for each bad case once the previous run has finished.
TEST_F(ModemProgram, HelpNamesTheOptionsAndBadOnesAreRefused)
{
    process.start(QStringLiteral(MODEM_SIM), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(kDeadlineMs));
    EXPECT_EQ(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* option : {"--device", "--link", "--messages", "--sent", "--silent", "--error", "--no-ok", "--cmti",
                               "--zero-bytes", "--arrive-after-list", "--hang-up-on", ":sms", ":fault", ":signal",
                               ":network", ":sim", ":vanish"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    // A zero capacity, --error without its argument and an unknown option each make the program
    // exit with code 2.
    for (const QStringList& bad : {QStringList{QStringLiteral("--capacity"), QStringLiteral("0")},
                                   QStringList{QStringLiteral("--error")}, QStringList{QStringLiteral("--bogus")}}) {
        process.start(QStringLiteral(MODEM_SIM), bad);
        ASSERT_TRUE(process.waitForFinished(kDeadlineMs));
        EXPECT_EQ(process.exitCode(), 2) << bad.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(ModemProgram, StoresWhatItIsFedRecordsWhatItSendsAndStopsOnSigterm)
{
    const QString folder = MakeTempFolder();
    const QString linkPath = folder + QStringLiteral("/modem");
    const QString sentPath = folder + QStringLiteral("/sent.txt");
    const QString messagesPath = folder + QStringLiteral("/inbox.txt");
    QFile messages(messagesPath);
    ASSERT_TRUE(messages.open(QIODevice::WriteOnly));
    // Two messages: a plain line, then an empty line that stores nothing, then an :sms line with
    // its own number. The backslash sequences are written literally and later listed as a real
    // CRLF.
    messages.write("from the file\r\n\n:sms +79161234567 second\\r\\nline\n");
    messages.close();

    const std::string path = Start({QStringLiteral("--link"), linkPath, QStringLiteral("--sent"), sentPath,
                                    QStringLiteral("--messages"), messagesPath, QStringLiteral("--sender"),
                                    QStringLiteral("+79990001122")});
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // --link makes linkPath a symbolic link to the pseudo-terminal path that was printed.
    EXPECT_EQ(QFileInfo(linkPath).symLinkTarget(), QString::fromStdString(path));

    // A plain line on standard input is stored as message 3 from the --sender number. The fault
    // makes the next listing followed by a new message, which is message 4.
    process.write("0100ABCD\n:fault arrive-after-list late\n");
    // "stored 3" is the last of the three, so the earlier lines are already in output when it is
    // matched.
    ASSERT_TRUE(WaitForLine("stored 3"));
    EXPECT_TRUE(output.contains(QStringLiteral("stored 1 +79990001122 from the file")));
    EXPECT_TRUE(output.contains(QStringLiteral("stored 2 +79161234567 second\\r\\nline")));
    EXPECT_TRUE(output.contains(QStringLiteral("stored 3 +79990001122 0100ABCD")));

    Terminal terminal(linkPath.toStdString());
    ASSERT_EQ(terminal.Exchange(Z("ATE0\r")), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(terminal.Exchange(Z("AT+CMGF=1\r")), "\r\nOK\r\n");
    const std::string listing = terminal.Exchange(Z("AT+CMGL=\"ALL\"\r"));
    EXPECT_NE(listing.find("\"+79161234567\",\"\",\""), std::string::npos);
    EXPECT_NE(listing.find("\r\nsecond\r\nline\r\n"), std::string::npos);
    EXPECT_NE(listing.find("\r\n0100ABCD\r\n\r\nOK\r\n"), std::string::npos);
    // The message that arrives after the listing is reported as stored 4.
    ASSERT_TRUE(WaitForLine("stored 4"));
    EXPECT_EQ(terminal.Exchange(Z("AT+CMGD=2\r")), "\r\nOK\r\n");
    ASSERT_TRUE(WaitForLine("deleted 2"));
    EXPECT_EQ(terminal.Exchange("AT+CMGS=\"+79161234567\"\r"), "\r\n> ");
    EXPECT_EQ(terminal.Exchange("01AB00FF7BC0\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    ASSERT_TRUE(WaitForLine("sent +79161234567 01AB00FF7BC0"));
    QFile sent(sentPath);
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    // The --sent file gets one line per message sent, the number and then the text.
    EXPECT_EQ(sent.readAll(), QByteArray("+79161234567 01AB00FF7BC0\n"));

    // A fault switched on from standard input.
    process.write(":fault error AT+CMGL\n:clear\n");
    // Standard input is read in the background, so the listing is polled until it turns into
    // ERROR.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.Exchange(Z("AT+CMGL=\"ALL\"\r")) == "\r\nERROR\r\n"; },
                                kDeadlineMs));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(kDeadlineMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // exists follows the link and isSymLink checks the link itself, so together they show that the
    // link was removed, not just left dangling.
    EXPECT_FALSE(QFileInfo::exists(linkPath));
    EXPECT_FALSE(QFileInfo(linkPath).isSymLink());
}

TEST_F(ModemProgram, SwitchesItsRadioAndVanishesAndComesBackOnItsLink)
{
    const QString linkPath = MakeTempFolder() + QStringLiteral("/modem");
    ASSERT_EQ(Start({QStringLiteral("--link"), linkPath}).rfind("/dev/pts/", 0), 0u);
    {
        Terminal terminal(linkPath.toStdString());
        ASSERT_EQ(terminal.Exchange(Z("ATE0\r")), "ATE0\r\r\nOK\r\n");
        // Three valid changes each followed by a value out of range. The answers below show that
        // the values out of range are ignored and the earlier ones kept.
        process.write(":signal 7\n:network roaming\n:sim pin\n:signal 40\n:network moon\n:sim lost\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.Exchange(Z("AT+CPIN?\r")) == "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"; },
                                    kDeadlineMs));
        // Signal 7 is still in force, so the later 40 was refused.
        EXPECT_EQ(terminal.Exchange(Z("AT+CSQ\r")), "\r\n+CSQ: 7,99\r\n\r\nOK\r\n");
        process.write(":sim ready\n");
        // With the SIM ready again, CREG reports roaming as 0,5, the network set before "moon" was
        // refused.
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.Exchange(Z("AT+CREG?\r")) == "\r\n+CREG: 0,5\r\n\r\nOK\r\n"; },
                                    kDeadlineMs));
        process.write(":vanish 1\n");
        // On :vanish the program prints "vanished", hangs up the line and removes its link.
        ASSERT_TRUE(WaitForLine("vanished"));
        EXPECT_TRUE(terminal.Failed()); // the line hung up
        EXPECT_FALSE(QFileInfo::exists(linkPath));
    }
    // The terminal was closed when its block ended; the program then prints "back" with its new
    // pseudo-terminal path and makes the link again.
    ASSERT_TRUE(WaitForLine("back /dev/pts/"));
    EXPECT_TRUE(QFileInfo::exists(linkPath));
    // As just switched on: echo again.
    Terminal terminal(linkPath.toStdString());
    EXPECT_EQ(terminal.Exchange(Z("AT\r")), "AT\r\r\nOK\r\n");
    QByteArray complaints;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        complaints += process.readAllStandardError();
        // Each refused value is reported on standard error as a line naming its command followed
        // by "takes".
        return complaints.contains(":sim takes");
    }, kDeadlineMs));
    EXPECT_TRUE(complaints.contains(":signal takes"));
    EXPECT_TRUE(complaints.contains(":network takes"));
}

TEST_F(ModemProgram, FaultsCanBeGivenOnTheCommandLine)
{
    // --error may be repeated and matches without regard to case, as lowercase "at+cmgs" refuses
    // AT+CMGS.
    const std::string path = Start({QStringLiteral("--error"), QStringLiteral("AT+CNMI"), QStringLiteral("--error"),
                                    QStringLiteral("at+cmgs"), QStringLiteral("--no-ok")});
    Terminal terminal(path);
    ASSERT_EQ(terminal.Exchange(Z("ATE0\r")), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+CNMI=3,1,0,0\r")), "\r\nERROR\r\n");
    EXPECT_EQ(terminal.Exchange(Z("AT+CMGF=1\r")), "\r\nOK\r\n");
    // The refused AT+CMGS gets ERROR at once, with no prompt.
    EXPECT_EQ(terminal.Exchange("AT+CMGS=\"+79161234567\"\r"), "\r\nERROR\r\n");
    // With --no-ok, an empty listing is only the leading CRLF.
    EXPECT_EQ(terminal.Exchange(Z("AT+CMGL=\"ALL\"\r")), "\r\n");
}

TEST_F(ModemProgram, StoresTheReportTextsTheControllerEmulatorPrints)
{
    QProcess controller;
    // GPRS_SIM is the controller emulator's path, supplied at build time; with these options it
    // prints two report texts, one per line.
    controller.start(QStringLiteral(GPRS_SIM), {QStringLiteral("--sms"), QStringLiteral("--serial"),
                                                QStringLiteral("777"), QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_TRUE(controller.waitForFinished(kDeadlineMs));
    const QByteArray texts = controller.readAllStandardOutput();
    const QList<QByteArray> lines = texts.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    ASSERT_EQ(lines[0].size(), 128);

    Start({});
    process.write(texts);
    ASSERT_TRUE(WaitForLine("stored 2"));
    // A line without a colon command is stored as it stands, from the default sender shown in the
    // expected output.
    EXPECT_TRUE(output.contains(QStringLiteral("stored 1 +79000000000 ") + QString::fromLatin1(lines[0])));
    EXPECT_TRUE(output.contains(QStringLiteral("stored 2 +79000000000 ") + QString::fromLatin1(lines[1])));
}
