/*
 * Connects a CModemEmulator to a line, either a pseudo-terminal it opens or a serial device. A
 * serving thread feeds the bytes read from the line into the emulator and writes the answers back.
 * One eventfd stops the serving thread and, on a pty, the release-watch thread; a second one,
 * signalled by the emulator's unsolicited hook, wakes the server to write queued indications. Each
 * Start first calls Stop, and Stop joins both threads before any descriptor is closed.
 */
#include "sim/modem_emulator_link.h"

#include "sim/emulator_pty.h"
#include "sim/modem_emulator.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes read from the line at once.
constexpr std::size_t kChunk = 512;

} // namespace

CModemEmulatorLink::CModemEmulatorLink(CModemEmulator& modem) : modem_(modem) {}

CModemEmulatorLink::~CModemEmulatorLink()
{
    Stop();
}

bool CModemEmulatorLink::StartOnPty()
{
    // Stopping first lets this call restart a link that is already running.
    Stop();
    T_EMULATORPTY pty;
    if (!OpenEmulatorPty(pty)) {
        error_ = errno;
        return false;
    }
    ptyMaster_ = pty.master;
    ptySlave_ = pty.slave;
    path_ = pty.path;
    if (!release_.Start(path_, ptySlave_)) {
        error_ = release_.LastError();
        Stop();
        return false;
    }
    if (!StartThread(ptyMaster_)) {
        Stop();
        return false;
    }
    // This thread starts only after StartThread, because StartThread creates the stop eventfd that
    // Run waits on.
    releaseThread_ = std::thread([this] { release_.Run(stopFd_); });
    // The optional symlink gives a fixed name to a pty path that changes on each start; an old
    // link is removed first.
    if (!linkPath_.empty()) {
        ::unlink(linkPath_.c_str());
        if (::symlink(path_.c_str(), linkPath_.c_str()) != 0) {
            error_ = errno;
            Stop();
            return false;
        }
    }
    return true;
}

void CModemEmulatorLink::Vanish()
{
    Stop();
    path_.clear();
}

bool CModemEmulatorLink::Reappear()
{
    // The session is reset as on a fresh modem before the new pty appears.
    modem_.PowerOn();
    return StartOnPty();
}

bool CModemEmulatorLink::StartOnDevice(const std::string& path)
{
    Stop();
    T_SERIALLINE line;
    line.baudRate = 115200;
    if (!device_.Open(path) || !device_.SetLine(line)) {
        error_ = device_.LastError();
        device_.Close();
        return false;
    }
    path_ = path;
    if (!StartThread(device_.Handle())) {
        Stop();
        return false;
    }
    return true;
}

bool CModemEmulatorLink::StartThread(int fd)
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || wakeFd_ < 0) {
        error_ = errno;
        return false;
    }
    hungUp_ = false;
    const int wake = wakeFd_;
    // The hook copies the descriptor rather than this and only writes to the eventfd, since it
    // runs with the emulator locked; the eventfd counter merges several arrivals into one wake-up.
    modem_.SetUnsolicitedHook([wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    });
    thread_ = std::thread([this, fd] { Serve(fd); });
    return true;
}

void CModemEmulatorLink::Serve(int fd)
{
    char chunk[kChunk];
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before data, so pending input is dropped once a stop is signalled.
        if (fds[1].revents)
            return;
        if (fds[2].revents) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter so poll stops reporting it, and all queued output
            // is taken at once.
            [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
            if (!WriteAll(fd, modem_.TakeUnsolicited()))
                return;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // Nobody holds the other end of a device: wait for the next opener.
            pollfd stop{stopFd_, POLLIN, 0};
            // The 20 ms wait keeps a closed line from spinning the loop while still noticing a
            // stop.
            if (::poll(&stop, 1, 20) > 0)
                return;
            continue;
        }
        const CModemEmulator::T_ANSWER answer = modem_.Feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        if (!WriteAll(fd, answer.bytes))
            return;
        // HangUp closes the descriptor, so the thread ends instead of polling it.
        if (answer.hangUp) {
            HangUp();
            return;
        }
    }
}

// Writes every byte, retrying partial writes and waiting for POLLOUT when the line is full; it
// returns false on an error or once stop is signalled, so Stop never waits on a stuck reader.
bool CModemEmulatorLink::WriteAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The reader is behind: wait for room, or for the stop.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            return false;
    }
    return true;
}

bool CModemEmulatorLink::Serving() const { return thread_.joinable() && !hungUp_; }

void CModemEmulatorLink::HangUp()
{
    // The modem goes away: whoever has the line open sees it hang up. The
    // slave side stays held until Stop, for the release watch.
    hungUp_ = true;
    if (ptyMaster_ >= 0)
        ::close(ptyMaster_);
    ptyMaster_ = -1;
    device_.Close();
}

void CModemEmulatorLink::ReleaseLine()
{
    if (ptySlave_ >= 0)
        ::close(ptySlave_);
    if (ptyMaster_ >= 0)
        ::close(ptyMaster_);
    ptySlave_ = ptyMaster_ = -1;
    device_.Close();
}

void CModemEmulatorLink::Stop()
{
    // Both threads watch stopFd; neither reads it, so one write stops both.
    if (thread_.joinable() || releaseThread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (releaseThread_.joinable())
        releaseThread_.join();
    release_.Stop();
    // The hook is cleared before the eventfds close, so a message stored later cannot write to a
    // closed or reused descriptor.
    modem_.SetUnsolicitedHook({});
    for (int* fd : {&stopFd_, &wakeFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    ReleaseLine();
    // The symlink is removed so it does not point at a pty that is gone.
    if (!linkPath_.empty())
        ::unlink(linkPath_.c_str());
}
