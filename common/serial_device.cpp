/*
 * Wraps a termios serial device as a blocking byte channel with time limits. Open puts the line in
 * raw, non-blocking mode under an exclusive lock; SetLine maps the stored line codes onto termios
 * flags, and GetLine maps them back through the same speed table. Read and Write loop over
 * non-blocking read/write and poll, with deadlines built from the timeouts_ that SetTimeouts
 * stored. Every failure goes through Fail into lastError_; transfer failures also set ioFailed_,
 * which the next ClearError reports and resets along with the driver's error counters. WaitSent
 * and Drain wait for output either through a drain call bounded by CallWithin or by polling the
 * transmit queue.
 */
#include "common/serial_device.h"

#include "common/bounded_call.h"

#include <array>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Size of the kernel's tty receive buffer; requests above it cannot be met.
constexpr std::size_t kKernelQueueSize = 4096;

// Pairs a rate in bit/s with its termios speed constant; kSpeeds is the one table that
// SpeedToCode, CodeToSpeed and kRates read, so a speed added there becomes settable, readable and
// listed at once.
struct SpeedCode
{
    std::uint32_t rate;
    speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The rates are copied out of kSpeeds at compile time, in table order (slowest first), so
// SettableBaudRates can return a span over static storage.
constexpr auto kRates = [] {
    std::array<std::uint32_t, std::size(kSpeeds)> rates{};
    for (std::size_t i = 0; i < rates.size(); ++i)
        rates[i] = kSpeeds[i].rate;
    return rates;
}();

// Linear search for an exact rate: 9600 stores B9600 and returns true, while 9601 leaves *code
// untouched and returns false, which SetLine turns into EINVAL.
bool SpeedToCode(std::uint32_t rate, speed_t* code)
{
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

// Reverse lookup for GetLine; a speed code that is not in the table gives 0, so a port left at a
// speed outside the table reads back as baud rate 0.
std::uint32_t CodeToSpeed(speed_t code)
{
    for (const auto& s : kSpeeds) {
        if (s.code == code)
            return s.rate;
    }
    return 0;
}

// Milliseconds left, rounded up, so 0.3 ms becomes 1 rather than 0, which the callers would treat
// as an expired time-out. A deadline already passed gives 0, and the cap of 2^30 keeps the value
// inside poll's int timeout.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

Clock::time_point Deadline(Clock::time_point from, std::uint64_t ms)
{
    return from + std::chrono::milliseconds(ms);
}

// The slave side of a Unix 98 pseudo-terminal (majors 136 .. 143).
bool IsPseudoTerminal(int fd)
{
    // A descriptor that fstat cannot describe, or that is not a character device, counts as no
    // pseudo-terminal, so SetLine's 8-bit fallback applies only to pty slaves.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int devMajor = major(st.st_rdev);
    return devMajor >= 136 && devMajor <= 143;
}

} // namespace

std::span<const std::uint32_t> SettableBaudRates() { return kRates; }

bool IsSettableBaudRate(std::uint32_t baudRate)
{
    speed_t code = 0;
    return SpeedToCode(baudRate, &code);
}

CSerialDevice::~CSerialDevice()
{
    Close();
}

// Stores the error for LastError and returns false, so failure paths read as return Fail(...);
// errno itself is not changed.
bool CSerialDevice::Fail(int error)
{
    lastError_ = error;
    return false;
}

bool CSerialDevice::Open(const std::string& path)
{
    // Reopening closes the current device first, so one object never holds two descriptors.
    if (IsOpen())
        Close();
    if (path.empty())
        return Fail(ENOENT);
    // O_NONBLOCK: the time-outs are ours, kept by poll(); no O_CREAT, so the
    // device must exist.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    // Each failure path closes its descriptor before returning, so a failed Open leaves fd_ at -1
    // and IsOpen false.
    if (!::isatty(fd)) {
        ::close(fd);
        return Fail(ENOTTY);
    }
    // flock refuses a second holder in any process (and in this one, since
    // each open has its own lock); TIOCEXCL also keeps out plain openers that
    // do not lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock reports a held lock as EWOULDBLOCK; it is passed on as EBUSY, the code the header
        // gives for a device held elsewhere.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Fail(error);
    }
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    // Raw input: no break or parity marking, no CR/NL translation, no stripping of the high bit,
    // and no software flow control until SetLine asks for it.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // No echo, no canonical line buffering and no signal characters, so every byte reaches read as
    // received.
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CREAD enables the receiver; CLOCAL makes the tty ignore modem control lines.
    tio.c_cflag |= CREAD | CLOCAL;
    // With VMIN and VTIME at 0, read returns at once with whatever is queued; all waiting is done
    // by poll in Read.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    // fd_ is set only after the line is configured, so no earlier failure can leave the object
    // looking open.
    fd_ = fd;
    // A driver that reports its transmitter's state reports its queue as
    // well; one that does not (USB adapters, pseudo-terminals) is left to
    // its own drain.
    unsigned int lsr = 0;
    drainWait_ = ::ioctl(fd, TIOCSERGETLSR, &lsr) == 0 ? EDrainWait::kQueue : EDrainWait::kTcdrain;
    ioFailed_ = false;
    timeouts_ = {};
    counters_ = {};
    // State left from a previous device is dropped. ClearError then takes the driver's current
    // error counters as its baseline, so the first status after Open reports only errors that
    // happen later.
    T_SERIALSTATUS ignored;
    ClearError(&ignored);
    return true;
}

