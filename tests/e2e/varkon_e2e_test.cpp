// The Varkon program as a process: fed by the controller emulator over TCP,
// stopped with SIGTERM, judged by the files it leaves.
#include "common/format_time.h"
#include "common/manual_clock.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "tests/support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include <QElapsedTimer>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VarkonProcess : public ::testing::Test
{
protected:
    VarkonProcess()
    {
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        EXPECT_TRUE(WriteServerSettings(home, port, folder));
    }

    // Starts the server and waits until it has journaled its start: the
    // day file then holds more than `eventsBefore` events.
    void Start(std::size_t eventsBefore = 0)
    {
        PrepareProgram(server, home);
        server.start(QStringLiteral(VARKON), {});
        ASSERT_TRUE(server.waitForStarted(10000));
        // Listening starts before the journals load and the start event is
        // recorded: wait for the start event in today's file.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Journal().size() > eventsBefore; }, 20000));
    }

    void Stop()
    {
        server.terminate(); // SIGTERM
        ASSERT_TRUE(server.waitForFinished(20000));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0);
    }

    QString TodayFile() const
    {
        return CDayJournal::DayFileName(folder, QDateTime::currentSecsSinceEpoch());
    }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> events;
        CDayJournal::ReadDayFile(TodayFile(), events);
        return events;
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QProcess server;
};

} // namespace

TEST_F(VarkonProcess, FedByTheEmulatorAndStoppedBySigterm)
{
    // Two points registered beforehand; the emulator's third is new.
    CManualClock clock(QDateTime::currentSecsSinceEpoch());
    CPointBase registered(clock, folder);
    registered.AddPoint(123456);
    registered.AddPoint(123457);
    registered.SetName(1, QStringLiteral("Банкомат, Тверская 7"));
    ASSERT_TRUE(SaveRegister(registered));
    const QByteArray registerBefore = ReadAll(RegisterPath(registered));

    const std::int64_t began = QDateTime::currentSecsSinceEpoch();
    Start();
    QProcess emulator;
    emulator.start(QStringLiteral(GPRS_SIM),
                   {QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial"), QStringLiteral("123456"),
                    QStringLiteral("--controllers"), QStringLiteral("3"), QStringLiteral("--count"), QStringLiteral("4"),
                    QStringLiteral("--interval"), QStringLiteral("50"), QStringLiteral("--alternate")});
    ASSERT_TRUE(emulator.waitForFinished(30000));
    EXPECT_EQ(emulator.exitCode(), 0) << emulator.readAll().constData();

    // Per registered point: found, shock, found, shock; the new one first
    // announces itself. Plus the start event.
    constexpr std::size_t kExpected = 1 + 4 + 4 + 5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal().size() >= kExpected; }, 20000)) << Journal().size();
    Stop();
    const std::int64_t ended = QDateTime::currentSecsSinceEpoch();

    const QByteArray bytes = ReadAll(TodayFile());
    ASSERT_EQ(bytes.size(), 4 + 24 * static_cast<int>(kExpected + 1));
    const std::uint32_t count = kExpected + 1;
    EXPECT_EQ(bytes.left(4), QByteArray(reinterpret_cast<const char*>(&count), 4));
    const std::vector<T_EVENT> events = Journal();
    EXPECT_EQ(events.front().code, EV_SERVER_STARTED);
    EXPECT_EQ(events.back().code, EV_SERVER_STOPPED);
    std::map<std::uint32_t, std::vector<std::uint8_t>> bySerial;
    std::int64_t previous = began;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QByteArray record = bytes.mid(4 + 24 * static_cast<int>(i), 24);
        EXPECT_EQ(record.mid(2, 2), QByteArray(2, '\0'));
        EXPECT_EQ(record.mid(16, 8), QByteArray(8, '\0'));
        const T_EVENT& e = events[i];
        const std::int64_t time = e.time; // a copy: the packed field is not aligned
        EXPECT_GE(time, previous);
        EXPECT_LE(time, ended);
        previous = time;
        EXPECT_EQ(e.source, e.serial == 0 ? SRC_SYSTEM : SRC_GPRS);
        if (e.serial != 0)
            bySerial[e.serial].push_back(e.code);
    }
    const std::vector<std::uint8_t> known{EV_POINT_FOUND, EV_SHOCK, EV_POINT_FOUND, EV_SHOCK};
    EXPECT_EQ(bySerial[123456], known);
    EXPECT_EQ(bySerial[123457], known);
    EXPECT_EQ(bySerial[123458],
              (std::vector<std::uint8_t>{EV_NEW_POINT, EV_POINT_FOUND, EV_SHOCK, EV_POINT_FOUND, EV_SHOCK}));

    // The new point joined the register file; the operator's points stay
    // exactly as they were saved.
    const QByteArray registerAfter = ReadAll(RegisterPath(registered));
    registered.AddPoint(123458);
    EXPECT_EQ(registerAfter, SerializeRegister(registered));
    EXPECT_NE(registerAfter, registerBefore);
}

