#pragma once

#include "server/link/rx_pkg.h"

#include <cstdint>

class CGprsLink;

// One accepted controller connection: a non-blocking socket and its
// receive state. The link owns it; the destructor closes the socket.
//
// A controller whose GPRS bearer is dropped by the network sends neither FIN
// nor RST; TCP keepalive finds such a peer: after kKeepIdleS seconds of
// silence the kernel probes it every kKeepIntervalS seconds and gives up
// after kKeepProbes unanswered probes, 15 minutes in all. A live controller
// answers the probes at the TCP level and is never disturbed.
class CClientSocket
{
public:
    static constexpr int kKeepIdleS = 600;
    static constexpr int kKeepIntervalS = 60;
    static constexpr int kKeepProbes = 5;

    // `startedAt`: when the connection was accepted, by the server's clock.
    CClientSocket(CGprsLink* owner, int fd, std::uint64_t id, std::int64_t startedAt = 0);
    ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    enum class ReceiveResult { Open, PeerClosed, Failed };

    // Reads what arrived and hands each frame taken to the link; when the
    // peer has closed, what waited for more bytes is decided first. A reset
    // (ECONNRESET) or a dead peer found by keepalive (ETIMEDOUT, EHOSTUNREACH,
    // ENETUNREACH) is a close like any other. Anything but Open means the
    // connection must be closed.
    ReceiveResult OnReceive();

    int Fd() const { return fd_; }
    // Turns TCP keepalive on for an accepted socket with the times above.
    static bool EnableKeepAlive(int fd);
    // Order of acceptance: older connections have smaller ids.
    std::uint64_t Id() const { return id_; }
    // The serial number of the last valid frame (0 before any).
    std::uint32_t Serial() const;
    std::int64_t StartedAt() const { return startedAt_; }
    // The clock was set back past the start: the start is reckoned anew.
    void Restart(std::int64_t at) { startedAt_ = at; }
    // Whether the connection has delivered a valid frame: the link never
    // closes such a connection for idling.
    bool Delivered() const { return delivered_; }
    void SetDelivered() { delivered_ = true; }

    CRxPkg rx;

private:
    CGprsLink* owner_;
    int fd_;
    std::uint64_t id_;
    std::int64_t startedAt_;
    bool delivered_ = false;
};