bool CSerialDevice::Close()
{
    // Closing a device that is already closed succeeds and does nothing.
    if (!IsOpen())
        return true;
    ::ioctl(fd_, TIOCNXCL);
    // close() releases the descriptor even when it reports an error.
    const int result = ::close(fd_);
    fd_ = -1;
    // An EINTR from close is not stored; other errors go to lastError_, but Close still returns
    // true because the descriptor is released either way.
    if (result != 0 && errno != EINTR)
        lastError_ = errno;
    return true;
}

bool CSerialDevice::SetQueueSizes(std::size_t receive, std::size_t transmit)
{
    if (!IsOpen())
        return Fail(EBADF);
    // Nothing is changed: 4096 bytes in each direction is accepted, while 4097 fails with EINVAL.
    if (receive > kKernelQueueSize || transmit > kKernelQueueSize)
        return Fail(EINVAL);
    return true;
}

bool CSerialDevice::SetLine(const T_SERIALLINE& line)
{
    if (!IsOpen())
        return Fail(EBADF);
    // Starting from the current attributes keeps every flag this call does not touch, such as
    // those Open set.
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        return Fail(errno);

    // termios is applied only at the end, so an invalid value in any field returns before
    // tcsetattr and leaves the device as it was.
    speed_t speed = 0;
    if (!SpeedToCode(line.baudRate, &speed))
        return Fail(EINVAL);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);

    tcflag_t size = 0;
    switch (line.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return Fail(EINVAL);
    }
    // CS5..CS8 share the CSIZE bits, so those bits are cleared before the new size is set.
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    // All parity bits are cleared first. Codes 3 and 4 add CMSPAR, where PARODD then selects mark
    // and its absence selects space.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (line.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return Fail(EINVAL);
    }
    // INPCK only has meaning when a parity bit is on the line, so checkParity with parity 0 leaves
    // checking off.
    if (line.checkParity && line.parity != 0)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);

    switch (line.stopBits) {
    case 0: tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
    // A UART set to two stop bits sends one and a half with 5 data bits,
    // the only size at which one and a half exists.
    case 1:
        // For example, code 1 with 8 data bits fails with EINVAL rather than quietly giving two
        // stop bits.
        if (line.dataBits != 5)
            return Fail(EINVAL);
        tio.c_cflag |= CSTOPB;
        break;
    case 2: tio.c_cflag |= CSTOPB; break;
    default: return Fail(EINVAL);
    }

    // termios has no DSR/DTR handshake.
    if (line.flowControl & 0x01)
        return Fail(ENOTSUP);
    // CRTSCTS is cleared when it is not asked for, so an earlier hardware handshake does not
    // linger.
    if (line.flowControl & 0x02)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    // XON/XOFF turns on software flow control in both directions and sets the start and stop
    // characters explicitly; turning it off also clears IXANY.
    if (line.flowControl & 0x04) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
    } else {
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    }

    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        // A pseudo-terminal carries bytes, not characters: it always runs 8
        // data bits without parity and some kernels refuse to be told
        // otherwise. Apply the rest.
        if (errno != EINVAL || !IsPseudoTerminal(fd_))
            return Fail(errno);
        // The retry forces 8 data bits without parity and keeps speed, stop bits and flow control,
        // so GetLine afterwards shows what was applied, not what was asked for.
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            return Fail(errno);
    }

    // Hold DTR and RTS on; devices without modem lines (pseudo-terminals)
    // refuse the request, which does not matter.
    if (!(line.flowControl & 0x02)) {
        // DTR and RTS are raised only when CTS/RTS flow control is not chosen; the ioctl's result
        // is ignored.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd_, TIOCMBIS, &lines);
    }
    return true;
}

