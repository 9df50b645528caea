#include "server/link/gprs_link.h"

#include "common/clock.h"
#include "server/link/client_socket.h"
#include "server/link/event_pipeline.h"
#include "server/model/point_base.h"
#include "server/model/records.h"

#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::uint64_t kListenerKey = 0; // connection ids start at 1
constexpr int kEventsPerWait = 256;
constexpr int kAcceptPauseMs = 1000;
// After a pass over the ready connections the link rests this long before it
// looks again, so that under load one pass of the event loop serves many
// reports instead of one.
constexpr int kGatherMs = 20;

// The process's limit of open descriptors (the soft one, which counts).
std::size_t OpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20; // the kernel's own ceiling (fs.nr_open) by default
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

CGprsLink::CGprsLink(CEventPipeline& pipeline, QObject* parent)
    : QObject(parent),
      pipeline_(pipeline),
      registered_([this](std::uint32_t serial) {
          return pipeline_.base().FindPoint(serial) >= 0 || offered_.count(serial) != 0;
      })
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &CGprsLink::OnEvents);
    gather_.setSingleShot(true);
    gather_.setInterval(kGatherMs);
    gather_.setTimerType(Qt::PreciseTimer);
    connect(&gather_, &QTimer::timeout, this, [this] { notifier_->setEnabled(true); });
    acceptPause_.setSingleShot(true);
    acceptPause_.setInterval(kAcceptPauseMs);
    connect(&acceptPause_, &QTimer::timeout, this, [this] {
        if (listener_)
            Watch(listener_->Fd(), kListenerKey, EPOLLIN);
    });
    idleSweep_.setInterval(kIdleSweepMs);
    connect(&idleSweep_, &QTimer::timeout, this, &CGprsLink::SweepIdle);
    SetDescriptorLimit(0);
}

CGprsLink::~CGprsLink()
{
    StopListening();
    CloseAllConnections();
    notifier_.reset();
    if (epoll_ >= 0)
        ::close(epoll_);
}

void CGprsLink::Watch(int fd, std::uint64_t key, std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0)
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
}

void CGprsLink::Unwatch(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

bool CGprsLink::Listen(std::uint32_t port)
{
    if (!connections_.empty())
        CloseAllConnections();
    StopListening();
    auto listener = std::make_unique<CListeningSocket>();
    listenError_.clear();
    if (!listener->Listen(port, listenAddress_)) {
        listenError_ = listener->Error();
        return false;
    }
    listener_ = std::move(listener);
    Watch(listener_->Fd(), kListenerKey, EPOLLIN);
    SetDescriptorLimit(fixedLimit_); // the process's limit may have been changed since
    idleSweep_.start();
    return true;
}

void CGprsLink::SetDescriptorLimit(std::size_t limit)
{
    fixedLimit_ = limit;
    room_ = std::max<std::size_t>((limit != 0 ? limit : OpenFileLimit()) * kRoomPercent / 100, 1);
}

std::uint16_t CGprsLink::ListeningPort() const { return listener_ ? listener_->LocalPort() : 0; }

void CGprsLink::CloseAllConnections()
{
    while (!connections_.empty())
        Close(connections_.begin()->first);
}

void CGprsLink::StopListening()
{
    if (!listener_)
        return;
    CloseAllConnections();
    acceptPause_.stop();
    idleSweep_.stop();
    Unwatch(listener_->Fd());
    listener_.reset();
}

void CGprsLink::OnEvents()
{
    // The events of one pass reach the day file in one write.
    pipeline_.HoldJournal();
    const auto release = qScopeGuard([this] { pipeline_.ReleaseJournal(); });
    epoll_event events[kEventsPerWait];
    int n = 0;
    do {
        n = ::epoll_wait(epoll_, events, kEventsPerWait, 0);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                OnAccept();
                continue;
            }
            // A connection closed earlier in this batch is simply not found.
            const auto it = connections_.find(key);
            if (it == connections_.end())
                continue;
            const auto result = it->second->OnReceive();
            if (result == CClientSocket::ReceiveResult::Open)
                continue;
            Close(key);
            if (result == CClientSocket::ReceiveResult::Failed)
                emit receiveError();
        }
    } while (n == kEventsPerWait);
    notifier_->setEnabled(false);
    gather_.start();
}

