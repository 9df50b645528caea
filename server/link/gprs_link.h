#pragma once

#include "server/link/listening_socket.h"
#include "server/link/stream_framer.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CClientSocket;
class CEventPipeline;

// The TCP side of the server: the listening socket and every accepted
// controller connection. All notifications come from one epoll set behind a
// single QSocketNotifier on the GUI thread, so a report costs the same with
// ten connections or ten thousand, and a connection is a small record.
// Valid frames go to the event pipeline as GPRS reports.
//
// The port faces the public network, so idle connections must not lock
// controllers out. A connection that has not delivered a valid frame within
// kIdleLimitS seconds of its acceptance is closed. When the open connections
// reach kRoomPercent of the process's descriptor limit (RLIMIT_NOFILE), the
// oldest connections that have never delivered a valid frame are closed to
// make room for the new one; so are they when the system has no descriptor
// left to accept with. A connection that has delivered a valid frame is
// never closed by these rules, and no limit is kept per address: the
// controllers of one operator may all come through a few NAT addresses.
// Every connection closed this way is counted (IdleClosedCount).
//
// A controller's first frame with readings out of range waits for the next
// frame of its serial, which may come minutes later: if its connection
// closes first, the serial is remembered (the kOfferedKept most recent), and
// its frame on a later connection counts as confirmed.
class CGprsLink : public QObject
{
    Q_OBJECT

public:
    static constexpr std::int64_t kIdleLimitS = 60;
    static constexpr std::size_t kRoomPercent = 90;
    // Idle connections are looked at, and the count reported, this often.
    static constexpr int kIdleSweepMs = 1000;
    static constexpr std::size_t kOfferedKept = 4096;

    explicit CGprsLink(CEventPipeline& pipeline, QObject* parent = nullptr);
    ~CGprsLink() override;

    // Closes any connections, then listens on the port. False when the
    // port cannot be listened on (the server then accepts nothing).
    bool Listen(std::uint32_t port);
    // The address Listen binds to from its next call on: a dotted IPv4
    // address, or empty (the default) for every address of the machine.
    void SetListenAddress(const QString& address) { listenAddress_ = address; }
    // Why the last Listen failed, in the system's words.
    QString ListenError() const { return listenError_; }
    void CloseAllConnections();
    void StopListening();

    bool IsListening() const { return listener_ != nullptr; }
    std::uint16_t ListeningPort() const;
    std::size_t ConnectionCount() const { return connections_.size(); }
    // Connections closed because they delivered no valid frame in time or
    // gave their room to a newer one, since the link was made.
    std::uint64_t IdleClosedCount() const { return idleClosed_; }
    // The most connections kept open before idle ones give way:
    // kRoomPercent of the descriptor limit.
    std::size_t ConnectionRoom() const { return room_; }
    // Reckons the room from `limit` descriptors instead of the process's
    // limit (read again at every Listen).
    void SetDescriptorLimit(std::size_t limit);
    // Closes the connections whose time to deliver a valid frame is over;
    // the sweep timer calls it every kIdleSweepMs.
    void SweepIdle();

    // Called by a connection for each valid frame it received.
    void ProcessGprsFrame(CClientSocket& connection);
    // Whether a serial number is registered: a frame of a registered point
    // is taken off a connection's frame grid.
    const CStreamFramer::KnownSerial& Registered() const { return registered_; }

signals:
    // A connection failed with an error other than "no data yet" and was
    // closed. Reception of the others goes on.
    void receiveError();
    // The count of connections closed for idling changed (at most once per
    // kIdleSweepMs).
    void idleClosedChanged(std::uint64_t count);

private:
    void OnEvents();
    void OnAccept();
    void Close(std::uint64_t id);
    void Watch(int fd, std::uint64_t key, std::uint32_t events);
    void Unwatch(int fd);
    void CloseIdle(std::uint64_t id);
    // Closes the oldest connections without a valid frame, other than
    // `keep`, while more than `room` are open; false when none could go.
    bool MakeRoom(std::size_t room, std::uint64_t keep);
    void IndexSerial(CClientSocket& connection, std::uint32_t serial);
    void UnindexSerial(CClientSocket& connection);

    CEventPipeline& pipeline_;
    CStreamFramer::KnownSerial registered_;
    int epoll_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<CListeningSocket> listener_;
    QString listenAddress_;
    QString listenError_;
    // While no descriptor is free, accepting pauses for a moment instead of
    // waking the loop again and again.
    QTimer acceptPause_;
    QTimer gather_;
    std::uint64_t nextId_ = 1;
    // Every connection, oldest first.
    std::map<std::uint64_t, std::unique_ptr<CClientSocket>> connections_;
    // Connections by the serial number of their last valid frame, oldest first.
    std::unordered_map<std::uint32_t, std::vector<CClientSocket*>> bySerial_;
    // The serial each connection is filed under in bySerial_.
    std::unordered_map<std::uint64_t, std::uint32_t> filedSerial_;
    CClientSocket* current_ = nullptr; // the connection whose frames are being handled
    bool currentReplaced_ = false;
    // Connections that have not delivered a valid frame yet, oldest first.
    std::set<std::uint64_t> unproven_;
    std::size_t room_ = 0;
    std::size_t fixedLimit_ = 0; // SetDescriptorLimit's, or 0 for the process's
    std::uint64_t idleClosed_ = 0;
    std::uint64_t idleReported_ = 0;
    QTimer idleSweep_;
    // Serials whose first frame waited in vain for its confirmation on a
    // connection now closed, oldest first.
    std::deque<std::uint32_t> offeredOrder_;
    std::unordered_set<std::uint32_t> offered_;
};