bool CSerialDevice::GetLine(T_SERIALLINE* line) const
{
    // GetLine's failures return false without going through Fail, so lastError_ keeps its earlier
    // value.
    if (!IsOpen())
        return false;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        return false;
    T_SERIALLINE out;
    // The reported speed is the output speed only.
    out.baudRate = CodeToSpeed(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: out.dataBits = 5; break;
    case CS6: out.dataBits = 6; break;
    case CS7: out.dataBits = 7; break;
    // Any size other than CS5..CS7 reads as 8.
    default: out.dataBits = 8; break;
    }
    if (!(tio.c_cflag & PARENB))
        out.parity = 0;
    else if (tio.c_cflag & CMSPAR)
        out.parity = (tio.c_cflag & PARODD) ? 3 : 4;
    else
        out.parity = (tio.c_cflag & PARODD) ? 1 : 2;
    // CSTOPB reads as one and a half at 5 data bits and as two otherwise, matching how SetLine
    // sets it; 7 bits with CSTOPB gives 2.
    out.stopBits = (tio.c_cflag & CSTOPB) ? (out.dataBits == 5 ? 1 : 2) : 0;
    // Only bits 1 and 2 can come back, and XON/XOFF is judged by IXON alone; bit 0 is never set
    // because SetLine refuses it.
    out.flowControl = static_cast<std::uint8_t>(((tio.c_cflag & CRTSCTS) ? 0x02 : 0) |
                                                ((tio.c_iflag & IXON) ? 0x04 : 0));
    out.checkParity = (tio.c_iflag & INPCK) != 0;
    *line = out;
    return true;
}

bool CSerialDevice::SetTimeouts(const T_SERIALTIMEOUTS& timeouts)
{
    if (!IsOpen())
        return Fail(EBADF);
    // The limits are only stored; they take effect at the next Read or Write.
    timeouts_ = timeouts;
    return true;
}

bool CSerialDevice::GetTimeouts(T_SERIALTIMEOUTS* timeouts) const
{
    if (!IsOpen())
        return false;
    *timeouts = timeouts_;
    return true;
}

bool CSerialDevice::Read(std::uint8_t* buffer, std::size_t count, std::size_t* transferred)
{
    *transferred = 0;
    if (!IsOpen())
        return Fail(EBADF);
    // A zero-byte read succeeds at once without touching the device.
    if (count == 0)
        return true;

    const auto start = Clock::now();
    // Example: per-byte 2 and constant 100 with count 50 allow 2 x 50 + 100 = 200 ms from start.
    // When both are 0 the deadline is still computed but ignored.
    const bool hasTotal = timeouts_.readTotalPerByte != 0 || timeouts_.readTotalConstant != 0;
    const auto totalDeadline = Deadline(
        start, std::uint64_t{timeouts_.readTotalPerByte} * count + timeouts_.readTotalConstant);
    // The interval deadline is armed only after a byte arrives, so an interval limit alone never
    // ends a read that has received nothing.
    Clock::time_point intervalDeadline{};
    std::size_t got = 0;

    for (;;) {
        // A read is tried before each wait, so bytes already queued are taken without polling.
        const ssize_t n = ::read(fd_, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            *transferred = got;
            if (got == count)
                return true;
            // Each chunk that arrives restarts the interval from now.
            if (timeouts_.readInterval != 0)
                intervalDeadline = Deadline(Clock::now(), timeouts_.readInterval);
            continue;
        }
        // n == 0 and EAGAIN both mean no data yet; EINTR is handled the same way, and the loop
        // goes on to wait.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ioFailed_ = true;
            return Fail(errno);
        }

        // -1 makes poll wait without limit; otherwise the smaller remainder wins. Example: 150 ms
        // of total left and 20 ms of interval left give a wait of 20.
        int waitMs = -1;
        if (hasTotal)
            waitMs = RemainingMs(totalDeadline);
        if (got > 0 && timeouts_.readInterval != 0) {
            const int interval = RemainingMs(intervalDeadline);
            waitMs = waitMs < 0 ? interval : std::min(waitMs, interval);
        }
        // The caller tells a time-out from a complete read by *transferred being below count.
        if (waitMs == 0)
            return true;   // a time-out, not an error

        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ioFailed_ = true;
            return Fail(errno);
        }
        if (ready == 0)
            continue;   // the deadlines are checked again above
        // On hang-up or error, one more read takes data the kernel still holds. If that gives
        // nothing, the read fails with EIO and sets ioFailed_, which the next ClearError reports
        // as kIoError.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Take what is still buffered, then report the hang-up.
            const ssize_t last = ::read(fd_, buffer + got, count - got);
            if (last > 0) {
                got += static_cast<std::size_t>(last);
                *transferred = got;
                if (got == count)
                    return true;
                // With bytes taken the loop continues, and a later poll reports the hang-up again
                // if it persists.
                continue;
            }
            ioFailed_ = true;
            return Fail(EIO);
        }
    }
}

