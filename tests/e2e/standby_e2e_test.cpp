// Two Varkon --service processes of one station on one machine, on
// 127.0.0.2 and 127.0.0.3 with base folders of their own, sharing a private
// PostgreSQL cluster: the one with the receiver lock listens, the other waits;
// kill -9 of the active one hands reception to the standby, no event lost or
// doubled; an active receiver whose session stops answering, or whose
// database stops, stops listening and says why. DISABLED_SwitchOverTimes
// measures the switch-over (--gtest_also_run_disabled_tests).
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "server/store/receiver_lease.h"
#include "server/store/receiver_watch.h"
#include "server/ui/alert_window.h"
#include "server/ui/console_dlg.h"
#include "server/ui/modem_notice.h"
#include "tests/support/pg_cluster_test.h"
#include "tests/support/temp_env.h"

#include "common/clock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>

#include <csignal>
#include <sys/types.h>

namespace {

// receiver, serial, code, source, time
using Key = std::tuple<QString, std::uint32_t, int, int, std::int64_t>;

bool Accepts(const QString& address, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(address, port);
    return probe.waitForConnected(1000);
}

quint16 FreePort()
{
    // Free on both receivers' addresses.
    for (;;) {
        QTcpServer probe;
        probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        const quint16 port = probe.serverPort();
        QTcpServer other;
        if (other.listen(QHostAddress(QStringLiteral("127.0.0.3")), port))
            return port;
    }
}

// One receiver of the pair: its own settings, base folder, name and address.
struct Receiver
{
    QString name;
    QString address;
    QString home;
    QString folder;
    // COM0's device; none when empty.
    QString modemLink;
    std::unique_ptr<QProcess> process;
    QByteArray log;

    const QByteArray& Log()
    {
        if (process)
            log += process->readAllStandardError();
        return log;
    }
    bool Said(const QString& text) { return QString::fromUtf8(Log()).contains(text); }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> all;
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        for (const std::int64_t moment : {now - 86400, now}) {
            std::vector<T_EVENT> events;
            CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, moment), events);
            all.insert(all.end(), events.begin(), events.end());
        }
        return all;
    }
};

