// The station's database as processes: Varkon --service with Driver=QPSQL
// fed by the controller emulator, against a private PostgreSQL cluster; the
// consoles' NOTIFY heard by a listener of Qt's driver; the server stopped
// for 10 s during a burst; Varkon --import run twice; a point edited on a
// console reaching the service's register file.
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/store/alarm_store.h"
#include "server/store/station_feed.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>

namespace {

using Key = std::tuple<std::uint32_t, int, int, std::int64_t>;

// Binding to port 0 lets the system pick a free local port; the probe closes when it goes out of
// scope, so the service can bind the same number later.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Used as the readiness check: the service counts as up once a plain TCP connect to its port
// succeeds within one second.
bool Accepts(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(1000);
}

// Only controller events with an alarm code count; an alarm code from SRC_SYSTEM is excluded. This
// is the rule the test uses to expect one alarm-table row per event.
bool IsStoredAlarm(const T_EVENT& event) { return event.source != SRC_SYSTEM && IsAlarm(event.code); }

// One PostgreSQL cluster is shared by the whole suite. Each test gets its own home folder, data
// folder, receiver port and freshly created database, so the tests never see each other's rows.
class Station : public ::testing::Test
{
protected:
    // With no PostgreSQL binaries the cluster is never created and started stays false; SetUp then
    // skips every test before anything touches cluster.
    static void SetUpTestSuite()
    {
        if (CPgCluster::BinFolder().isEmpty())
            return;
        cluster = new CPgCluster;
        started = cluster->Start();
    }
    static void TearDownTestSuite()
    {
        delete cluster;
        cluster = nullptr;
    }

    // The skip check must come before the started assertion, because cluster is null when the
    // binaries are missing.
    void SetUp() override
    {
        if (CPgCluster::BinFolder().isEmpty())
            GTEST_SKIP() << "PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the station's database is not tested";
        ASSERT_TRUE(started) << cluster->error().toStdString();
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        ASSERT_TRUE(WriteServerSettings(home, port, folder));
        // The static counter gives each test in the process a distinct database name, for example
        // station_1 and then station_2, so CREATE DATABASE never collides.
        static int next = 0;
        name = QStringLiteral("station_%1").arg(++next);
        // The new database is created through the cluster's default postgres database, on a
        // separate connection named admin.
        QSqlDatabase admin = Connect(QStringLiteral("postgres"), QStringLiteral("admin"));
        ASSERT_TRUE(admin.isOpen()) << admin.lastError().text().toStdString();
        QSqlQuery query(admin);
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) << query.lastError().text().toStdString();
        db = Connect(name, QStringLiteral("test"));
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    }
    // The db handle is released first, because removeDatabase warns and leaves the connection open
    // while a QSqlDatabase copy still refers to it.
    void TearDown() override
    {
        db = QSqlDatabase();
        for (const QString& connection : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(connection);
    }

    // The host is the cluster's socket folder, so the driver connects over a Unix-domain socket.
    // The handle is returned even when open fails, and callers check isOpen. Reusing a connection
    // name replaces the earlier connection.
    static QSqlDatabase Connect(const QString& database, const QString& connection)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(cluster->socketFolder());
        db.setPort(cluster->port());
        db.setDatabaseName(database);
        db.setUserName(CPgCluster::superUser());
        db.open();
        return db;
    }

    // The settings of a station's receiver: [Database] names the test's database.
    void UsePostgres()
    {
        // This appends to the settings file that WriteServerSettings created in SetUp. It has to
        // run before StartService or --import, since the program reads its settings only when it
        // starts. Without it the service keeps its default SQLite store.
        QFile settings(home + QStringLiteral("/.config/Ostrel/Varkon.conf"));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(QStringLiteral("[Database]\nDriver=QPSQL\nHost=%1\nPort=%2\nName=%3\nUser=%4\n")
                           .arg(cluster->socketFolder())
                           .arg(cluster->port())
                           .arg(name, CPgCluster::superUser())
                           .toUtf8());
    }