bool CSerialDevice::Write(const std::uint8_t* data, std::size_t count, std::size_t* transferred)
{
    *transferred = 0;
    if (!IsOpen())
        return Fail(EBADF);
    // The deadline is fixed at the start for the whole count; writes have no interval limit.
    const bool hasTotal = timeouts_.writeTotalPerByte != 0 || timeouts_.writeTotalConstant != 0;
    const auto deadline = Deadline(
        Clock::now(), std::uint64_t{timeouts_.writeTotalPerByte} * count + timeouts_.writeTotalConstant);
    std::size_t sent = 0;
    // A zero count skips the loop and succeeds.
    while (sent < count) {
        const ssize_t n = ::write(fd_, data + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            *transferred = sent;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ioFailed_ = true;
            return Fail(errno);
        }
        // A total of 0 in both fields waits without limit until the driver takes more bytes.
        const int waitMs = hasTotal ? RemainingMs(deadline) : -1;
        if (waitMs == 0)
            return true;   // a time-out: the caller sees the short count
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, waitMs);
        // An EINTR from poll, or a plain expiry, falls through to another write attempt, and the
        // deadline is checked again after it.
        if (ready < 0 && errno != EINTR) {
            ioFailed_ = true;
            return Fail(errno);
        }
        // An error or hang-up without POLLOUT fails with EIO. When POLLOUT is also set, the next
        // write is tried and reports its own error.
        if (ready > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & POLLOUT)) {
            ioFailed_ = true;
            return Fail(EIO);
        }
    }
    return true;
}

bool CSerialDevice::Purge(bool transmit, bool receive)
{
    if (!IsOpen())
        return Fail(EBADF);
    if (!transmit && !receive)
        return true;
    // When neither direction is asked for, nothing is flushed and the call succeeds.
    const int which = transmit && receive ? TCIOFLUSH : (transmit ? TCOFLUSH : TCIFLUSH);
    if (::tcflush(fd_, which) != 0)
        return Fail(errno);
    return true;
}

bool CSerialDevice::ClearError(T_SERIALSTATUS* status)
{
    *status = {};
    if (!IsOpen())
        return Fail(EBADF);
    if (ioFailed_)
        status->errors |= T_SERIALSTATUS::kIoError;
    ioFailed_ = false;

    // Line error counters exist on real UARTs only.
    serial_icounter_struct icount{};
    // A counter that moved since the last clear sets its flag, whatever the amount, and the new
    // values become the baseline. Where TIOCGICOUNT fails, no line-error flags are set and the
    // baseline stays.
    if (::ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
        if (icount.frame != counters_.frame)
            status->errors |= T_SERIALSTATUS::kFrameError;
        if (icount.overrun != counters_.overrun)
            status->errors |= T_SERIALSTATUS::kOverrun;
        if (icount.parity != counters_.parity)
            status->errors |= T_SERIALSTATUS::kParityError;
        if (icount.brk != counters_.brk)
            status->errors |= T_SERIALSTATUS::kBreak;
        if (icount.buf_overrun != counters_.bufOverrun)
            status->errors |= T_SERIALSTATUS::kBufferOverrun;
        counters_ = {icount.frame, icount.overrun, icount.parity, icount.brk, icount.buf_overrun};
    }

    // The queues are read after ioFailed_ and the counters were already reset, so a failure here
    // still consumes the error state it reported in *status.
    int inQueue = 0;
    if (::ioctl(fd_, TIOCINQ, &inQueue) != 0)
        return Fail(errno);
    const long outQueue = TransmitQueueLength();
    if (outQueue < 0)
        return Fail(errno);
    // A negative TIOCINQ count is reported as 0.
    status->inQueue = static_cast<std::size_t>(std::max(inQueue, 0));
    status->outQueue = static_cast<std::size_t>(outQueue);
    return true;
}