class Standby : public CPgClusterTest
{
protected:
    void SetUp() override
    {
        CPgClusterTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        port = FreePort();
        name = CreateDatabase(QStringLiteral("standby"));
        ASSERT_FALSE(name.isEmpty());
        Reconnect();
        a.name = QStringLiteral("priem-a");
        a.address = QStringLiteral("127.0.0.2");
        b.name = QStringLiteral("priem-b");
        b.address = QStringLiteral("127.0.0.3");
        for (Receiver* r : {&a, &b}) {
            r->home = MakeTempFolder();
            r->folder = MakeTempFolder();
            ASSERT_TRUE(WriteSettings(*r));
        }
    }
    void TearDown() override
    {
        for (Receiver* r : {&a, &b})
            if (r->process && r->process->state() != QProcess::NotRunning) {
                r->process->kill();
                r->process->waitForFinished(10000);
            }
        db = QSqlDatabase();
        for (const QString& connection : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(connection);
    }

    void Reconnect()
    {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        db = Connect(name, QStringLiteral("test"));
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    }

    bool WriteSettings(const Receiver& r) const
    {
        QDir(r.home).mkpath(QStringLiteral(".config/Ostrel"));
        QFile settings(r.home + QStringLiteral("/.config/Ostrel/Varkon.conf"));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        QString text = QStringLiteral("[IP%20setting]\nIP%20port=%1\nIP%20service=http://127.0.0.1:1/ip\nListenAddress=%2\n"
                                      "[Setting]\nBase%20folder=%3\n"
                                      "[Database]\nDriver=QPSQL\nHost=%4\nPort=%5\nName=%6\nUser=%7\nReceiverName=%8\n"
                                      "[Ports]\n")
                           .arg(port)
                           .arg(r.address, r.folder, cluster->socketFolder())
                           .arg(cluster->port())
                           .arg(name, CPgCluster::superUser(), r.name);
        for (int n = 0; n < 10; ++n)
            text += n == 0 && !r.modemLink.isEmpty() ? QStringLiteral("COM0=%1\n").arg(r.modemLink)
                                                     : QStringLiteral("COM%1=/nonexistent/ttyCOM%1\n").arg(n);
        return settings.write(text.toUtf8()) > 0 && settings.flush();
    }

    static void Start(Receiver& r)
    {
        r.process = std::make_unique<QProcess>();
        r.log.clear();
        PrepareProgram(*r.process, r.home);
        r.process->setProcessChannelMode(QProcess::SeparateChannels);
        r.process->start(QStringLiteral(VARKON), {QStringLiteral("--service")});
        ASSERT_TRUE(r.process->waitForStarted(10000));
    }
    // Started and active: it listens on its address.
    void StartActive(Receiver& r)
    {
        Start(r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Accepts(r.address, port); }, 60000)) << r.Log().toStdString();
    }
    // Started as the standby: it says so, and --status agrees.
    void StartStandby(Receiver& r)
    {
        Start(r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.Said(QStringLiteral("в резерве")); }, 60000)) << r.Log().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(r) == std::pair(QStringLiteral("standby"), 1); }, 30000));
    }
    static void KillHard(Receiver& r)
    {
        r.process->kill(); // SIGKILL: no stop, no goodbye to the database
        ASSERT_TRUE(r.process->waitForFinished(10000));
        r.Log();
    }
    static void StopCleanly(Receiver& r)
    {
        r.process->terminate();
        ASSERT_TRUE(r.process->waitForFinished(60000));
        EXPECT_EQ(r.process->exitCode(), 0);
        r.Log();
    }

    // What Varkon --status says for a receiver's settings, and its exit code.
    static std::pair<QString, int> Status(const Receiver& r)
    {
        QProcess status;
        PrepareProgram(status, r.home);
        status.setProcessChannelMode(QProcess::SeparateChannels);
        status.start(QStringLiteral(VARKON), {QStringLiteral("--status")});
        if (!status.waitForFinished(30000))
            return {QStringLiteral("hung"), -1};
        return {QString::fromUtf8(status.readAllStandardOutput()).trimmed(), status.exitCode()};
    }

    void RunEmulator(QProcess& emulator, const QString& address, int serial, int controllers, int count, int intervalMs)
    {
        emulator.start(QStringLiteral(GPRS_SIM),
                       {QStringLiteral("--host"), address, QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--serial"), QString::number(serial), QStringLiteral("--controllers"),
                        QString::number(controllers), QStringLiteral("--count"), QString::number(count),
                        QStringLiteral("--interval"), QString::number(intervalMs), QStringLiteral("--spread"),
                        QStringLiteral("--alternate")});
        ASSERT_TRUE(emulator.waitForStarted(10000));
    }

    static std::multiset<Key> Keys(const Receiver& r)
    {
        std::multiset<Key> keys;
        for (const T_EVENT& e : r.Journal()) {
            const std::int64_t time = e.time; // copied out of the packed record
            keys.insert(Key{r.name, static_cast<std::uint32_t>(e.serial), e.code, e.source, time});
        }
        return keys;
    }
    std::multiset<Key> EventRows() const
    {
        std::multiset<Key> keys;
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT receiver, serial, code, source, at FROM event")))
            return keys;
        while (query.next())
            keys.insert(Key{query.value(0).toString(), static_cast<std::uint32_t>(query.value(1).toLongLong()),
                            query.value(2).toInt(), query.value(3).toInt(), query.value(4).toLongLong()});
        return keys;
    }
    // `event` holds exactly the events of both receivers' day files.
    bool Reconciled() const
    {
        std::multiset<Key> journals = Keys(a);
        const std::multiset<Key> other = Keys(b);
        journals.insert(other.begin(), other.end());
        return EventRows() == journals;
    }
    std::size_t RowsOf(const QString& receiver, int serialFrom) const
    {
        std::size_t n = 0;
        for (const Key& key : EventRows())
            n += std::get<0>(key) == receiver && std::get<1>(key) >= static_cast<std::uint32_t>(serialFrom) ? 1 : 0;
        return n;
    }

    // The backend process of the session that holds the receiver lock; 0 when none does.
    qint64 LockHolder() const
    {
        QSqlQuery query(db);
        const std::int64_t key = CReceiverLease::kLockKey;
        if (!query.exec(QStringLiteral("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                       "classid::bigint = %1 AND objid::bigint = %2")
                            .arg(key >> 32)
                            .arg(key & 0xffffffff))
            || !query.next())
            return 0;
        return query.value(0).toLongLong();
    }

    // The active receiver has checked its lock since the standby wrote its
    // row: it knows a standby is there, so it stops receiving when it loses
    // the database (alone, it would go on).
    bool ActiveKnowsTheStandby(const Receiver& active, const Receiver& standby) const
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT a.seen_at > s.since FROM receiver a, receiver s WHERE a.host = '%1' "
                                         "AND a.role = 'active' AND s.host = '%2' AND s.role = 'standby'")
                              .arg(active.name, standby.name))
            && query.next() && query.value(0).toBool();
    }

    // Kills the active receiver and returns the milliseconds until the
    // standby listens; -1 when it does not within the deadline.
    qint64 SwitchOver(Receiver& active, Receiver& standby)
    {
        QElapsedTimer clock;
        KillHard(active);
        clock.start();
        if (!QTest::qWaitFor([&] { return Accepts(standby.address, port); }, 60000))
            return -1;
        return clock.elapsed();
    }

    quint16 port = 0;
    QString name;
    QSqlDatabase db;
    Receiver a;
    Receiver b;
};

} // namespace

