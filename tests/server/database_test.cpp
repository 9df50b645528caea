// The [Database] settings, "Проверить" against a private PostgreSQL cluster
// and an SQLite file, and the settings page that runs it.
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/service/database_check.h"
#include "server/service/database_settings.h"
#include "server/store/alarm_store.h"
#include "server/store/station_feed.h"
#include "server/store/store_schema.h"
#include "server/model/event_codes.h"
#include "server/ui/database_page.h"
#include "server/ui/setup_dlg.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_env.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSpinBox>
#include <QSysInfo>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

void ClearSettings()
{
    QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kServerProgram)).clear();
}

// One cluster for the whole run of this program: initdb is slow.
class PostgresTest : public ::testing::Test
{
protected:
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
    void SetUp() override
    {
        if (CPgCluster::BinFolder().isEmpty())
            GTEST_SKIP() << "PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the station's database is not tested";
        ASSERT_TRUE(started) << cluster->error().toStdString();
    }

    // The cluster's superuser over its socket.
    static T_DATABASE_SETTINGS OverSocket()
    {
        T_DATABASE_SETTINGS settings;
        settings.driver = QString::fromUtf16(T_DATABASE_SETTINGS::kPostgres);
        settings.host = cluster->socketFolder();
        settings.port = cluster->port();
        settings.name = QStringLiteral("postgres");
        settings.user = CPgCluster::superUser();
        return settings;
    }

    static inline CPgCluster* cluster = nullptr;
    static inline bool started = false;
};

} // namespace

TEST(DatabaseSettings, DefaultsRoundTripAndUnusableValues)
{
    ClearSettings();
    const T_DATABASE_SETTINGS defaults = LoadDatabaseSettings();
    EXPECT_EQ(defaults.driver, QStringLiteral("QSQLITE"));
    EXPECT_FALSE(defaults.IsPostgres());
    EXPECT_EQ(defaults.port, 5432);
    EXPECT_EQ(defaults.host, QString());
    EXPECT_EQ(defaults.password, QString());

    T_DATABASE_SETTINGS station;
    station.driver = QStringLiteral("QPSQL");
    station.host = QStringLiteral("/run/postgresql");
    station.port = 5433;
    station.name = QStringLiteral("станция");
    station.user = QStringLiteral("varkon");
    station.password = QStringLiteral(" пароль; с пробелами ");
    SaveDatabaseSettings(station);
    const T_DATABASE_SETTINGS read = LoadDatabaseSettings();
    EXPECT_TRUE(read.IsPostgres());
    EXPECT_EQ(read.host, station.host);
    EXPECT_EQ(read.port, station.port);
    EXPECT_EQ(read.name, station.name);
    EXPECT_EQ(read.user, station.user);
    EXPECT_EQ(read.password, station.password);

    // An unknown driver is SQLite's, a port out of range the default; the
    // driver's name is taken in any case.
    const std::tuple<const char*, const char*, QString, int> cases[] = {
        {"qpsql", "70000", QStringLiteral("QPSQL"), 5432},
        {"QMYSQL", "0", QStringLiteral("QSQLITE"), 5432},
        {"", "abc", QStringLiteral("QSQLITE"), 5432},
        {"QSQLITE", "1", QStringLiteral("QSQLITE"), 1},
    };
    for (const auto& [driver, port, wantDriver, wantPort] : cases) {
        Store().WriteString(QStringLiteral("Database"), QStringLiteral("Driver"), QString::fromLatin1(driver));
        Store().WriteString(QStringLiteral("Database"), QStringLiteral("Port"), QString::fromLatin1(port));
        const T_DATABASE_SETTINGS s = LoadDatabaseSettings();
        EXPECT_EQ(s.driver, wantDriver) << driver;
        EXPECT_EQ(s.port, wantPort) << port;
    }
    ClearSettings();
}

TEST(DatabaseSettings, TheReceiverNameIsTheHostsUnlessTheFileNamesOne)
{
    ClearSettings();
    EXPECT_EQ(LoadDatabaseSettings().receiverName, QString());
    EXPECT_EQ(StoreTargetOf(LoadDatabaseSettings()).receiver, QSysInfo::machineHostName());
    Store().WriteString(QStringLiteral("Database"), QStringLiteral("ReceiverName"), QStringLiteral(" приём-2 "));
    EXPECT_EQ(LoadDatabaseSettings().receiverName, QStringLiteral("приём-2"));
    EXPECT_EQ(StoreTargetOf(LoadDatabaseSettings()).receiver, QStringLiteral("приём-2"));
    // "Установки" has no field for it: saving the page keeps it.
    SaveDatabaseSettings(T_DATABASE_SETTINGS{});
    EXPECT_EQ(LoadDatabaseSettings().receiverName, QStringLiteral("приём-2"));
    ClearSettings();
}