    // A started process is not yet ready; the wait of up to 60 s for the receiver port to accept
    // connections marks the point where the service takes reports. On timeout, the service's
    // stderr goes into the failure message.
    void StartService(QProcess& service)
    {
        PrepareProgram(service, home);
        service.setProcessChannelMode(QProcess::SeparateChannels);
        service.start(QStringLiteral(VARKON), {QStringLiteral("--service")});
        ASSERT_TRUE(service.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Accepts(port); }, 60000))
            << service.readAllStandardError().toStdString();
    }
    // terminate sends SIGTERM on Unix, so the service can journal its stop and exit with code 0,
    // which the test requires.
    static void StopService(QProcess& service)
    {
        service.terminate();
        ASSERT_TRUE(service.waitForFinished(60000));
        EXPECT_EQ(service.exitCode(), 0);
    }

    // The emulated controllers start at serial 5000. Each one first registers as a new point and
    // then sends count reports, spaced intervalMs apart. Going by the tests' own expectations,
    // every second report is an alarm.
    void RunEmulator(QProcess& emulator, int controllers, int count, int intervalMs)
    {
        emulator.start(QStringLiteral(GPRS_SIM),
                       {QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial"),
                        QStringLiteral("5000"), QStringLiteral("--controllers"), QString::number(controllers),
                        QStringLiteral("--count"), QString::number(count), QStringLiteral("--interval"),
                        QString::number(intervalMs), QStringLiteral("--spread"), QStringLiteral("--alternate")});
        ASSERT_TRUE(emulator.waitForStarted(10000));
    }

    // Every event of the day files (today's and yesterday's).
    std::vector<T_EVENT> Journal() const
    {
        // Yesterday's file is read as well, so a run that crosses midnight still finds every event
        // it produced.
        std::vector<T_EVENT> all;
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        for (const std::int64_t moment : {now - 86400, now}) {
            std::vector<T_EVENT> events;
            CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, moment), events);
            all.insert(all.end(), events.begin(), events.end());
        }
        return all;
    }
    // A multiset keeps duplicates, so a row stored twice makes the comparison with the day files
    // fail instead of being hidden.
    static std::multiset<Key> Keys(const std::vector<T_EVENT>& events, bool alarmsOnly)
    {
        std::multiset<Key> keys;
        for (const T_EVENT& e : events)
            if (!alarmsOnly || IsStoredAlarm(e)) {
                const std::int64_t time = e.time; // copied out of the packed record
                keys.insert(Key{static_cast<std::uint32_t>(e.serial), e.code, e.source, time});
            }
        return keys;
    }
    // A failed query returns an empty set rather than asserting. This lets the polling predicates
    // simply keep waiting while the server is down or the tables do not exist yet.
    std::multiset<Key> Rows(const QString& select) const
    {
        std::multiset<Key> keys;
        QSqlQuery query(db);
        if (!query.exec(select))
            return keys;
        while (query.next())
            keys.insert(Key{static_cast<std::uint32_t>(query.value(0).toLongLong()), query.value(1).toInt(),
                            query.value(2).toInt(), query.value(3).toLongLong()});
        return keys;
    }
    std::multiset<Key> EventRows() const { return Rows(QStringLiteral("SELECT serial, code, source, at FROM event")); }
    std::multiset<Key> AlarmRows() const
    {
        return Rows(QStringLiteral("SELECT serial, code, source, raised_at FROM alarm"));
    }
    // Returns -1 when the query fails, so it can never equal an expected count.
    qlonglong Count(const QString& table) const
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && query.next()
            ? query.value(0).toLongLong()
            : -1;
    }
    // The database holds exactly the day files' events, and an alarm row for
    // each of their alarm events.
    bool Reconciled() const
    {
        // The non-empty check stops an empty journal and an empty database from counting as
        // reconciled.
        const std::vector<T_EVENT> journal = Journal();
        return !journal.empty() && EventRows() == Keys(journal, false) && AlarmRows() == Keys(journal, true);
    }

    static inline CPgCluster* cluster = nullptr;
    static inline bool started = false;
    QString home;
    QString folder;
    quint16 port = 0;
    QString name;
    QSqlDatabase db;
};

} // namespace