TEST_F(Standby, KilledActiveIsReplacedByTheStandbyAndNoEventIsLost)
{
    StartActive(a);
    EXPECT_EQ(Status(a), std::pair(QStringLiteral("active"), 0));
    StartStandby(b);
    EXPECT_FALSE(Accepts(b.address, port)) << "the standby listens";
    EXPECT_EQ(Status(a), std::pair(QStringLiteral("active"), 0));
    // An operator's console names both.
    T_STORE_TARGET target;
    target.postgres = true;
    target.host = cluster->socketFolder();
    target.port = cluster->port();
    target.name = name;
    target.user = CPgCluster::superUser();
    CConsoleDlg console(CClock::System(), target);
    const QString bothShown = QStringLiteral("Приём: %1; в резерве: %2.").arg(a.name, b.name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.ReceiverStatus() == bothShown; }, 10000))
        << console.ReceiverStatus().toStdString();

    // A burst to the active one, killed in the middle of it: the last of
    // its events may be in its day file and not yet in the database.
    QProcess before;
    RunEmulator(before, a.address, 5000, 5, 40, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowsOf(a.name, 5000) >= 20; }, 60000)) << a.Log().toStdString();
    const qint64 switchMs = SwitchOver(a, b);
    ASSERT_GE(switchMs, 0) << b.Log().toStdString();
    std::printf("switch-over after kill -9: %lld ms\n", static_cast<long long>(switchMs));
    EXPECT_LT(switchMs, 10000);
    // The console tells the switch-over once, and names the new active one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return console.ReceiverStatus().startsWith(QStringLiteral("Приём: %1;").arg(b.name)); }, 30000))
        << console.ReceiverStatus().toStdString();
    ASSERT_NE(console.notice().Window(), nullptr);
    EXPECT_TRUE(console.notice().Window()->Text().contains(CReceiverWatch::SwitchedOverText(b.name)))
        << console.notice().Window()->Text().toStdString();
    before.waitForFinished(60000);
    EXPECT_TRUE(b.Said(QStringLiteral("Сервер стал ведущим"))) << b.Log().toStdString();
    EXPECT_EQ(Status(a), std::pair(QStringLiteral("stopped"), 3));
    EXPECT_EQ(Status(b), std::pair(QStringLiteral("active"), 0));
    EXPECT_FALSE(Accepts(a.address, port));

    // The controllers, pointed at the new active receiver, reach `event`
    // under its name.
    QProcess after;
    RunEmulator(after, b.address, 7000, 3, 4, 50);
    ASSERT_TRUE(after.waitForFinished(60000));
    EXPECT_EQ(after.exitCode(), 0) << after.readAll().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowsOf(b.name, 7000) == 3 * (4 + 1); }, 30000))
        << RowsOf(b.name, 7000) << " rows\n"
        << b.Log().toStdString();
    EXPECT_EQ(RowsOf(a.name, 7000), 0u);

    // The dead receiver, started again, is the standby and brings what its
    // day files hold into `event`: nothing missing, nothing twice.
    StartStandby(a);
    EXPECT_FALSE(Accepts(a.address, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Reconciled(); }, 60000))
        << EventRows().size() << " rows for " << Keys(a).size() << " + " << Keys(b).size() << " journaled\n"
        << a.Log().toStdString();
    EXPECT_GT(Keys(a).size(), 20u);

    // The standby's stop leaves the active one as it is.
    StopCleanly(a);
    EXPECT_EQ(Status(a), std::pair(QStringLiteral("stopped"), 3));
    EXPECT_EQ(Status(b), std::pair(QStringLiteral("active"), 0));
    StopCleanly(b);
    EXPECT_TRUE(Reconciled());
}

