// The TCP side on loopback with real sockets: what the link takes off a
// connection's byte stream, strangers and noise included.
#include "server/link/client_socket.h"
#include "server/link/gprs_link.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "tests/server/server_fixture.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr int kDeadlineMs = 5000;

QByteArray FrameBytes(std::uint32_t serial, std::uint16_t flags = 0)
{
    const auto frame = MakeFrame(serial, flags);
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// A frame whose light reading no controller reports (a sensor gone wrong).
QByteArray OutOfRangeFrame(std::uint32_t serial, std::uint16_t sequence)
{
    const auto bytes = MakeFrame(serial);
    CReportFrame frame{std::span<const std::uint8_t, 64>(bytes)};
    frame.SetWord(CReportFrame::kLightOffset, 5000);
    frame.SetSequence(sequence);
    frame.SealCrc();
    return QByteArray(reinterpret_cast<const char*>(frame.Bytes().data()), 64);
}

class GprsLinkTest : public PipelineTest
{
protected:
    GprsLinkTest() { EXPECT_TRUE(link.Listen(0)); }

    // A connection the link has accepted.
    std::unique_ptr<QTcpSocket> Connect()
    {
        const std::size_t before = link.ConnectionCount();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), link.ListeningPort());
        EXPECT_TRUE(socket->waitForConnected(kDeadlineMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return link.ConnectionCount() == before + 1; }, kDeadlineMs));
        return socket;
    }

    // Sends the bytes and hangs up; returns once the link has closed its end.
    void SendAndHangUp(QTcpSocket& socket, const QByteArray& bytes)
    {
        const std::size_t before = link.ConnectionCount();
        socket.write(bytes);
        socket.disconnectFromHost();
        EXPECT_TRUE(QTest::qWaitFor([&] { return link.ConnectionCount() == before - 1; }, kDeadlineMs));
    }

    CGprsLink link{pipeline};
};

} // namespace

TEST_F(GprsLinkTest, AStrangersProbePlantsNoPoint)
{
    // A valid frame of an unregistered serial, off the grid among a
    // scanner's bytes, and the scanner leaves: nothing is taken.
    auto stranger = Connect();
    SendAndHangUp(*stranger, QByteArrayLiteral("\x16\x03\x01\x02\x00") + FrameBytes(0x31337)
                                 + QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(base.count(), 0);
    EXPECT_TRUE(base.todayEvents().empty());
    EXPECT_TRUE(sound.played.isEmpty());
}

TEST_F(GprsLinkTest, NoiseCostsAControllerNothing)
{
    // An unregistered controller after noise: its next frame confirms it,
    // and both frames are taken in order.
    auto first = Connect();
    first->write(QByteArrayLiteral("\r\nCONNECT\r\n") + FrameBytes(77) + FrameBytes(77, RF_SHOCK));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.todayEvents().size() >= 3; }, kDeadlineMs));
    EXPECT_EQ(TodayCodes(), (std::vector<std::uint8_t>{EV_NEW_POINT, EV_POINT_FOUND, EV_SHOCK}));
    SendAndHangUp(*first, {});

    // Now registered: after noise on a new connection, its alarm is taken
    // when it hangs up, with nothing after it.
    auto second = Connect();
    SendAndHangUp(*second, QByteArrayLiteral("\r\nCONNECT\r\n") + FrameBytes(77, RF_SAFE_OPEN));
    ASSERT_EQ(base.todayEvents().size(), 4u);
    EXPECT_EQ(base.todayEvents().back().code, EV_SAFE_OPEN);
    EXPECT_EQ(sound.played, (QStringList{QStringLiteral("alarm.wav"), QStringLiteral("alarm.wav")}));
    EXPECT_EQ(base.count(), 1);
}

TEST_F(GprsLinkTest, AResetIsAQuietClose)
{
    // A controller whose link resets: the frame it sent first is taken, the
    // connection is closed, and no error is raised.
    QSignalSpy errors(&link, &CGprsLink::receiveError);
    const std::size_t before = link.ConnectionCount();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(link.ListeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.ConnectionCount() == before + 1; }, kDeadlineMs));
    const QByteArray frame = FrameBytes(91);
    ASSERT_EQ(::send(fd, frame.constData(), static_cast<std::size_t>(frame.size()), 0), frame.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.count() == 1; }, kDeadlineMs));
    const linger abort{1, 0}; // close sends RST
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(fd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.ConnectionCount() == before; }, kDeadlineMs));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(TodayCodes(), (std::vector<std::uint8_t>{EV_NEW_POINT, EV_POINT_FOUND}));
}