TEST_F(VarkonProcess, StopAskedForDuringStartUpIsCarriedOut)
{
    Start();
    Stop();
    // SIGTERM as soon as the port is open: the server may still be loading
    // its files and has not journaled its start yet.
    server.start(QStringLiteral(VARKON), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        return probe.waitForConnected(100);
    }, 20000));
    Stop();
    const std::vector<T_EVENT> events = Journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, EV_SERVER_STOPPED);
}

TEST_F(VarkonProcess, RestartTheSameDayKeepsTheDaysEvents)
{
    Start();
    Stop();
    Start(2);
    Stop();
    const std::vector<T_EVENT> events = Journal();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, EV_SERVER_STARTED);
    EXPECT_EQ(events[1].code, EV_SERVER_STOPPED);
    EXPECT_EQ(events[2].code, EV_SERVER_STARTED);
    EXPECT_EQ(events[3].code, EV_SERVER_STOPPED);
}

TEST_F(VarkonProcess, StopsWithStatusZeroWhileItsErrorBoxesAreOpen)
{
    // The port is taken, so the server opens a box about it at start-up, and
    // the damaged register opens another; SIGTERM must still end it at once.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::Any, port));
    QFile damaged(folder + QStringLiteral("/SerialBase.base"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray::fromHex("0200000001000000"));
    damaged.close();
    Start();
    Stop();
    const auto events = Journal();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.front().code, EV_SERVER_STARTED);
    EXPECT_EQ(events.back().code, EV_SERVER_STOPPED);
}

TEST_F(VarkonProcess, AFullDiskAtTheStopLosesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs to fill needs root; the storage tests cover this in process";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    struct Unmount
    {
        QString folder;
        ~Unmount() { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); }
    } unmount{folder};

    // A day of 501 events in the base folder.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    std::vector<T_EVENT> day(501);
    for (std::size_t i = 0; i < day.size(); ++i) {
        day[i].code = EV_POINT_FOUND;
        day[i].source = SRC_GPRS;
        day[i].time = now - 1;
        day[i].serial = static_cast<std::uint32_t>(1000 + i);
    }
    ASSERT_TRUE(CDayJournal::WriteDayFile(TodayFile(), day));
    const QByteArray before = ReadAll(TodayFile());
    Start(day.size());

    // The disk fills up to the last byte; then the stop.
    {
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write(QByteArray(1, 'f')) == 1) {
        }
    }
    Stop();
    const QByteArray after = ReadAll(TodayFile());
    EXPECT_GE(after.size(), before.size());
    EXPECT_EQ(after.mid(4, before.size() - 4), before.mid(4)); // never shortened nor damaged
    const QString kept = home + QStringLiteral("/.local/share/Ostrel/Varkon/Несохранённые события/")
        + QFileInfo(TodayFile()).fileName();
    std::vector<T_EVENT> saved;
    ASSERT_TRUE(CDayJournal::ReadDayFile(kept, saved));
    ASSERT_EQ(saved.size(), day.size() + 2); // the start and the stop
    EXPECT_EQ(saved.back().code, EV_SERVER_STOPPED);

    // Space again: the next start folds the kept events back.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    Start(day.size() + 2);
    Stop();
    EXPECT_FALSE(QFile::exists(kept));
    const std::vector<T_EVENT> events = Journal();
    ASSERT_EQ(events.size(), day.size() + 4);
    EXPECT_EQ(ReadAll(TodayFile()).mid(4, 24 * static_cast<int>(saved.size())),
              QByteArray(reinterpret_cast<const char*>(saved.data()), static_cast<qsizetype>(24 * saved.size())));
}