TEST(DatabaseCheck, LibpqFailuresAreToldInRussian)
{
    T_DATABASE_SETTINGS s;
    s.driver = QStringLiteral("QPSQL");
    s.host = QStringLiteral("db.station");
    s.port = 5999;
    s.name = QStringLiteral("varkon");
    s.user = QStringLiteral("operator");
    const std::pair<const char*, QString> cases[] = {
        {"connection to server at \"10.0.0.5\", port 5999 failed: Connection refused\n\tIs the server running?",
         QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не принимает соединения (db.station, порт 5999).")},
        {"connection to server at \"10.0.0.5\", port 5999 failed: timeout expired",
         QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не ответил за 5 с (db.station, порт 5999).")},
        {"could not translate host name \"db.station\" to address: Name or service not known",
         QStringLiteral("Нет соединения с базой данных: имя узла \"db.station\" не найдено.")},
        {"FATAL:  password authentication failed for user \"operator\"",
         QStringLiteral("Нет соединения с базой данных: неверный пароль пользователя \"operator\".")},
        {"fe_sendauth: no password supplied",
         QStringLiteral("Нет соединения с базой данных: сервер требует пароль пользователя \"operator\".")},
        {"FATAL:  database \"varkon\" does not exist",
         QStringLiteral("Нет соединения с базой данных: на сервере нет базы данных \"varkon\".")},
        {"FATAL:  role \"operator\" does not exist",
         QStringLiteral("Нет соединения с базой данных: на сервере нет пользователя \"operator\".")},
        {"FATAL:  no pg_hba.conf entry for host \"10.0.0.7\", user \"operator\"",
         QStringLiteral("Нет соединения с базой данных: сервер не разрешает вход с этого компьютера (pg_hba.conf).")},
    };
    for (const auto& [libpq, text] : cases)
        EXPECT_EQ(DatabaseFailureText(s, QString::fromLatin1(libpq)), text) << libpq;
}

TEST(DatabaseCheck, SqliteNamesItsFile)
{
    const QString folder = MakeTempFolder();
    const QString file = QDir(folder).filePath(QStringLiteral("Alarms.sqlite"));
    const T_DATABASE_CHECK missing = CheckDatabase(T_DATABASE_SETTINGS{}, file);
    EXPECT_TRUE(missing.ok);
    EXPECT_TRUE(missing.text.startsWith(QStringLiteral("База SQLite на этом компьютере: ") + file)) << missing.text.toStdString();
    EXPECT_TRUE(missing.text.contains(QStringLiteral("будет создан"))) << missing.text.toStdString();
    EXPECT_TRUE(missing.text.contains(QStringLiteral("SQLite 3."))) << missing.text.toStdString();
    EXPECT_FALSE(QFile::exists(file)); // a check creates nothing
}

TEST_F(PostgresTest, ConnectsOverItsSocketAndOverTcpAndSaysTheVersion)
{
    T_DATABASE_SETTINGS tcp = OverSocket();
    tcp.host = QStringLiteral("127.0.0.1");
    for (const T_DATABASE_SETTINGS& settings : {OverSocket(), tcp}) {
        const T_DATABASE_CHECK result = CheckDatabase(settings, QString());
        EXPECT_TRUE(result.ok) << result.text.toStdString();
        EXPECT_TRUE(result.text.startsWith(QStringLiteral("Соединение установлено: PostgreSQL 1"))) << result.text.toStdString();
        EXPECT_TRUE(result.text.contains(QStringLiteral("база данных \"postgres\", пользователь \"postgres\"")))
            << result.text.toStdString();
    }
}

TEST_F(PostgresTest, AWrongPortOrDatabaseIsToldInRussian)
{
    int wrongPort = cluster->port() == 65535 ? 65534 : cluster->port() + 1;
    T_DATABASE_SETTINGS tcp = OverSocket();
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.port = wrongPort;
    T_DATABASE_SETTINGS socket = OverSocket();
    socket.port = wrongPort;
    T_DATABASE_SETTINGS noDatabase = OverSocket();
    noDatabase.name = QStringLiteral("nothing_here");
    const std::pair<T_DATABASE_SETTINGS, QString> cases[] = {
        {tcp, QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не принимает соединения (127.0.0.1, порт %1).")
                  .arg(wrongPort)},
        {socket, QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не найден: нет его сокета (через сокет в "
                                "папке %1, порт %2).")
                     .arg(cluster->socketFolder())
                     .arg(wrongPort)},
        {noDatabase, QStringLiteral("Нет соединения с базой данных: на сервере нет базы данных \"nothing_here\".")},
    };
    for (const auto& [settings, text] : cases) {
        const T_DATABASE_CHECK result = CheckDatabase(settings, QString());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, text);
    }
}

TEST_F(PostgresTest, TheSettingsPageChecksWithoutHoldingUpTheWindow)
{
    ClearSettings();
    SaveDatabaseSettings(OverSocket());
    CSetupDlg dialog;
    auto* page = dialog.findChild<CDatabasePage*>(QStringLiteral("databasePage"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("driverBox"))->currentText(), QStringLiteral("PostgreSQL станции"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->text(), cluster->socketFolder());
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("checkResult"));
    auto* check = dialog.findChild<QPushButton*>(QStringLiteral("checkButton"));

    // The port as typed, not as stored: a wrong one fails, the right one works.
    auto* port = dialog.findChild<QSpinBox*>(QStringLiteral("databasePortEdit"));
    port->setValue(cluster->port() == 65535 ? 65534 : cluster->port() + 1);
    check->click();
    EXPECT_FALSE(check->isEnabled()); // the window goes on while the server is looked for
    EXPECT_EQ(result->text(), QStringLiteral("Проверка соединения..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isEnabled(); }, 30000));
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не найден")))
        << result->text().toStdString();

    port->setValue(cluster->port());
    check->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isEnabled(); }, 30000));
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Соединение установлено: PostgreSQL"))) << result->text().toStdString();

    // OK stores the page's values; SQLite turns the server's fields off.
    dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("varkon_station"));
    dialog.accept();
    EXPECT_EQ(LoadDatabaseSettings().name, QStringLiteral("varkon_station"));
    EXPECT_EQ(LoadDatabaseSettings().port, cluster->port());
    CSetupDlg again;
    auto* driver = again.findChild<QComboBox*>(QStringLiteral("driverBox"));
    EXPECT_TRUE(again.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->isEnabled());
    driver->setCurrentIndex(driver->findData(QStringLiteral("QSQLITE")));
    EXPECT_FALSE(again.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->isEnabled());
    again.accept();
    EXPECT_FALSE(LoadDatabaseSettings().IsPostgres());
    ClearSettings();
}

