#include "server/link/client_socket.h"

#include "server/link/gprs_link.h"
#include "server/model/report_frame.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

CClientSocket::CClientSocket(CGprsLink* owner, int fd, std::uint64_t id, std::int64_t startedAt)
    : owner_(owner), fd_(fd), id_(id), startedAt_(startedAt)
{
    EnableKeepAlive(fd_);
}

bool CClientSocket::EnableKeepAlive(int fd)
{
    const auto set = [fd](int level, int name, int value) {
        return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
    };
    return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS)
        && set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS) && set(IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes);
}

CClientSocket::~CClientSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint32_t CClientSocket::Serial() const { return FrameSerial(rx.data.data()); }

CClientSocket::ReceiveResult CClientSocket::OnReceive()
{
    for (;;) {
        ssize_t n = ::recv(fd_, rx.ReadSpace(), CRxPkg::kReadChunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReceiveResult::Open;
        // A reset or a peer that keepalive found dead has gone as surely as
        // one that closed: what it sent is decided on, and it is a close.
        // Keepalive reports a dead peer as ETIMEDOUT, or as the unreachable
        // host or network that the last probe ran into.
        if (n < 0 && (errno == ECONNRESET || errno == ETIMEDOUT || errno == EHOSTUNREACH || errno == ENETUNREACH))
            n = 0;
        if (n < 0)
            return ReceiveResult::Failed;
        // 0 bytes: the peer has closed; what waited for more bytes is decided now.
        const bool ended = n == 0;
        rx.Received(static_cast<std::size_t>(n));
        while (rx.NextFrame(owner_->Registered(), ended))
            owner_->ProcessGprsFrame(*this);
        rx.Park();
        if (ended)
            return ReceiveResult::PeerClosed;
        if (static_cast<std::size_t>(n) < CRxPkg::kReadChunk)
            return ReceiveResult::Open;
    }
}
