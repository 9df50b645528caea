// The Varkon program as a process, attacked on its GPRS port as an outsider
// would: idle connections held up to the descriptor limit, and hundreds of
// thousands of short connections of random bytes. Judged by what it
// journals and registers, with the times it took printed for the record.
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/report_frame.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "tests/support/temp_env.h"

#include "common/manual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// The descriptor limit the server runs under in these tests: small enough
// for a test to fill, as 20,000 would be for an attacker.
constexpr rlim_t kDescriptorLimit = 1024;
constexpr std::size_t kRoom = kDescriptorLimit * 90 / 100;

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray Frame(std::uint32_t serial, std::uint16_t flags = 0)
{
    CReportFrame frame;
    frame.SetSerial(serial);
    frame.SetFlags(flags);
    frame.SetWord(CReportFrame::kTiltXOffset, 2048);
    frame.SetWord(CReportFrame::kTemperature1Offset, 600);
    frame.SealCrc();
    return QByteArray(reinterpret_cast<const char*>(frame.Bytes().data()), CReportFrame::kSize);
}

class PortAttack : public ::testing::Test
{
protected:
    PortAttack()
    {
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        EXPECT_TRUE(WriteServerSettings(home, port, folder));
    }
    ~PortAttack() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    void Start()
    {
        PrepareProgram(server, home);
        server.setChildProcessModifier([] {
            const rlimit limit{kDescriptorLimit, kDescriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        server.start(QStringLiteral(VARKON), {});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Journal().empty(); }, 30000));
    }

    void Stop()
    {
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0);
    }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> events;
        CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, QDateTime::currentSecsSinceEpoch()), events);
        return events;
    }

    bool Journaled(std::uint32_t serial, std::uint8_t code) const
    {
        const auto events = Journal();
        return std::any_of(events.begin(), events.end(),
                           [&](const T_EVENT& e) { return e.serial == serial && e.code == code; });
    }

    std::size_t OpenDescriptors() const
    {
        return static_cast<std::size_t>(
            QDir(QStringLiteral("/proc/%1/fd").arg(server.processId())).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    }

    // A controller: connects and sends its first report.
    std::unique_ptr<QTcpSocket> Controller(std::uint32_t serial)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(socket->waitForConnected(10000));
        socket->write(Frame(serial));
        EXPECT_TRUE(socket->waitForBytesWritten(10000));
        return socket;
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QProcess server;
};

} // namespace

TEST_F(PortAttack, IdleConnectionsUpToTheLimitLockNoControllerOut)
{
    Start();
    constexpr std::uint32_t kOld = 0x0001E240;
    constexpr std::uint32_t kNew = 0x0001E241;
    auto old = Controller(kOld);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journaled(kOld, EV_NEW_POINT); }, 10000));

    // The attacker opens as many connections as the server has descriptors.
    QProcess attacker;
    attacker.start(QStringLiteral(PORT_ATTACK), {QStringLiteral("hold"), QStringLiteral("--port"), QString::number(port),
                                                 QStringLiteral("--connections"), QString::number(kDescriptorLimit)});
    ASSERT_TRUE(attacker.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return attacker.canReadLine(); }, 60000)) << attacker.readAllStandardError().constData();
    EXPECT_EQ(attacker.readLine().trimmed(), QByteArray("held ") + QByteArray::number(static_cast<qulonglong>(kDescriptorLimit)));
    // The server has taken them in up to its room.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenDescriptors() >= kRoom; }, 30000)) << OpenDescriptors();

    QElapsedTimer took;
    took.start();
    auto newcomer = Controller(kNew);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journaled(kNew, EV_NEW_POINT); }, 2000))
        << "not journaled within 2 s while " << OpenDescriptors() << " descriptors are open";
    const qint64 elapsed = took.elapsed();
    std::printf("a new controller was journaled %lld ms after it connected, with %zu of %llu descriptors open\n",
                static_cast<long long>(elapsed), OpenDescriptors(), static_cast<unsigned long long>(kDescriptorLimit));

    // The controller connected before the attack still reports on its connection.
    old->write(Frame(kOld, RF_SHOCK));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journaled(kOld, EV_SHOCK); }, 10000));
    EXPECT_EQ(old->state(), QAbstractSocket::ConnectedState);

    attacker.closeWriteChannel();
    ASSERT_TRUE(attacker.waitForFinished(30000));
    const QByteArray said = attacker.readAllStandardOutput().trimmed();
    std::printf("attacker: %s\n", said.constData());
    // The server made its room by closing the attacker's oldest connections.
    ASSERT_TRUE(said.startsWith("closed by the server "));
    EXPECT_GE(said.mid(21).toLongLong(), static_cast<long long>(kDescriptorLimit - kRoom));
    Stop();
}

TEST_F(PortAttack, AChurnOfRandomBytesPlantsNoPoint)
{
    Start();
    // 300,000 connections of 64 random bytes each; every hundredth carries a
    // valid CRC, as one in 65,536 random windows would.
    const long connections = qEnvironmentVariableIsSet("OSTREL_CHURN_CONNECTIONS")
        ? qEnvironmentVariable("OSTREL_CHURN_CONNECTIONS").toLong()
        : 300000;
    QProcess attacker;
    attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    attacker.start(QStringLiteral(PORT_ATTACK),
                   {QStringLiteral("churn"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--connections"),
                    QString::number(connections), QStringLiteral("--parallel"), QStringLiteral("64"),
                    QStringLiteral("--seed"), QStringLiteral("2026"), QStringLiteral("--seal-every"), QStringLiteral("100")});
    ASSERT_TRUE(attacker.waitForStarted(10000));
    ASSERT_TRUE(attacker.waitForFinished(1500000));
    const QByteArray said = attacker.readAllStandardOutput().trimmed();
    std::printf("churn: %s\n", said.constData());
    EXPECT_EQ(attacker.exitCode(), 0) << said.constData();

    // The server is still there for a real controller.
    constexpr std::uint32_t kReal = 0x00C0FFEE;
    auto real = Controller(kReal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journaled(kReal, EV_NEW_POINT); }, 10000));
    Stop();

    CManualClock clock(QDateTime::currentSecsSinceEpoch());
    CPointBase registered(clock, folder);
    LoadRegister(registered);
    std::size_t phantoms = 0;
    for (int i = 0; i < registered.count(); ++i)
        phantoms += registered.serials()[static_cast<std::size_t>(i)] != kReal ? 1 : 0;
    std::printf("phantom points: %zu\n", phantoms);
    EXPECT_EQ(phantoms, 0u);
    EXPECT_EQ(registered.count(), 1);
    for (const T_EVENT& e : Journal())
        EXPECT_TRUE(e.serial == 0 || e.serial == kReal) << e.serial;
}