TEST_F(Station, ServiceWritesEventsAlarmsAndPointsAndTellsListeners)
{
    UsePostgres();
    // A console's listener, there before the service writes anything.
    QSqlDatabase listener = Connect(name, QStringLiteral("listener"));
    ASSERT_TRUE(listener.isOpen());
    // Ids heard on each notification channel, filled by the driver's notification signal. That
    // signal is delivered only while qWaitFor spins the event loop.
    std::map<QString, std::set<qlonglong>> heard;
    QObject::connect(listener.driver(), &QSqlDriver::notification, listener.driver(),
                     [&](const QString& channel, QSqlDriver::NotificationSource, const QVariant& payload) {
                         // One notification payload may carry several ids, and each is recorded
                         // separately.
                         for (const std::int64_t id : CAlarmStore::IdsOf(payload.toString()))
                             heard[channel].insert(id);
                     });
    // Subscribing before the service starts means no commit can be announced before the listener
    // exists.
    for (const QString& channel : {CAlarmStore::kEventChannel, CAlarmStore::kAlarmChannel, CAlarmStore::kPointChannel})
        ASSERT_TRUE(listener.driver()->subscribeToNotification(channel));

    QProcess service;
    StartService(service);
    QProcess emulator;
    RunEmulator(emulator, 3, 4, 100);
    ASSERT_TRUE(emulator.waitForFinished(60000));
    EXPECT_EQ(emulator.exitCode(), 0) << emulator.readAll().constData();

    // 3 controllers × (new point + 4 reports), half of the reports alarms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Reconciled() && AlarmRows().size() == 6; }, 30000))
        << "events " << EventRows().size() << " of " << Journal().size() << ", alarms " << AlarmRows().size() << "\n"
        << service.readAllStandardError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("point")), 3);
    QSqlQuery query(db);
    // Every event row must carry this machine's host name as its receiver, and there must be
    // exactly one distinct value.
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT DISTINCT receiver FROM event")) && query.next());
    EXPECT_EQ(query.value(0).toString(), QSysInfo::machineHostName());
    EXPECT_FALSE(query.next());

    // Every row was told, with its id, once its transaction was committed.
    const auto ids = [&](const QString& select) {
        std::set<qlonglong> all;
        QSqlQuery rows(db);
        rows.exec(select);
        while (rows.next())
            all.insert(rows.value(0).toLongLong());
        return all;
    };
    const std::set<qlonglong> events = ids(QStringLiteral("SELECT id FROM event"));
    const std::set<qlonglong> alarms = ids(QStringLiteral("SELECT id FROM alarm"));
    // The point channel reports point serials, not row ids, so it is compared with the serial
    // column.
    const std::set<qlonglong> points = ids(QStringLiteral("SELECT serial FROM point"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return heard[CAlarmStore::kEventChannel] == events && heard[CAlarmStore::kAlarmChannel] == alarms
                && heard[CAlarmStore::kPointChannel] == points;
        },
        10000))
        << heard[CAlarmStore::kEventChannel].size() << " of " << events.size() << " events heard";

    // The stop is journaled and reaches the database too.
    StopService(service);
    // This runs after the stop, so the final server-stopped event must also be in both the day
    // file and the table.
    EXPECT_TRUE(Reconciled());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT code FROM event ORDER BY id DESC LIMIT 1")) && query.next());
    EXPECT_EQ(query.value(0).toInt(), EV_SERVER_STOPPED);
}