long CSerialDevice::TransmitQueueLength() const
{
    if (!IsOpen()) {
        // errno is set here so that callers such as WaitTransmitEmpty can report the closed device
        // through Fail, as they do an ioctl failure.
        errno = EBADF;
        return -1;
    }
    int outQueue = 0;
    if (::ioctl(fd_, TIOCOUTQ, &outQueue) != 0)
        return -1;
    if (outQueue > 0)
        return outQueue;
    // The UART's own shift register and FIFO are not counted by TIOCOUTQ;
    // where the driver reports it, count one byte until the transmitter is empty.
    unsigned int lsr = 0;
    // A queue of 0 while the transmitter is still shifting reads as 1, so waits go on until the
    // last bit has left.
    if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT))
        return 1;
    return 0;
}

bool CSerialDevice::WaitTransmitEmpty(std::uint32_t timeoutMs)
{
    // The queue is checked before the deadline, so an empty queue succeeds even with timeoutMs 0.
    // A time-out returns false without touching lastError_, unlike a failed query. The queue is
    // polled every 200 microseconds.
    const auto deadline = Deadline(Clock::now(), timeoutMs);
    for (;;) {
        const long queued = TransmitQueueLength();
        if (queued < 0)
            return Fail(errno);
        if (queued == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool CSerialDevice::WaitSent(std::uint32_t timeoutMs)
{
    if (!IsOpen())
        return Fail(EBADF);
    // Only kTcdrain devices use the bounded drain; kQueue devices go straight to polling the
    // queue.
    if (drainWait_ == EDrainWait::kTcdrain) {
        const int fd = fd_;
        // drainCall_ replaces tcdrain when set; the lambda captures the function pointer and the
        // descriptor by value for CallWithin.
        const DrainCall call = drainCall_ ? drainCall_ : [](int f) { return ::tcdrain(f); };
        switch (CallWithin(timeoutMs, [call, fd] { return call(fd); })) {
        case EBoundedCall::kDone:
            return true;
        // A time-out returns false without setting lastError_, whereas Drain records ETIMEDOUT.
        case EBoundedCall::kTimedOut:
            return false;
        case EBoundedCall::kFailed:
            return Fail(errno);
        // No drain call was made in this case, so the queue polling below gets the full timeoutMs.
        case EBoundedCall::kNoTimer:
            break;   // the queue is all there is to go by
        }
    }
    return WaitTransmitEmpty(timeoutMs);
}

bool CSerialDevice::Drain(std::uint32_t timeoutMs)
{
    if (!IsOpen())
        return Fail(EBADF);
    const int fd = fd_;
    const DrainCall call = drainCall_ ? drainCall_ : [](int f) { return ::tcdrain(f); };
    // Unlike WaitSent, Drain always tries the drain call first, whatever drainWait_ says.
    switch (CallWithin(timeoutMs, [call, fd] { return call(fd); })) {
    case EBoundedCall::kDone:
        return true;
    case EBoundedCall::kTimedOut:
        return Fail(ETIMEDOUT);
    case EBoundedCall::kFailed:
        return Fail(errno);
    case EBoundedCall::kNoTimer:
        break; // the queue is all there is to go by
    }
    // errno is cleared so that a false from WaitTransmitEmpty can be told apart: a failed query
    // leaves errno set, while a plain time-out leaves it 0 and is reported as ETIMEDOUT.
    errno = 0;
    if (WaitTransmitEmpty(timeoutMs))
        return true;
    return Fail(errno != 0 ? errno : ETIMEDOUT);
}