TEST_F(Standby, ActiveWhoseSessionStopsAnsweringStopsReceiving)
{
    StartActive(a);
    StartStandby(b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveKnowsTheStandby(a, b); }, 30000));
    const qint64 holder = LockHolder();
    ASSERT_GT(holder, 0);
    // The active receiver's session hangs: its server process is stopped
    // while the connection stays open. It still holds the lock.
    ASSERT_EQ(::kill(static_cast<pid_t>(holder), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    const bool stopped = QTest::qWaitFor([&] { return !Accepts(a.address, port); }, 30000);
    const qint64 stoppedMs = clock.elapsed();
    ::kill(static_cast<pid_t>(holder), SIGCONT);
    ASSERT_TRUE(stopped) << a.Log().toStdString();
    std::printf("stopped listening %lld ms after its session hung\n", static_cast<long long>(stoppedMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.Said(QStringLiteral("Приём остановлен")); }, 10000))
        << a.Log().toStdString();
    EXPECT_TRUE(a.Said(QStringLiteral("не ответила"))) << a.Log().toStdString();

    // The hung session goes on and ends; exactly one of the two receives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Accepts(a.address, port) || Accepts(b.address, port); }, 60000))
        << a.Log().toStdString() << b.Log().toStdString();
    QTest::qWait(3 * CReceiverLease::kTickMs); // a second one would have taken it by now
    EXPECT_NE(Accepts(a.address, port), Accepts(b.address, port));
    const auto sa = Status(a);
    const auto sb = Status(b);
    EXPECT_EQ(std::set<QString>({sa.first, sb.first}), std::set<QString>({QStringLiteral("active"), QStringLiteral("standby")}));
}