TEST_F(Station, DatabaseStoppedDuringABurstIsReconciledAfterwards)
{
    UsePostgres();
    QProcess service;
    StartService(service);
    constexpr int kControllers = 20;
    constexpr int kFrames = 30;
    QProcess emulator;
    // 30 frames at 700 ms is about 21 s of reports, which is long enough for the 10 s outage to
    // fall in the middle of the burst.
    RunEmulator(emulator, kControllers, kFrames, 700); // about 20 s of reports
    // The cluster is stopped only after at least one alarm has reached the database, so the outage
    // interrupts a service that is already writing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("alarm")) > 0; }, 30000));

    cluster->Stop();
    QElapsedTimer down;
    down.start();
    QByteArray said;
    // Down for 10 s, and the service says so in its journal.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += service.readAllStandardError();
            // Both conditions must hold: at least 10 s of downtime, and the service's
            // no-connection message for PostgreSQL in its stderr.
            return down.elapsed() >= 10000 && QString::fromUtf8(said).contains(QStringLiteral("нет связи с PostgreSQL, база"));
        },
        60000))
        << said.toStdString();
    // Taking the journal size at the end of the outage lets the test show later that the day files
    // kept growing after the database came back.
    const std::size_t duringOutage = Journal().size();
    ASSERT_TRUE(cluster->Start()) << cluster->error().toStdString();
    // The old connection died with the server. The handle is dropped and the test connection
    // removed before the same name is added again.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("test"));
    db = Connect(name, QStringLiteral("test"));
    ASSERT_TRUE(db.isOpen());

    ASSERT_TRUE(emulator.waitForFinished(120000));
    EXPECT_EQ(emulator.exitCode(), 0) << emulator.readAll().constData();
    // The day files lost nothing: every report of every controller is
    // there once the service has taken the last ones in.
    const auto fromControllers = [&] {
        std::size_t count = 0;
        for (const T_EVENT& e : Journal())
            count += e.source != SRC_SYSTEM ? 1 : 0;
        return count;
    };
    // 20 controllers × (1 new point + 30 reports) = 620 controller events. SRC_SYSTEM events are
    // not counted.
    const std::size_t expected = kControllers * (kFrames + 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fromControllers() >= expected; }, 30000));
    // The wait only needs at least 620; this check then requires exactly 620, so no report was
    // journaled twice.
    EXPECT_EQ(fromControllers(), expected);
    EXPECT_GT(Journal().size(), duringOutage);
    // The database holds the same events and alarms, none doubled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Reconciled(); }, 60000))
        << "events " << EventRows().size() << " of " << Journal().size() << "\n"
        << QString::fromUtf8(said + service.readAllStandardError()).toStdString();
    // And says that it writes again.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            said += service.readAllStandardError();
            return QString::fromUtf8(said).contains(QStringLiteral("снова записывается"));
        },
        10000))
        << said.toStdString();
    StopService(service);
    EXPECT_TRUE(Reconciled());
}