void CGprsLink::OnAccept()
{
    if (!listener_)
        return;
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_->Fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // No descriptor left: an idle connection gives its own up.
            if ((errno == EMFILE || errno == ENFILE) && MakeRoom(connections_.size() - 1, 0))
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays queued; try again shortly
                // rather than spinning on a listener that stays readable.
                Watch(listener_->Fd(), kListenerKey, 0);
                acceptPause_.start();
            }
            return;
        }
        const std::uint64_t id = nextId_++;
        auto connection = std::make_unique<CClientSocket>(this, fd, id, pipeline_.base().Clock().Now());
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        connection->rx.peerAddress = QString::fromLatin1(text);
        connection->rx.peerPort = ntohs(peer.sin_port);
        IndexSerial(*connection, 0);
        Watch(fd, id, EPOLLIN);
        connections_.emplace(id, std::move(connection));
        unproven_.insert(id);
        // At the room's end, the oldest connection without a frame makes way.
        MakeRoom(room_, id);
    }
}

bool CGprsLink::MakeRoom(std::size_t room, std::uint64_t keep)
{
    bool closed = false;
    while (connections_.size() > room && !unproven_.empty() && *unproven_.begin() != keep) {
        CloseIdle(*unproven_.begin());
        closed = true;
    }
    return closed;
}

void CGprsLink::CloseIdle(std::uint64_t id)
{
    Close(id);
    ++idleClosed_;
}

void CGprsLink::SweepIdle()
{
    const std::int64_t now = pipeline_.base().Clock().Now();
    // A clock set back would leave connections started "in the future" alone
    // for as long as it went back: their minute starts now instead.
    if (!unproven_.empty()) {
        const auto newest = connections_.find(*unproven_.rbegin());
        if (newest != connections_.end() && newest->second->StartedAt() > now)
            for (const std::uint64_t id : unproven_)
                if (const auto it = connections_.find(id); it != connections_.end() && it->second->StartedAt() > now)
                    it->second->Restart(now);
    }
    // Oldest first: the first one whose time is not over ends the sweep.
    while (!unproven_.empty()) {
        const std::uint64_t id = *unproven_.begin();
        const auto it = connections_.find(id);
        if (it == connections_.end()) {
            unproven_.erase(unproven_.begin());
            continue;
        }
        if (now - it->second->StartedAt() < kIdleLimitS)
            break;
        CloseIdle(id);
    }
    if (idleReported_ != idleClosed_) {
        idleReported_ = idleClosed_;
        emit idleClosedChanged(idleClosed_);
    }
}

void CGprsLink::IndexSerial(CClientSocket& connection, std::uint32_t serial)
{
    auto& list = bySerial_[serial];
    // Kept oldest first: a connection re-filed under a new serial goes to
    // its place by acceptance order.
    const auto at = std::lower_bound(list.begin(), list.end(), connection.Id(),
                                     [](const CClientSocket* c, std::uint64_t id) { return c->Id() < id; });
    list.insert(at, &connection);
    filedSerial_[connection.Id()] = serial;
}

void CGprsLink::UnindexSerial(CClientSocket& connection)
{
    const auto filed = filedSerial_.find(connection.Id());
    if (filed == filedSerial_.end())
        return;
    const auto it = bySerial_.find(filed->second);
    if (it != bySerial_.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), &connection), list.end());
        if (list.empty())
            bySerial_.erase(it);
    }
    filedSerial_.erase(filed);
}

void CGprsLink::Close(std::uint64_t id)
{
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    UnindexSerial(*it->second);
    unproven_.erase(id);
    // Its first frame may be confirmed on the controller's next connection.
    if (const auto serial = it->second->rx.Offered(); serial && !it->second->Delivered()
        && offered_.insert(*serial).second) {
        offeredOrder_.push_back(*serial);
        if (offeredOrder_.size() > kOfferedKept) {
            offered_.erase(offeredOrder_.front());
            offeredOrder_.pop_front();
        }
    }
    Unwatch(it->second->Fd());
    connections_.erase(it); // the destructor closes the socket
    // A descriptor is free again: accepting may go on.
    if (acceptPause_.isActive()) {
        acceptPause_.stop();
        if (listener_)
            Watch(listener_->Fd(), kListenerKey, EPOLLIN);
    }
}

void CGprsLink::ProcessGprsFrame(CClientSocket& connection)
{
    const std::uint32_t serial = connection.Serial();
    if (!connection.Delivered()) {
        connection.SetDelivered();
        unproven_.erase(connection.Id());
    }
    if (filedSerial_[connection.Id()] != serial) {
        UnindexSerial(connection);
        IndexSerial(connection, serial);
    }
    // A controller that reconnected from another address or port: its older
    // connection is closed (the first one found, oldest first).
    const auto it = bySerial_.find(serial);
    if (it != bySerial_.end()) {
        for (CClientSocket* other : it->second) {
            if (other->rx.peerAddress != connection.rx.peerAddress || other->rx.peerPort != connection.rx.peerPort) {
                Close(other->Id());
                break;
            }
        }
    }
    pipeline_.AcceptReport(connection.rx.data, SRC_GPRS);
}