TEST_F(VarkonProcess, HostileFilesAmongTheKeptEventsNeitherHangNorHoldUpAStop)
{
    // Left in the folder of kept events: a symbolic link to a FIFO under
    // today's name, a file of 1,000,001 records under yesterday's, and 2,000
    // day files of earlier dates with one event each.
    const QString kept = home + QStringLiteral("/.local/share/Ostrel/Varkon/Несохранённые события");
    ASSERT_TRUE(QDir().mkpath(kept));
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const QString fifo = MakeTempFolder() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString todayName = QFileInfo(TodayFile()).fileName();
    ASSERT_TRUE(QFile::link(fifo, kept + QLatin1Char('/') + todayName));
    const QString huge = kept + QLatin1Char('/') + QFileInfo(CDayJournal::DayFileName(folder, now - 86400)).fileName();
    const qint64 hugeSize = 4 + 24 * static_cast<qint64>(CDayJournal::kMaxDayRecords + 1);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(hugeSize));
    }
    constexpr int kFiles = 2000;
    constexpr std::int64_t kFirstDay = 1420113600; // 1 Jan 2015, noon in Moscow
    for (int i = 0; i < kFiles; ++i) {
        T_EVENT event;
        event.code = EV_ARMED;
        event.source = SRC_GPRS;
        event.time = kFirstDay + i * 86400;
        event.serial = static_cast<std::uint32_t>(i + 1);
        ASSERT_TRUE(CDayJournal::WriteDayFile(CDayJournal::DayFileName(kept, kFirstDay + i * 86400), {event}, nullptr, false));
    }
    const auto foldedDays = [&] {
        int days = 0;
        for (int i = 0; i < kFiles; ++i) {
            std::vector<T_EVENT> events;
            if (CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, kFirstDay + i * 86400), events)) {
                EXPECT_EQ(events.size(), 1u) << i; // never doubled
                ++days;
            }
        }
        return days;
    };

    // A stop as soon as the port is open: the fold is under way or about to be.
    PrepareProgram(server, home);
    server.start(QStringLiteral(VARKON), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        return probe.waitForConnected(100);
    }, 20000));
    QElapsedTimer stopping;
    stopping.start();
    Stop();
    const int firstRun = foldedDays();
    std::printf("stopped %lld ms after SIGTERM, %d of %d kept files folded in by then\n",
                static_cast<long long>(stopping.elapsed()), firstRun, kFiles);
    EXPECT_EQ(QDir(kept).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), kFiles - firstRun + 2);

    // The next start folds the rest; the link and the large file stay.
    QElapsedTimer starting;
    starting.start();
    Start(2);
    std::printf("the next start journaled its start %lld ms after it was begun\n",
                static_cast<long long>(starting.elapsed()));
    Stop();
    EXPECT_EQ(foldedDays(), kFiles);
    EXPECT_TRUE(QFileInfo(kept + QLatin1Char('/') + todayName).isSymLink());
    EXPECT_EQ(QFileInfo(huge).size(), hugeSize);
    EXPECT_EQ(QDir(kept).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 2);
    const std::vector<T_EVENT> events = Journal();
    ASSERT_EQ(events.size(), 4u); // two starts and two stops, nothing folded into today
    EXPECT_EQ(events.back().code, EV_SERVER_STOPPED);
}