TEST_F(Station, ImportTwiceAddsNothingTheSecondTime)
{
    // A desk's folder: the register, today's file and Alarms.sqlite of a run on SQLite.
    {
        // No UsePostgres yet, so this run stores alarms in the SQLite file whose presence is
        // checked below.
        QProcess service;
        StartService(service);
        QProcess emulator;
        RunEmulator(emulator, 5, 4, 50);
        ASSERT_TRUE(emulator.waitForFinished(60000));
        // 5 controllers × (point + 4 reports) = 25 events, and the +1 leaves room for at least one
        // further journaled event.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Journal().size() >= 5 * 5 + 1; }, 30000));
        StopService(service);
    }
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/") + CAlarmStore::kFileName));
    const std::vector<T_EVENT> journal = Journal();
    // The window runs from 0 to one second past now, which takes in every alarm raised so far.
    const std::size_t alarms = CAlarmStore::ReadRaisedBetween(folder, 0, QDateTime::currentSecsSinceEpoch() + 1).size();
    // Of the 20 reports, 10 are alarms.
    ASSERT_EQ(alarms, 10u);
    UsePostgres();

    struct Counts
    {
        qlonglong points, events, alarms;
        bool operator==(const Counts&) const = default;
    };
    std::vector<Counts> after;
    // The first run must add everything it reads; added = 0 on the second run expects every read
    // record to be found already present.
    for (int run = 0; run < 2; ++run) {
        QProcess import;
        PrepareProgram(import, home);
        import.setProcessChannelMode(QProcess::SeparateChannels);
        import.start(QStringLiteral(VARKON), {QStringLiteral("--import")});
        ASSERT_TRUE(import.waitForFinished(60000));
        const QString out = QString::fromUtf8(import.readAllStandardOutput());
        EXPECT_EQ(import.exitCode(), 0) << out.toStdString() << import.readAllStandardError().toStdString();
        const int added = run == 0 ? 1 : 0;
        EXPECT_TRUE(out.contains(QStringLiteral("Точки: прочитано 5, добавлено %1.").arg(5 * added))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Тревоги: прочитано 10, добавлено %1.").arg(10 * added)))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("событий %1 (добавлено %2)").arg(journal.size()).arg(journal.size() * added)))
            << out.toStdString();
        after.push_back({Count(QStringLiteral("point")), Count(QStringLiteral("event")), Count(QStringLiteral("alarm"))});
    }
    // After the first import the tables hold the 5 points, every journal event and the 10 alarms.
    EXPECT_EQ(after[0], (Counts{5, static_cast<qlonglong>(journal.size()), 10}));
    EXPECT_EQ(after[1], after[0]);
    // Besides the counts, the event rows must match the journal key for key.
    EXPECT_EQ(EventRows(), Keys(journal, false));
}

TEST_F(Station, APointEditedOnAConsoleReachesTheRegisterFileAndStays)
{
    UsePostgres();
    // The console's connection settings point at the same database that UsePostgres gives the
    // service.
    T_STORE_TARGET target;
    target.postgres = true;
    target.host = cluster->socketFolder();
    target.port = cluster->port();
    target.name = name;
    target.user = CPgCluster::superUser();
    target.description = QStringLiteral("PostgreSQL, база \"%1\"").arg(name);
    // The register file as the service wrote it last.
    const auto registerEntry = [&](std::uint32_t serial) -> std::optional<std::tuple<QString, QString, QString>> {
        QFile file(folder + QStringLiteral("/SerialBase.base"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const RegisterContents c = ParseRegister(file.readAll()).contents;
        for (std::size_t i = 0; i < c.serials.size(); ++i)
            if (c.serials[i] == serial && i < c.phones.size())
                return std::tuple(c.names[i], c.descriptions[i], c.phones[i]);
        return std::nullopt;
    };
    const auto renamed = std::tuple(QStringLiteral("Банкомат \"Север\""), QStringLiteral("у входа; 2 этаж"),
                                    QStringLiteral("9161234567"));
    // Serial 777777 is never sent by the emulator, so it can only reach the register through the
    // console.
    const auto byHand = std::tuple(QStringLiteral("Касса 3"), QString(), QStringLiteral("9160000000"));
    {
        QProcess service;
        StartService(service);
        // A point the service registers itself.
        QProcess emulator;
        RunEmulator(emulator, 1, 1, 100);
        ASSERT_TRUE(emulator.waitForFinished(60000));
        // Waiting for both the register entry and the table row ensures the service has finished
        // registering point 5000 before the console edits it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return registerEntry(5000).has_value() && Count(QStringLiteral("point")) == 1; },
                                    30000))
            << service.readAllStandardError().toStdString();

        // Open is given a moment one day back.
        CStationFeed console(target);
        ASSERT_TRUE(console.Open(QDateTime::currentSecsSinceEpoch() - 86400)) << console.error().toStdString();
        // Both saves go straight to the database; the service has to pick them up and rewrite the
        // register file.
        ASSERT_TRUE(console.SavePoint(5000, {std::get<0>(renamed), std::get<1>(renamed), std::get<2>(renamed)}))
            << console.error().toStdString();
        ASSERT_TRUE(console.SavePoint(777777, {std::get<0>(byHand), std::get<1>(byHand), std::get<2>(byHand)}))
            << console.error().toStdString();
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return registerEntry(5000) == renamed && registerEntry(777777) == byHand; }, 30000))
            << QString::fromUtf8(service.readAllStandardError()).toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                said += service.readAllStandardError();
                // The serials appear in the log as two 4-digit hex halves: 5000 = 0x1388 becomes
                // 0000 - 1388, and 777777 = 0xBDE31 becomes 000B - DE31.
                return said.contains(QStringLiteral("Точка 0000 - 1388 изменена на посту оператора.").toUtf8())
                    && said.contains(QStringLiteral("Точка 000B - DE31 добавлена на посту оператора.").toUtf8());
            },
            10000))
            << said.toStdString();
        StopService(service);
    }
    // A restart keeps them, in the file and in the table.
    QProcess service;
    StartService(service);
    // Reads a point's name, description and phone from the table, or nullopt when no row has that
    // serial.
    const auto row = [&](std::uint32_t serial) -> std::optional<std::tuple<QString, QString, QString>> {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT name, description, phone FROM point WHERE serial = ?"));
        query.addBindValue(static_cast<qlonglong>(serial));
        if (!query.exec() || !query.next())
            return std::nullopt;
        return std::tuple(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
    };
    // Started means the register and its reconciliation with the table are done.
    StopService(service);
    EXPECT_EQ(registerEntry(5000), renamed);
    EXPECT_EQ(registerEntry(777777), byHand);
    EXPECT_EQ(row(5000), renamed);
    EXPECT_EQ(row(777777), byHand);
    // Exactly two points, so the restart neither duplicated a point nor brought back any other.
    EXPECT_EQ(Count(QStringLiteral("point")), 2);
}
