// CSerialPortTimeout and CSerialException on pseudo-terminals whose other
// end the test holds.
#include "common/settings_store.h"
#include "server/modem/serial_exception.h"
#include "server/modem/serial_port_timeout.h"
#include "tests/server/modem_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since start on the steady clock, so wall-clock changes cannot skew the timing
// checks.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pseudo-terminal whose master side the test holds.
class Pty
{
public:
    // Opens a pseudo-terminal pair and keeps only the master; path_ stays empty if openpty fails.
    Pty()
    {
        char name[256] = {};
        termios raw{};
        // cfmakeraw turns off echo, line editing and newline translation, so bytes pass between
        // the two ends unchanged, as the exact-byte checks need.
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) == 0)
            path_ = name;
        ::close(slave_); // only the port under test holds the slave side
    }
    ~Pty() { CloseMaster(); }
    QString Path() const { return QString::fromStdString(path_); }
    const std::string& StdPath() const { return path_; }
    // Closing the master is how a test hangs up the device under the port; resetting master_ to -1
    // keeps the destructor from closing it again.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    void Send(const std::string& bytes) const
    {
        // A short write fails the test at once, so later checks always see the whole string on the
        // port's side.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port sent within the deadline, up to count bytes.
    std::string Receive(std::size_t count, int deadlineMs = 2000) const
    {
        // Polls in 20 ms slices until count bytes are in or the deadline passes; each read asks
        // only for what is still missing, so no more than count bytes are taken, and a read of
        // zero or an error ends the loop with what was gathered.
        std::string bytes;
        const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    // -1 marks a closed descriptor, as CloseMaster tests.
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The error code the call threw, 0 when it threw nothing.
std::uint32_t Thrown(const std::function<void()>& call)
{
    // Only CSerialException is caught and its code returned; any other exception leaves through
    // the test.
    try {
        call();
    } catch (const CSerialException& failure) {
        return failure.errorCode;
    }
    return 0;
}

// Writes COMnumber = path into the ports section of the server's settings, the mapping through
// which names such as "COM3" are opened below.
void MapPort(int number, const QString& path)
{
    CSettingsStore(QString::fromUtf16(Settings::kServerProgram))
        .WriteString(QString::fromUtf16(Settings::kPortsSection), QStringLiteral("COM%1").arg(number), path);
}

} // namespace

TEST(SerialPortTimeout, APortThatDoesNotExistFailsWithFileNotFoundAndStaysClosed)
{
    // COM0 maps to an empty path and COM5 to a missing one; with a missing plain path, the
    // unmapped LPT1 and an empty name, all five names must fail with ENOENT.
    MapPort(0, QString());
    MapPort(5, QStringLiteral("/nonexistent/ttyUSB5"));
    for (const QString& name : {QStringLiteral("/nonexistent/ttyS9"), QStringLiteral("COM0"), QStringLiteral("COM5"),
                               QStringLiteral("LPT1"), QString()}) {
        CSerialPortTimeout port;
        // A fresh port per name, so a failed Open is seen to leave it closed, and CanOpen agrees.
        EXPECT_EQ(Thrown([&] { port.Open(name); }), static_cast<std::uint32_t>(ENOENT)) << name.toStdString();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(CSerialPortTimeout::CanOpen(name));
    }
}

TEST(SerialPortTimeout, OpensMappedNamesExclusivelyAndReleasesThePreviousDevice)
{
    Pty first, second;
    MapPort(3, first.Path());
    CSerialPortTimeout port;
    ASSERT_EQ(Thrown([&] { port.Open(QStringLiteral("COM3")); }), 0u);
    EXPECT_TRUE(port.IsOpen());
    // OpenDescriptors counts this process's descriptors on the device path; one means the port
    // holds exactly one.
    EXPECT_EQ(OpenDescriptors(first.StdPath()), 1);
    // Nobody else gets the device while the port holds it.
    CSerialPortTimeout other;
    // A second port opening the same device, by its path this time, gets EBUSY: the first port's
    // hold is exclusive.
    EXPECT_EQ(Thrown([&] { other.Open(first.Path()); }), static_cast<std::uint32_t>(EBUSY));
    EXPECT_FALSE(CSerialPortTimeout::CanOpen(QStringLiteral("COM3")));

    // Opening another device closes the first one before.
    ASSERT_EQ(Thrown([&] { port.Open(second.Path()); }), 0u);
    // Once the port opens the second device, the first has no descriptor left: Open released it.
    EXPECT_EQ(OpenDescriptors(first.StdPath()), 0);
    EXPECT_EQ(OpenDescriptors(second.StdPath()), 1);
    // CanOpen succeeds on the freed device and, as the next check shows, keeps nothing open
    // afterwards.
    EXPECT_TRUE(CSerialPortTimeout::CanOpen(first.Path()));
    EXPECT_EQ(OpenDescriptors(first.StdPath()), 0); // CanOpen leaves nothing open

    port.Close();
    port.Close(); // harmless
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(OpenDescriptors(second.StdPath()), 0);
    {
        // Opened in a scope and never closed, so the count dropping to zero after the scope is the
        // destructor's doing.
        CSerialPortTimeout held;
        held.Open(second.Path());
        EXPECT_EQ(OpenDescriptors(second.StdPath()), 1);
    }
    EXPECT_EQ(OpenDescriptors(second.StdPath()), 0); // the destructor closed it
}

TEST(SerialPortTimeout, EveryOperationOnAClosedPortFailsAndCloseNeverDoes)
{
    CSerialPortTimeout port;
    char buffer[8] = {};
    // Every operation that needs a device, tried on a port never opened; each must fail with
    // EBADF, and the name tags a failure.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"GetTimeouts", [&] { port.GetTimeouts(); }},
        {"SetTimeouts", [&] { port.SetTimeouts(kQuickTimeouts); }},
        {"Purge", [&] { port.Purge(CSerialPortTimeout::kPurgeRxClear); }},
        {"Flush", [&] { port.Flush(); }},
        {"GetMask", [&] { port.GetMask(); }},
        {"SetMask", [&] { port.SetMask(CSerialPortTimeout::kEventTxEmpty); }},
        {"WaitEvent", [&] { port.WaitEvent(); }},
        {"Read", [&] { port.Read(buffer, sizeof buffer); }},
        {"Write", [&] { port.Write(buffer, sizeof buffer); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(Thrown(operation), static_cast<std::uint32_t>(EBADF)) << name;
    // Close on a closed port throws nothing.
    EXPECT_EQ(Thrown([&] { port.Close(); }), 0u);
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortTimeout, RequestsTheDeviceCannotMeetFailWithInvalidArgument)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    // A freshly opened port asks for no events.
    EXPECT_EQ(port.GetMask(), 0u);
    EXPECT_EQ(Thrown([&] { port.WaitEvent(); }), static_cast<std::uint32_t>(EINVAL)); // no event asked for
    // 0x0001 is refused both as a mask and as a purge request, with EINVAL.
    EXPECT_EQ(Thrown([&] { port.SetMask(0x0001); }), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(Thrown([&] { port.Purge(0x0001); }), static_cast<std::uint32_t>(EINVAL));
    EXPECT_TRUE(port.IsOpen()); // a failure leaves the port as it was
}

TEST(SerialPortTimeout, ReadsEndOnTheCountTheIntervalOrTheTotalTime)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    // In the reads below the first value is the gap allowed between bytes, the second a per-byte
    // multiplier and the third a constant for the whole read, in milliseconds: asking for 50 bytes
    // gives 2 x 50 + 100 = 200 ms.
    port.SetTimeouts({60, 2, 100, 0, 0});
    // GetTimeouts gives back the five values as they were set.
    EXPECT_EQ(port.GetTimeouts(), (T_SERIALTIMEOUTS{60, 2, 100, 0, 0}));
    char buffer[64] = {};

    // Nothing arrives: no failure, nothing read, after 2 x 50 + 100 ms.
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 50), 0u);
    EXPECT_GE(MsSince(start), 195);

    // The count arrives: the read ends with it.
    pty.Send("0123456789");
    // Ten bytes asked for and ten waiting: the count is met and the read returns without a
    // timeout.
    EXPECT_EQ(port.Read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    // Fewer bytes than asked: the interval after the last one ends the read.
    port.SetTimeouts({60, 0, 5000, 0, 0});
    pty.Send("abc");
    start = Clock::now();
    // No multiplier and a 5000 ms total: the 60 ms gap after the third byte ends the read, well
    // inside the 2000 ms bound.
    EXPECT_EQ(port.Read(buffer, 50), 3u);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(SerialPortTimeout, AReadEndsAsSoonAsWhatArrivedIsAWholeAnswer)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    // An interval of 10 s: only the answer being whole can end these reads early.
    port.SetTimeouts({10000, 0, 20000, 0, 0});
    char buffer[64] = {};
    std::vector<std::string> seen;
    // Called with all bytes received so far, each time; returning true ends the read at once.
    const CSerialPortTimeout::Complete whole = [&](std::string_view received) {
        seen.emplace_back(received);
        return received.size() >= 4 && received.substr(received.size() - 4) == "OK\r\n";
    };
    pty.Send("\r\nOK\r\n");
    const auto start = Clock::now();
    // "\r\nOK\r\n" is six bytes; the read stops with them though the buffer has room for 64 and
    // the gap allowed is 10 s.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, whole), 6u);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(std::string(buffer, 6), "\r\nOK\r\n");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "\r\nOK\r\n"); // all that arrived so far, each time

    // The count still ends a read whose answer is not whole.
    pty.Send("0123456789");
    // The digits never end in "OK\r\n", so only reaching the asked count of ten ends this read.
    EXPECT_EQ(port.Read(buffer, 10, whole), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST(SerialPortTimeout, WritesWaitForTheTransmitterAndPurgesDiscard)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    port.SetTimeouts({50, 0, 200, 0, 0});
    // With only the transmitter-empty event asked for, WaitEvent below returns once the written
    // bytes have left.
    port.SetMask(CSerialPortTimeout::kEventTxEmpty);
    EXPECT_EQ(port.GetMask(), CSerialPortTimeout::kEventTxEmpty);
    // An explicit length of 4 keeps the trailing NUL in the command; the literal alone would stop
    // at it.
    const std::string command("AT\r\0", 4);
    EXPECT_EQ(port.Write(command.data(), command.size()), 4u);
    EXPECT_EQ(port.WaitEvent(), CSerialPortTimeout::kEventTxEmpty);
    port.Flush();
    // The master sees exactly the four bytes, NUL included.
    EXPECT_EQ(pty.Receive(4), command);

    // What waits in the receive buffer is discarded: the bytes of one write
    // arrive together, so once two are read the other three wait.
    pty.Send("stale");
    char buffer[16];
    // Two of the five bytes are read; the other three stay in the port's receive buffer.
    ASSERT_EQ(port.Read(buffer, 2), 2u);
    // Pending reads are aborted, then both buffers cleared; the read after it returns 0 when its
    // 50 ms gap and 200 ms total pass, since the three waiting bytes are gone.
    port.Purge(CSerialPortTimeout::kPurgeAbortReads);
    port.Purge(CSerialPortTimeout::kPurgeTxClear | CSerialPortTimeout::kPurgeRxClear);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
}

TEST(SerialPortTimeout, AHungUpDeviceFailsReadsAndWritesWithItsCode)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    port.SetTimeouts({50, 0, 2000, 0, 0});
    // With the master closed the slave side reports a hang-up, which reads and writes turn into
    // EIO.
    pty.CloseMaster();
    char buffer[16] = {};
    EXPECT_EQ(Thrown([&] { port.Read(buffer, sizeof buffer); }), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(Thrown([&] { port.Write(buffer, sizeof buffer); }), static_cast<std::uint32_t>(EIO));
    EXPECT_TRUE(port.IsOpen()); // open until closed
    port.Close();
    EXPECT_EQ(OpenDescriptors(pty.StdPath()), 0);
}

TEST(SerialPortTimeout, InterruptEndsAPendingReadAndEveryLaterTransfer)
{
    Pty pty;
    CSerialPortTimeout port;
    port.Open(pty.Path());
    // A read of 4095 bytes may take 3 x 4095 + 10 = 12295 ms, about 12.3 s, so only Interrupt can
    // end it within the 5 s allowed below.
    port.SetTimeouts({590, 3, 10, 0, 0});
    auto reading = std::async(std::launch::async, [&] {
        char buffer[4095];
        return Thrown([&] { port.Read(buffer, sizeof buffer); }); // 12.3 s unless interrupted
    });
    // Still running after 100 ms, so the read is really waiting when Interrupt is called.
    ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = Clock::now();
    port.Interrupt();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get(), static_cast<std::uint32_t>(ECANCELED));
    EXPECT_LT(MsSince(start), 5000);
    // The interrupted state stays set after the read has ended.
    EXPECT_TRUE(port.IsInterrupted());

    char byte = 'x';
    // Later transfers fail with ECANCELED without reaching the device, so the master receives
    // nothing in 100 ms.
    EXPECT_EQ(Thrown([&] { port.Write(&byte, 1); }), static_cast<std::uint32_t>(ECANCELED));
    EXPECT_EQ(Thrown([&] { port.Read(&byte, 1); }), static_cast<std::uint32_t>(ECANCELED));
    EXPECT_EQ(pty.Receive(1, 100), std::string()); // nothing went out
    // Purging, flushing and closing still work.
    EXPECT_EQ(Thrown([&] { port.Purge(CSerialPortTimeout::kPurgeRxClear); }), 0u);
    EXPECT_EQ(Thrown([&] { port.Flush(); }), 0u);
    port.Close();
    EXPECT_EQ(OpenDescriptors(pty.StdPath()), 0);
}

TEST(SerialException, ThrowingWithZeroTakesTheLastSystemError)
{
    errno = ENOENT;
    // A code of zero takes errno, here ENOENT.
    EXPECT_EQ(Thrown([] { ThrowSerialException(0); }), static_cast<std::uint32_t>(ENOENT));
    errno = ENOENT;
    // A non-zero code is kept even when errno holds another.
    EXPECT_EQ(Thrown([] { ThrowSerialException(EACCES); }), static_cast<std::uint32_t>(EACCES));
}

TEST(SerialException, ItsTextIsTheSystemsTextForItsCode)
{
    for (const int code : {ENOENT, EACCES, EIO, EBUSY}) {
        const CSerialException failure(static_cast<std::uint32_t>(code));
        // Text, what() and GetErrorMessage all give strerror's text, read in the local 8-bit
        // encoding.
        const QString expected = QString::fromLocal8Bit(std::strerror(code));
        EXPECT_EQ(failure.Text(), expected);
        EXPECT_EQ(QString::fromLocal8Bit(failure.what()), expected);

        char16_t buffer[64];
        unsigned helpContext = 99;
        // With room enough it returns true, writes the whole text and sets the help context from
        // 99 to 0.
        ASSERT_TRUE(failure.GetErrorMessage(buffer, 64, &helpContext));
        EXPECT_EQ(helpContext, 0u);
        EXPECT_EQ(QString::fromUtf16(buffer), expected);
        // Cut to the capacity less one character.
        ASSERT_TRUE(failure.GetErrorMessage(buffer, 5));
        // A capacity of 5 leaves four characters and the closing NUL.
        EXPECT_EQ(QString::fromUtf16(buffer), expected.left(4));
    }
    // A code the system has no text for.
    const CSerialException unknown(100000);
    // Filled with 'x' and 'y' so that emptying the buffer is visible.
    char16_t buffer[16] = {u'x', u'y'};
    unsigned helpContext = 99;
    // For a code with no system text it returns false, yet still writes an empty string and zeroes
    // the help context.
    EXPECT_FALSE(unknown.GetErrorMessage(buffer, 16, &helpContext));
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(helpContext, 0u);
    EXPECT_TRUE(unknown.Text().isEmpty());
    EXPECT_FALSE(unknown.Message().isEmpty()); // what the operator is shown instead
}