TEST_F(GprsLinkTest, ASilentConnectionIsClosedAfterAMinuteAControllerNever)
{
    QSignalSpy counted(&link, &CGprsLink::idleClosedChanged);
    auto silent = Connect();
    auto slow = Connect(); // trickles noise, never a frame
    auto controller = Connect();
    controller->write(FrameBytes(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.count() == 1; }, kDeadlineMs));
    for (int i = 0; i < 5; ++i) {
        clock.Advance(11);
        slow->write("x");
        ASSERT_TRUE(slow->waitForBytesWritten(kDeadlineMs));
        QTest::qWait(20);
        link.SweepIdle();
    }
    clock.Advance(4); // 59 s since they connected
    link.SweepIdle();
    EXPECT_EQ(link.ConnectionCount(), 3u);
    EXPECT_EQ(link.IdleClosedCount(), 0u);

    clock.Advance(1);
    link.SweepIdle();
    EXPECT_EQ(link.ConnectionCount(), 1u);
    EXPECT_EQ(link.IdleClosedCount(), 2u);
    ASSERT_EQ(counted.count(), 1);
    EXPECT_EQ(counted.front().front().value<std::uint64_t>(), 2u);
    for (QTcpSocket* closed : {silent.get(), slow.get()})
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed->state() == QAbstractSocket::UnconnectedState; }, kDeadlineMs));

    // The controller's connection stays for as long as it lives.
    clock.Advance(24 * 3600);
    link.SweepIdle();
    EXPECT_EQ(link.ConnectionCount(), 1u);
    controller->write(FrameBytes(5, RF_SHOCK));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.todayEvents().size() == 3; }, kDeadlineMs));
    EXPECT_EQ(base.todayEvents().back().code, EV_SHOCK);
    EXPECT_EQ(counted.count(), 1); // reported once per change

    // A clock set back an hour does not suspend the rule for that hour.
    auto late = Connect();
    clock.Advance(-3600);
    link.SweepIdle();
    EXPECT_EQ(link.ConnectionCount(), 2u);
    clock.Advance(CGprsLink::kIdleLimitS);
    link.SweepIdle();
    EXPECT_EQ(link.ConnectionCount(), 1u);
    EXPECT_EQ(link.IdleClosedCount(), 3u);
}

TEST_F(GprsLinkTest, AtTheRoomsEndTheOldestSilentConnectionsMakeWay)
{
    link.SetDescriptorLimit(10);
    ASSERT_EQ(link.ConnectionRoom(), 9u);
    auto controller = Connect();
    controller->write(FrameBytes(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.count() == 1; }, kDeadlineMs));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(Connect());
    ASSERT_EQ(link.ConnectionCount(), 9u);
    // Five more strangers: each takes the room of the oldest silent one.
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t closed = link.IdleClosedCount();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), link.ListeningPort());
        ASSERT_TRUE(socket->waitForConnected(kDeadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.IdleClosedCount() == closed + 1; }, kDeadlineMs));
        EXPECT_EQ(link.ConnectionCount(), 9u);
        idle.push_back(std::move(socket));
    }
    for (std::size_t i = 0; i < idle.size(); ++i) {
        const bool closed = i < 5;
        EXPECT_EQ(QTest::qWaitFor([&] { return idle[i]->state() == QAbstractSocket::UnconnectedState; },
                                  closed ? kDeadlineMs : 50),
                  closed)
            << i;
    }
    // A new controller gets in and is journaled; the first one is still there.
    auto newcomer = std::make_unique<QTcpSocket>();
    newcomer->connectToHost(QStringLiteral("127.0.0.1"), link.ListeningPort());
    ASSERT_TRUE(newcomer->waitForConnected(kDeadlineMs));
    newcomer->write(FrameBytes(6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.count() == 2; }, kDeadlineMs));
    controller->write(FrameBytes(5, RF_SAFE_OPEN));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.todayEvents().back().code == EV_SAFE_OPEN; }, kDeadlineMs));
    EXPECT_EQ(controller->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(link.IdleClosedCount(), 6u);
}

TEST_F(GprsLinkTest, AFirstFrameOutOfRangeIsConfirmedOnTheControllersNextConnection)
{
    // Its first frame waits for the next one, which comes after the minute
    // the server gives a connection: the connection is closed for idling.
    auto first = Connect();
    first->write(OutOfRangeFrame(0x00ABCDEF, 1));
    ASSERT_TRUE(first->waitForBytesWritten(kDeadlineMs));
    auto stranger = Connect();
    stranger->write(OutOfRangeFrame(0x00FEDCBA, 1));
    ASSERT_TRUE(stranger->waitForBytesWritten(kDeadlineMs));
    QTest::qWait(50);
    EXPECT_EQ(base.count(), 0);
    clock.Advance(CGprsLink::kIdleLimitS);
    link.SweepIdle();
    ASSERT_EQ(link.ConnectionCount(), 0u);

    // Its next connection's frame confirms it: registered at once.
    auto second = Connect();
    second->write(OutOfRangeFrame(0x00ABCDEF, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return base.count() == 1; }, kDeadlineMs));
    EXPECT_EQ(base.serials().front(), 0x00ABCDEFu);
    // Another serial's out-of-range frame still waits.
    auto other = Connect();
    SendAndHangUp(*other, OutOfRangeFrame(0x00123456, 1));
    EXPECT_EQ(base.count(), 1);
}

TEST(ClientSocket, AcceptedConnectionsAreProbedWhenSilent)
{
    // Keepalive on the accepted socket finds a peer that vanished without
    // FIN or RST within a quarter of an hour.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    CClientSocket connection(nullptr, accepted, 1); // closes `accepted`
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(accepted, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 60); // a silent but live controller is left alone for minutes
    EXPECT_LE(idle + interval * probes, 15 * 60);
    EXPECT_GE(idle + interval * probes, 10 * 60);
    ::close(client);
    ::close(listener);
}