TEST_F(PostgresTest, ACheckOfAServerThatDoesNotAnswerIsBounded)
{
    // A listener that accepts nothing and answers nothing: libpq waits for
    // the server's greeting until connect_timeout.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    T_DATABASE_SETTINGS settings = OverSocket();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = silent.serverPort();
    QElapsedTimer timer;
    timer.start();
    const T_DATABASE_CHECK result = CheckDatabase(settings, QString());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не ответил за 5 с (127.0.0.1, порт %1).")
                               .arg(silent.serverPort()));
    EXPECT_LT(timer.elapsed(), 60000);
}

// The store on the station's server: its tables, the version in a one-row
// table, a second open that changes nothing, and a newer version refused.
TEST_F(PostgresTest, TheStoreMakesTheStationTablesAndKeepsItsVersionInOneRow)
{
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("schema-admin"));
        admin.setHostName(cluster->socketFolder());
        admin.setPort(cluster->port());
        admin.setDatabaseName(QStringLiteral("postgres"));
        admin.setUserName(CPgCluster::superUser());
        ASSERT_TRUE(admin.open());
        QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE schema_test"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-admin"));
    T_DATABASE_SETTINGS settings = OverSocket();
    settings.name = QStringLiteral("schema_test");
    CManualClock clock(1765000000);
    const QString folder = MakeTempFolder();
    for (int open = 0; open < 2; ++open) {
        CAlarmStore store(folder, clock);
        store.UseDatabase(StoreTargetOf(settings));
        ASSERT_TRUE(store.Open(clock.Now())) << store.Error().toStdString();
        EXPECT_TRUE(store.IsStation());
        T_ALARM alarm;
        alarm.serial = 77;
        alarm.code = 1;
        alarm.raisedAt = clock.Now();
        store.Insert(alarm);
        ASSERT_TRUE(store.Commit());
        store.Close();
    }
    // Nothing is written in the base folder: no Alarms.sqlite beside the day files.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("schema-check"));
        db.setHostName(cluster->socketFolder());
        db.setPort(cluster->port());
        db.setDatabaseName(settings.name);
        db.setUserName(CPgCluster::superUser());
        ASSERT_TRUE(db.open());
        for (const QString& table : {QStringLiteral("point"), QStringLiteral("event"), QStringLiteral("alarm"),
                                     QStringLiteral("sms_journaled"), QStringLiteral("schema_version")})
            EXPECT_TRUE(db.tables().contains(table)) << table.toStdString();
        for (const QString& column : {QStringLiteral("taken_by"), QStringLiteral("taken_host"), QStringLiteral("taken_at")})
            EXPECT_TRUE(db.record(QStringLiteral("alarm")).contains(column)) << column.toStdString();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), CStoreSchema::kVersion);
        EXPECT_FALSE(query.next());
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*), count(DISTINCT id) FROM alarm")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), 2);
        EXPECT_EQ(query.value(1).toInt(), 2);
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-check"));
    CAlarmStore store(folder, clock);
    store.UseDatabase(StoreTargetOf(settings));
    EXPECT_FALSE(store.Open(clock.Now()));
    EXPECT_TRUE(store.Error().contains(QStringLiteral("более новой версией программы"))) << store.Error().toStdString();
    EXPECT_TRUE(store.Error().contains(QStringLiteral("база PostgreSQL \"schema_test\""))) << store.Error().toStdString();
}