TEST_F(Standby, DatabaseStoppedStopsReceptionAndOneReceiverResumes)
{
    StartActive(a);
    StartStandby(b);
    // A console's view of the pair.
    T_STORE_TARGET target;
    target.postgres = true;
    target.host = cluster->socketFolder();
    target.port = cluster->port();
    target.name = name;
    target.user = CPgCluster::superUser();
    target.options = QStringLiteral("connect_timeout=2");
    CReceiverWatch watch(target);
    QStringList switches;
    QObject::connect(&watch, &CReceiverWatch::switchedOver, &watch,
                     [&](const QString& host) { switches << CReceiverWatch::SwitchedOverText(host); });
    watch.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.activeHost() == a.name && watch.standbyHost() == b.name; }, 30000))
        << watch.activeHost().toStdString() << " / " << watch.standbyHost().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveKnowsTheStandby(a, b); }, 30000));

    // The database stops during a burst to the active receiver.
    QProcess burst;
    RunEmulator(burst, a.address, 5000, 4, 40, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowsOf(a.name, 5000) >= 10; }, 60000)) << a.Log().toStdString();
    cluster->Stop();
    QElapsedTimer clock;
    clock.start();
    const bool stopped = QTest::qWaitFor([&] { return !Accepts(a.address, port); }, 30000);
    ASSERT_TRUE(stopped) << a.Log().toStdString();
    std::printf("stopped listening %lld ms after the database stopped\n", static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.Said(QStringLiteral("Приём остановлен")); }, 10000))
        << a.Log().toStdString();
    EXPECT_FALSE(Accepts(b.address, port));
    EXPECT_EQ(Status(a), std::pair(QStringLiteral("standby"), 1));

    burst.waitForFinished(60000);
    const std::size_t received = Keys(a).size();

    ASSERT_TRUE(cluster->Start()) << cluster->error().toStdString();
    Reconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Accepts(a.address, port) || Accepts(b.address, port); }, 60000))
        << a.Log().toStdString() << b.Log().toStdString();
    // What the active one received up to its stop is in `event` once the
    // database is back, none of it twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Reconciled(); }, 60000))
        << EventRows().size() << " rows for " << Keys(a).size() << " + " << Keys(b).size() << " journaled\n"
        << a.Log().toStdString();
    EXPECT_GE(Keys(a).size(), received);
    QTest::qWait(3 * CReceiverLease::kTickMs);
    const bool aActive = Accepts(a.address, port);
    EXPECT_NE(aActive, Accepts(b.address, port));
    Receiver& active = aActive ? a : b;
    Receiver& standby = aActive ? b : a;
    EXPECT_EQ(Status(active), std::pair(QStringLiteral("active"), 0));
    EXPECT_EQ(Status(standby), std::pair(QStringLiteral("standby"), 1));
    // The console's watch finds the pair again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return watch.activeHost() == active.name && watch.standbyHost() == standby.name; }, 30000))
        << watch.activeHost().toStdString() << " / " << watch.standbyHost().toStdString();

    // A switch-over: the console is told once, with the new host.
    switches.clear();
    ASSERT_GE(SwitchOver(active, standby), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.activeHost() == standby.name; }, 30000));
    EXPECT_EQ(switches, QStringList({QStringLiteral("Приём перешёл на %1").arg(standby.name)}));
    // The dead one's row grows old: no standby is left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.standbyHost().isEmpty(); }, 30000));
    EXPECT_EQ(switches.size(), 1);
}

TEST_F(Standby, TheWatchNamesTheFreshActiveAndStandbyRows)
{
    T_STORE_TARGET target;
    target.postgres = true;
    target.host = cluster->socketFolder();
    target.port = cluster->port();
    target.name = name;
    target.user = CPgCluster::superUser();
    CReceiverWatch watch(target);
    std::vector<std::pair<QString, QString>> changes;
    QStringList switches;
    QObject::connect(&watch, &CReceiverWatch::changed, &watch,
                     [&](const QString& active, const QString& standby) { changes.emplace_back(active, standby); });
    QObject::connect(&watch, &CReceiverWatch::switchedOver, &watch, [&](const QString& host) { switches << host; });
    // No receiver has run: no table, nothing to tell, and no trouble.
    watch.Start();
    EXPECT_TRUE(watch.IsConnected());
    EXPECT_TRUE(changes.empty());

    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(CReceiverWatch::kTableSql));
    // A row per case: the receivers' own writes, as the lease makes them.
    const auto set = [&](const QString& host, const QString& role, int sinceAgo, int seenAgo) {
        return query.exec(QStringLiteral("INSERT INTO receiver VALUES ('%1', '%2', extract(epoch from now())::bigint - "
                                         "%3, extract(epoch from now())::bigint - %4) ON CONFLICT (host) DO UPDATE SET "
                                         "role = excluded.role, since = excluded.since, seen_at = excluded.seen_at; "
                                         "NOTIFY %5")
                              .arg(host, role)
                              .arg(sinceAgo)
                              .arg(seenAgo)
                              .arg(CReceiverWatch::kChannel));
    };
    ASSERT_TRUE(set(QStringLiteral("r1"), QStringLiteral("active"), 100, 1)) << query.lastError().text().toStdString();
    ASSERT_TRUE(set(QStringLiteral("r2"), QStringLiteral("standby"), 100, 1));
    ASSERT_TRUE(set(QStringLiteral("old"), QStringLiteral("standby"), 500, 60)); // gone long ago
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !changes.empty() && changes.back() == std::pair(QStringLiteral("r1"), QStringLiteral("r2")); },
        10000));
    EXPECT_TRUE(switches.isEmpty());
    // r2 takes over while r1's row is still fresh: the newer role counts.
    ASSERT_TRUE(set(QStringLiteral("r2"), QStringLiteral("active"), 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.activeHost() == QStringLiteral("r2"); }, 10000));
    EXPECT_EQ(watch.standbyHost(), QString());
    EXPECT_EQ(switches, QStringList({QStringLiteral("r2")}));
    EXPECT_EQ(CReceiverWatch::SwitchedOverText(QStringLiteral("r2")), QStringLiteral("Приём перешёл на r2"));
    // r1 comes back as the standby; then r2 stops: nobody is active, and
    // the next active one is a switch-over again.
    ASSERT_TRUE(set(QStringLiteral("r1"), QStringLiteral("standby"), 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.standbyHost() == QStringLiteral("r1"); }, 10000));
    ASSERT_TRUE(set(QStringLiteral("r2"), QStringLiteral("stopped"), 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.activeHost().isEmpty(); }, 10000));
    ASSERT_TRUE(set(QStringLiteral("r1"), QStringLiteral("active"), 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.activeHost() == QStringLiteral("r1"); }, 10000));
    EXPECT_EQ(switches, QStringList({QStringLiteral("r2"), QStringLiteral("r1")}));
}