// Two consoles' feeds on one station: both see what the service writes,
// and what one does to an alarm ("Взять в работу", the acknowledgement).
TEST_F(PostgresTest, TwoConsoleFeedsFollowTheServiceAndEachOther)
{
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("feed-admin"));
        admin.setHostName(cluster->socketFolder());
        admin.setPort(cluster->port());
        admin.setDatabaseName(QStringLiteral("postgres"));
        admin.setUserName(CPgCluster::superUser());
        ASSERT_TRUE(admin.open());
        QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE feed_test"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("feed-admin"));
    T_DATABASE_SETTINGS settings = OverSocket();
    settings.name = QStringLiteral("feed_test");
    CManualClock clock(1765000000);
    CAlarmStore service(MakeTempFolder(), clock);
    service.UseDatabase(StoreTargetOf(settings));
    ASSERT_TRUE(service.Open(clock.Now())) << service.Error().toStdString();

    CStationFeed first(StoreTargetOf(settings));
    CStationFeed second(StoreTargetOf(settings));
    ASSERT_TRUE(first.Open(clock.Now() - 86400)) << first.error().toStdString();
    ASSERT_TRUE(second.Open(clock.Now() - 86400)) << second.error().toStdString();

    T_EVENT event;
    event.serial = 4242;
    event.code = EV_SHOCK;
    event.source = SRC_GPRS;
    event.time = clock.Now();
    service.RecordEvent(event);
    T_ALARM alarm;
    alarm.serial = event.serial;
    alarm.code = event.code;
    alarm.source = event.source;
    alarm.raisedAt = event.time;
    service.Insert(alarm);
    ASSERT_TRUE(service.Commit());

    for (CStationFeed* feed : {&first, &second})
        ASSERT_TRUE(QTest::qWaitFor([&] { return feed->alarms().count(alarm.id) == 1 && feed->events().size() == 1; },
                                    10000));
    EXPECT_EQ(second.events().front().event.code, EV_SHOCK);
    EXPECT_EQ(second.alarms().at(alarm.id).alarm.serial, 4242u);

    ASSERT_TRUE(first.Take(alarm.id, QStringLiteral("Иванов"), QStringLiteral("пост-1"), clock.Now(), false).ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.alarms().at(alarm.id).takenBy == QStringLiteral("Иванов"); }, 10000));
    EXPECT_EQ(second.alarms().at(alarm.id).takenHost, QStringLiteral("пост-1"));
    // Someone else's alarm is not taken without asking: the answer names who has it.
    const CStationFeed::T_TAKE refused =
        second.Take(alarm.id, QStringLiteral("Петров"), QStringLiteral("пост-2"), clock.Now(), false);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.isEmpty());
    EXPECT_EQ(refused.takenBy, QStringLiteral("Иванов"));
    EXPECT_EQ(refused.takenHost, QStringLiteral("пост-1"));
    ASSERT_TRUE(second.Take(alarm.id, QStringLiteral("Петров"), QStringLiteral("пост-2"), clock.Now(), true).ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.alarms().at(alarm.id).takenBy == QStringLiteral("Петров"); }, 10000));

    // The receiver hears of the acknowledgement, not of the taking.
    std::vector<T_ALARM> heardByService;
    QObject::connect(&service, &CAlarmStore::acknowledgedElsewhere,
                     [&](const std::vector<T_ALARM>& alarms) { heardByService.insert(heardByService.end(), alarms.begin(), alarms.end()); });
    ASSERT_TRUE(second.Acknowledge(alarm.id, QStringLiteral("Петров"), QStringLiteral("пост-2"), clock.Now() + 5,
                                   QStringLiteral("ложное")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.alarms().at(alarm.id).alarm.ackedAt.has_value(); }, 10000));
    EXPECT_EQ(first.alarms().at(alarm.id).alarm.ackedBy, QStringLiteral("Петров"));
    EXPECT_EQ(first.alarms().at(alarm.id).alarm.comment, QStringLiteral("ложное"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heardByService.empty(); }, 10000));
    ASSERT_EQ(heardByService.size(), 1u);
    EXPECT_EQ(heardByService.front().id, alarm.id);
    EXPECT_EQ(heardByService.front().ackedBy, QStringLiteral("Петров"));
    EXPECT_EQ(heardByService.front().ackedHost, QStringLiteral("пост-2"));
}