TEST_F(Standby, TheStandbysModemIsOpenedOnlyOnceItIsActive)
{
    // The standby's machine has a modem: the modem emulator as its COM0.
    b.modemLink = b.home + QStringLiteral("/modem");
    ASSERT_TRUE(WriteSettings(b));
    QProcess modem;
    modem.start(QStringLiteral(MODEM_SIM), {QStringLiteral("--link"), b.modemLink, QStringLiteral("--verbose")});
    ASSERT_TRUE(modem.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.canReadLine(); }, 10000));
    modem.readLine(); // the pseudo-terminal's path
    QByteArray heard;
    const auto modemHeard = [&] {
        heard += modem.readAll();
        return heard.contains("command AT");
    };

    StartActive(a);
    StartStandby(b);
    // Started and checked its role more than once: a receiver looks for its
    // modem as the last step of its start, and the standby has not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ActiveKnowsTheStandby(a, b); }, 30000));
    EXPECT_FALSE(modemHeard()) << heard.toStdString();

    // Active, it finds the modem and polls it.
    ASSERT_GE(SwitchOver(a, b), 0) << b.Log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return modemHeard() && heard.contains("command AT+CMGL"); }, 60000))
        << heard.toStdString() << b.Log().toStdString();
    StopCleanly(b);
    modem.kill();
    modem.waitForFinished(10000);
}

// Not part of the normal run: --gtest_also_run_disabled_tests, with
// VARKON_SWITCHOVER_RUNS runs (10 by default).
TEST_F(Standby, DISABLED_SwitchOverTimes)
{
    const int count = qEnvironmentVariableIsSet("VARKON_SWITCHOVER_RUNS")
        ? std::max(1, qEnvironmentVariableIntValue("VARKON_SWITCHOVER_RUNS"))
        : 10;
    StartActive(a);
    StartStandby(b);
    std::vector<qint64> times;
    Receiver* active = &a;
    Receiver* standby = &b;
    for (int run = 0; run < count; ++run) {
        // Killed at any moment of the standby's 2 s between tries.
        QTest::qWait(QRandomGenerator::global()->bounded(CReceiverLease::kTickMs));
        const qint64 ms = SwitchOver(*active, *standby);
        ASSERT_GE(ms, 0) << standby->Log().toStdString();
        times.push_back(ms);
        std::printf("run %d: %lld ms\n", run + 1, static_cast<long long>(ms));
        std::fflush(stdout);
        std::swap(active, standby);
        StartStandby(*standby);
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const qint64 median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("switch-over after kill -9, %d runs: min %lld ms, median %lld ms, max %lld ms\n", count,
                static_cast<long long>(times.front()), static_cast<long long>(median),
                static_cast<long long>(times.back()));
}
