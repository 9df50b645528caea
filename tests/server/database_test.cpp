// The [Database] settings, "Проверить" against a private PostgreSQL cluster
// and an SQLite file, and the settings page that runs it.
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/service/database_check.h"
#include "server/service/database_settings.h"
#include "server/store/alarm_store.h"
#include "server/store/station_feed.h"
#include "server/store/station_journal.h"
#include "server/store/store_schema.h"
#include "server/model/event_codes.h"
#include "server/core/server_core.h"
#include "server/model/point_base.h"
#include "server/storage/register_file.h"
#include "server/ui/database_page.h"
#include "server/ui/history_dlg.h"
#include "server/ui/setup_dlg.h"
#include "tests/server/modal_answers.h"
#include "tests/server/server_fixture.h"
#include "tests/support/pg_cluster_test.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSpinBox>
#include <QSysInfo>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A settings store for the server program; each call makes a new one.
CSettingsStore Store() { return CSettingsStore(QString::fromUtf16(Settings::kServerProgram)); }

void ClearSettings()
{
    // Clears every setting of the server program so each test starts from defaults, and the tests
    // call it again when they end.
    QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kServerProgram)).clear();
}

class PostgresTest : public CPgClusterTest
{
protected:
    // The cluster's superuser over its socket.
    static T_DATABASE_SETTINGS OverSocket()
    {
        // The cluster's socket folder as the host: libpq takes a host that begins with a slash as
        // the folder of a Unix socket.
        T_DATABASE_SETTINGS settings;
        settings.driver = QString::fromUtf16(T_DATABASE_SETTINGS::kPostgres);
        settings.host = cluster->socketFolder();
        settings.port = cluster->port();
        settings.name = QStringLiteral("postgres");
        settings.user = CPgCluster::superUser();
        return settings;
    }
};

} // namespace

TEST(DatabaseSettings, DefaultsRoundTripAndUnusableValues)
{
    // The defaults come from an empty settings store: SQLite, port 5432, no host and no password.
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
    // A password with spaces and a semicolon has to come back exactly as written.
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
        // Raw strings are written under the Database section, so LoadDatabaseSettings itself must
        // turn them into usable values.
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
    // With no name stored, the store target takes the machine's host name as the receiver.
    EXPECT_EQ(StoreTargetOf(LoadDatabaseSettings()).receiver, QSysInfo::machineHostName());
    Store().WriteString(QStringLiteral("Database"), QStringLiteral("ReceiverName"), QStringLiteral(" приём-2 "));
    // The stored name has its spaces trimmed on loading.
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
    // Each libpq message and the text it becomes; the texts take the host, port, database and user
    // from the settings, not from addresses inside the message.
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
    // Checking a SQLite file that does not exist succeeds, names the file, says it will be created
    // and gives the SQLite version, yet creates nothing.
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
    // One port above the cluster's, or one below if that is already 65535, so the wrong port stays
    // in range.
    int wrongPort = cluster->port() == 65535 ? 65534 : cluster->port() + 1;
    T_DATABASE_SETTINGS tcp = OverSocket();
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.port = wrongPort;
    T_DATABASE_SETTINGS socket = OverSocket();
    socket.port = wrongPort;
    T_DATABASE_SETTINGS noDatabase = OverSocket();
    noDatabase.name = QStringLiteral("nothing_here");
    // Over TCP the wrong port is refused; over the socket no socket file exists there, so the text
    // names the folder and port; a missing database is named.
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
    // The page shows the saved PostgreSQL settings, the socket folder among them, when the dialog
    // opens.
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("driverBox"))->currentText(), QStringLiteral("PostgreSQL станции"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->text(), cluster->socketFolder());
    auto* result = dialog.findChild<QLabel*>(QStringLiteral("checkResult"));
    auto* check = dialog.findChild<QPushButton*>(QStringLiteral("checkButton"));

    // The port as typed, not as stored: a wrong one fails, the right one works.
    auto* port = dialog.findChild<QSpinBox*>(QStringLiteral("databasePortEdit"));
    // The spin box's value is checked, not the stored port; the stored port is the right one.
    port->setValue(cluster->port() == 65535 ? 65534 : cluster->port() + 1);
    check->click();
    // Right after the click the button is off and the result shows progress: the check runs while
    // the window keeps working, and the wait of up to 30 s watches for the button coming back.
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
    // Accepting the dialog stores the typed name and the port now in the spin box.
    dialog.accept();
    EXPECT_EQ(LoadDatabaseSettings().name, QStringLiteral("varkon_station"));
    EXPECT_EQ(LoadDatabaseSettings().port, cluster->port());
    CSetupDlg again;
    auto* driver = again.findChild<QComboBox*>(QStringLiteral("driverBox"));
    EXPECT_TRUE(again.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->isEnabled());
    driver->setCurrentIndex(driver->findData(QStringLiteral("QSQLITE")));
    // Choosing SQLite turns off the server's fields, and accepting stores SQLite.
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
    // A listener on a free local port: connections are made but no server greeting is ever sent.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    T_DATABASE_SETTINGS settings = OverSocket();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = silent.serverPort();
    QElapsedTimer timer;
    timer.start();
    const T_DATABASE_CHECK result = CheckDatabase(settings, QString());
    EXPECT_FALSE(result.ok);
    // The text reports a 5-second limit; the test only asks that the whole check ends within 60
    // seconds.
    EXPECT_EQ(result.text, QStringLiteral("Нет соединения с базой данных: сервер PostgreSQL не ответил за 5 с (127.0.0.1, порт %1).")
                               .arg(silent.serverPort()));
    EXPECT_LT(timer.elapsed(), 60000);
}

// The store on the station's server: its tables, the version in a one-row
// table, a second open that changes nothing, and a newer version refused.
TEST_F(PostgresTest, TheStoreMakesTheStationTablesAndKeepsItsVersionInOneRow)
{
    {
        // Opened in its own scope so the connection is gone before removeDatabase, as Qt requires
        // for a connection name.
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
    // Two rounds of open, insert, commit and close on the same database: the second open must
    // reuse the tables and the version row.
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
        // The version lives in a single row: one SELECT returns it and a second next() finds no
        // more.
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), CStoreSchema::kVersion);
        EXPECT_FALSE(query.next());
        // Two alarms from the two rounds, with two distinct ids.
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT count(*), count(DISTINCT id) FROM alarm")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), 2);
        EXPECT_EQ(query.value(1).toInt(), 2);
        // A higher version is written, so the next open must refuse a database made by a newer
        // program and name it in the error.
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-check"));
    // A new store on the same database after the version was raised.
    CAlarmStore store(folder, clock);
    store.UseDatabase(StoreTargetOf(settings));
    EXPECT_FALSE(store.Open(clock.Now()));
    EXPECT_TRUE(store.Error().contains(QStringLiteral("более новой версией программы"))) << store.Error().toStdString();
    EXPECT_TRUE(store.Error().contains(QStringLiteral("PostgreSQL, база \"schema_test\""))) << store.Error().toStdString();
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

    // Two consoles' feeds on the same database, each opened from one day before the clock.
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
    // The service writes one event and one alarm and commits; each feed must then see the alarm's
    // id and that one event within 10 s.
    service.Insert(alarm);
    ASSERT_TRUE(service.Commit());

    for (CStationFeed* feed : {&first, &second})
        ASSERT_TRUE(QTest::qWaitFor([&] { return feed->alarms().count(alarm.id) == 1 && feed->events().size() == 1; },
                                    10000));
    EXPECT_EQ(second.events().front().event.code, EV_SHOCK);
    EXPECT_EQ(second.alarms().at(alarm.id).alarm.serial, 4242u);

    // With force false, taking an alarm nobody holds succeeds, and the other feed sees who took it
    // and from which host.
    ASSERT_TRUE(first.Take(alarm.id, QStringLiteral("Иванов"), QStringLiteral("пост-1"), clock.Now(), false).ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.alarms().at(alarm.id).takenBy == QStringLiteral("Иванов"); }, 10000));
    EXPECT_EQ(second.alarms().at(alarm.id).takenHost, QStringLiteral("пост-1"));
    // Someone else's alarm is not taken without asking: the answer names who has it.
    const CStationFeed::T_TAKE refused =
        second.Take(alarm.id, QStringLiteral("Петров"), QStringLiteral("пост-2"), clock.Now(), false);
    // A refusal is not an error: ok is false, error is empty, and the holder's name and host are
    // given.
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.isEmpty());
    EXPECT_EQ(refused.takenBy, QStringLiteral("Иванов"));
    EXPECT_EQ(refused.takenHost, QStringLiteral("пост-1"));
    // With force true the second console takes the alarm over, and the first feed sees the new
    // holder.
    ASSERT_TRUE(second.Take(alarm.id, QStringLiteral("Петров"), QStringLiteral("пост-2"), clock.Now(), true).ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.alarms().at(alarm.id).takenBy == QStringLiteral("Петров"); }, 10000));

    // The receiver hears of the acknowledgement, not of the taking.
    std::vector<T_ALARM> heardByService;
    // Connected only after the takings, so any entry heard here comes from the acknowledgement.
    QObject::connect(&service, &CAlarmStore::acknowledgedElsewhere,
                     [&](const std::vector<T_ALARM>& alarms) { heardByService.insert(heardByService.end(), alarms.begin(), alarms.end()); });
    // The acknowledgement time is five seconds after the clock; its operator, host and comment
    // reach the other feed and the service.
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

namespace {

// A database of its own on the suite's cluster, made afresh.
T_DATABASE_SETTINGS FreshDatabase(const CPgCluster& cluster, const T_DATABASE_SETTINGS& overSocket, const QString& name)
{
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fresh-admin"));
        admin.setHostName(cluster.socketFolder());
        admin.setPort(cluster.port());
        admin.setDatabaseName(QStringLiteral("postgres"));
        admin.setUserName(CPgCluster::superUser());
        if (admin.open()) {
            // The database is dropped and made again so nothing from an earlier run is left; if
            // the admin connection fails, the settings are still returned.
            QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
            QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fresh-admin"));
    T_DATABASE_SETTINGS settings = overSocket;
    settings.name = name;
    return settings;
}

} // namespace

// A point written on a console reaches the receiver's store, and what the
// receiver writes itself is not told back to it.
TEST_F(PostgresTest, APointSavedOnAConsoleIsToldToTheServiceOnly)
{
    const T_DATABASE_SETTINGS settings = FreshDatabase(*cluster, OverSocket(), QStringLiteral("point_edit_test"));
    CManualClock clock(1765000000);
    const QString folder = MakeTempFolder();
    CPointBase base(clock, folder);
    base.AddPoint(4242);
    base.SetName(0, QStringLiteral("Касса 1"));
    CAlarmStore service(folder, clock);
    service.UseDatabase(StoreTargetOf(settings));
    // The store is given the point base, so RecordPoint below writes point 4242's name from the
    // base.
    service.AttachBase(base);
    ASSERT_TRUE(service.Open(clock.Now())) << service.Error().toStdString();
    std::vector<CAlarmStore::T_POINT_ENTRY> heard;
    QObject::connect(&service, &CAlarmStore::pointsEditedElsewhere,
                     [&](const std::vector<CAlarmStore::T_POINT_ENTRY>& points) {
                         heard.insert(heard.end(), points.begin(), points.end());
                     });

    CStationFeed console(StoreTargetOf(settings));
    ASSERT_TRUE(console.Open(clock.Now() - 86400)) << console.error().toStdString();
    // The console sees the point the service wrote when it opened.
    ASSERT_EQ(console.points().count(4242), 1u);
    EXPECT_EQ(console.points().at(4242).name, QStringLiteral("Касса 1"));

    // The receiver's own change: the console hears it, the receiver does not.
    base.SetName(0, QStringLiteral("Касса 2"));
    // The receiver's own change reaches the console but must not come back to the receiver as an
    // edit.
    service.RecordPoint(4242);
    ASSERT_TRUE(service.Commit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.points().at(4242).name == QStringLiteral("Касса 2"); }, 10000));

    // A renamed point and one the station never heard of.
    ASSERT_TRUE(console.SavePoint(4242, {QStringLiteral("Склад \"Север\"; вход"), QStringLiteral("за углом"),
                                         QStringLiteral("9161234567")}))
        << console.error().toStdString();
    ASSERT_TRUE(console.SavePoint(777777, {QStringLiteral("Касса 3"), QString(), QStringLiteral("9160000000")}))
        << console.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 10000));
    // The receiver's own NOTIFY came before the console's, on the same
    // connection: none was told.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].serial, 4242u);
    EXPECT_EQ(heard[0].name, QStringLiteral("Склад \"Север\"; вход"));
    EXPECT_EQ(heard[0].description, QStringLiteral("за углом"));
    EXPECT_EQ(heard[0].phone, QStringLiteral("9161234567"));
    EXPECT_EQ(heard[1].serial, 777777u);
    EXPECT_EQ(heard[1].name, QStringLiteral("Касса 3"));
    EXPECT_TRUE(heard[1].description.isEmpty());
    // The console that wrote sees its own rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return console.points().count(777777) == 1; }, 10000));
    // The console that saved the rows sees them itself, with the new phone.
    EXPECT_EQ(console.points().at(4242).phone, QStringLiteral("9161234567"));

    // A database that went away: false, and the reason in Russian.
    console.Close();
    EXPECT_FALSE(console.SavePoint(4242, {QStringLiteral("x"), QString(), QString()}));
    // 4242 is 0x1092, so the point is named "0000 - 1092" in the error.
    EXPECT_TRUE(console.error().startsWith(QStringLiteral("не удалось записать точку 0000 - 1092: ")))
        << console.error().toStdString();
}

namespace {

// With OSTREL_SCREENSHOT_DIR set, the whole screen is saved there as
// <name>.png for a person to look at (under a real display).
void SaveScreen(const char* name)
{
    // Without the variable nothing is saved, so ordinary runs need no display for this.
    const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("%1.png").arg(QLatin1StringView(name)));
    // grabWindow(0) takes the whole screen, not just the dialog.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

// A station whose `event` holds three local days of 2011, with the points
// and an alarm of one of them, for the journal browser.
class StationJournalTest : public PostgresTest
{
protected:
    void SetUp() override
    {
        PostgresTest::SetUp();
        // Returns early if the cluster fixture skipped the test or failed.
        if (IsSkipped() || HasFatalFailure())
            return;
        settings = FreshDatabase(*cluster, OverSocket(), QStringLiteral("journal_test"));
        {
            // The service makes the tables.
            CAlarmStore service(MakeTempFolder(), clock);
            service.UseDatabase(StoreTargetOf(settings));
            ASSERT_TRUE(service.Open(clock.Now())) << service.Error().toStdString();
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("journal-writer"));
        db.setHostName(cluster->socketFolder());
        db.setPort(cluster->port());
        db.setDatabaseName(settings.name);
        db.setUserName(CPgCluster::superUser());
        ASSERT_TRUE(db.open());
        // Recorded out of order: the later of two events of one second
        // first, and a day's last second just before the next day.
        Insert(123456, SRC_GPRS, EV_ARMED, At(5, 9, 9, 5));
        Insert(0, SRC_SYSTEM, EV_SERVER_STARTED, At(5, 9, 8, 30));
        Insert(123456, SRC_GPRS, EV_SHOCK, At(5, 9, 9, 5) - 60);
        Insert(777, SRC_SMS, EV_SAFE_OPEN, At(5, 9, 10, 0));
        Insert(5, SRC_GPRS, EV_ARMED, At(5, 9, 0, 0) - 1);
        Insert(5, SRC_GPRS, EV_SHOCK, At(28, 8, 23, 59));
        QSqlQuery query(db);
        // Point 123456 has a name and phone, point 5 only blanks, and point 99 has no events at
        // all.
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO point (serial, name, description, phone) VALUES "
                                              "(123456, 'Склад 1', 'у входа', '9161234567'), (5, '', '', ''), "
                                              "(99, 'Без событий', '', '')")));
        // One alarm, id 1, for point 123456's shock at 9:04, acknowledged at 9:30 with a comment.
        query.prepare(QStringLiteral("INSERT INTO alarm (id, serial, code, source, raised_at, acked_at, acked_by, "
                                     "acked_host, comment) VALUES (1, 123456, ?, ?, ?, ?, 'Петров', 'пост-2', 'ложное')"));
        query.addBindValue(EV_SHOCK);
        query.addBindValue(SRC_GPRS);
        query.addBindValue(static_cast<qlonglong>(At(5, 9, 9, 5) - 60));
        query.addBindValue(static_cast<qlonglong>(At(5, 9, 9, 30)));
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    void TearDown() override
    {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("journal-writer"));
    }

    static std::int64_t At(int day, int month, int hour, int minute)
    {
        // Local time, in seconds since the epoch; arguments are day, month, hour, minute, all in
        // 2011.
        return QDateTime(QDate(2011, month, day), QTime(hour, minute)).toSecsSinceEpoch();
    }
    void Insert(std::uint32_t serial, int source, int code, std::int64_t at)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO event (serial, code, source, at, receiver) VALUES (?, ?, ?, ?, 'r')"));
        query.addBindValue(static_cast<qlonglong>(serial));
        query.addBindValue(code);
        query.addBindValue(source);
        query.addBindValue(static_cast<qlonglong>(at));
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    // A station that does not answer: nothing listens on the port.
    static T_STORE_TARGET Unreachable()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        T_DATABASE_SETTINGS unreachable = OverSocket();
        unreachable.host = QStringLiteral("127.0.0.1");
        unreachable.port = probe.serverPort();
        probe.close();
        return StoreTargetOf(unreachable);
    }

    CManualClock clock{1765000000};
    T_DATABASE_SETTINGS settings;
    QSqlDatabase db;
};

} // namespace

TEST_F(StationJournalTest, DaysNewestFirstAndADaysEventsInTimeOrderWithTheirPointsAndAlarms)
{
    CStationJournal journal(StoreTargetOf(settings));
    std::vector<QDate> days;
    ASSERT_TRUE(journal.Days(days)) << journal.error().toStdString();
    // The three days that have events, newest first; the event one second before midnight belongs
    // to the earlier day.
    EXPECT_EQ(days, (std::vector<QDate>{QDate(2011, 9, 5), QDate(2011, 9, 4), QDate(2011, 8, 28)}));

    CStationJournal::T_DAY day;
    ASSERT_TRUE(journal.ReadDay(QDate(2011, 9, 5), day)) << journal.error().toStdString();
    std::vector<std::tuple<std::uint32_t, int, int, std::int64_t>> events;
    for (const T_EVENT& e : day.events) {
        const std::int64_t time = e.time; // copied out of the packed record
        events.emplace_back(e.serial, e.source, e.code, time);
    }
    // The day's events in time order, though they were inserted out of order.
    EXPECT_EQ(events, (std::vector<std::tuple<std::uint32_t, int, int, std::int64_t>>{
                          {0, SRC_SYSTEM, EV_SERVER_STARTED, At(5, 9, 8, 30)},
                          {123456, SRC_GPRS, EV_SHOCK, At(5, 9, 9, 5) - 60},
                          {123456, SRC_GPRS, EV_ARMED, At(5, 9, 9, 5)},
                          {777, SRC_SMS, EV_SAFE_OPEN, At(5, 9, 10, 0)},
                      }));
    // Only the day's points, as `point` holds them.
    EXPECT_EQ(day.points.serials, std::vector<std::uint32_t>{123456});
    EXPECT_EQ(day.points.names, std::vector<QString>{QStringLiteral("Склад 1")});
    EXPECT_EQ(day.points.phones, std::vector<QString>{QStringLiteral("9161234567")});
    ASSERT_EQ(day.alarms.size(), 1u);
    EXPECT_EQ(day.alarms.front().ackedBy, QStringLiteral("Петров"));

    ASSERT_TRUE(journal.ReadDay(QDate(2011, 9, 4), day));
    ASSERT_EQ(day.events.size(), 1u);
    EXPECT_EQ(day.events.front().code, EV_ARMED);
    EXPECT_EQ(day.points.serials, std::vector<std::uint32_t>{5});
    // A day with no events still reads successfully and returns an empty list.
    ASSERT_TRUE(journal.ReadDay(QDate(2011, 9, 6), day));
    EXPECT_TRUE(day.events.empty());

    // A station that does not answer is told in Russian.
    CStationJournal away(Unreachable());
    EXPECT_FALSE(away.Days(days));
    EXPECT_TRUE(days.empty());
    // An unanswered station gives false, an empty list of days and a Russian error.
    EXPECT_TRUE(away.error().startsWith(QStringLiteral("нет связи с PostgreSQL, база"))) << away.error().toStdString();
}

TEST_F(StationJournalTest, TheBrowserShowsAStationsDayAndExportsIt)
{
    CHistoryDlg dialog(clock, StoreTargetOf(settings));
    EXPECT_TRUE(dialog.error().isEmpty()) << dialog.error().toStdString();
    auto* box = dialog.findChild<QComboBox*>(QStringLiteral("dateBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("5 сентября 2011"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("28 августа 2011"));
    // The browser lists the day newest first; 777 with no point row shows as "0000 - 0309", and
    // serial 0 shows as the service.
    EXPECT_EQ(ListRows(dialog.events()),
              (QStringList{
                  QStringLiteral("0000 - 0309 | SMS: Сработал датчик открытия сейфа | 05.09.2011 | 10:00 | "),
                  QStringLiteral("Склад 1 | GPRS: Точка на охране | 05.09.2011 | 09:05 | "),
                  QStringLiteral("Склад 1 | GPRS: Сработал датчик удара | 05.09.2011 | 09:04 | "
                                 "квитировал Петров 05.09.2011 09:30: ложное"),
                  QStringLiteral("Сервис | СИСТЕМА: Сервер запущен | 05.09.2011 | 08:30 | "),
              }));
    if (!qEnvironmentVariableIsEmpty("OSTREL_SCREENSHOT_DIR")) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(300); // the window manager's frame
        SaveScreen("station_journal");
        dialog.hide();
    }
    // Index 1 is the middle day, with its single event just before midnight.
    box->setCurrentIndex(1);
    EXPECT_EQ(ListRows(dialog.events()),
              QStringList{QStringLiteral("0000 - 0005 | GPRS: Точка на охране | 04.09.2011 | 23:59 | ")});

    // The export as a table says what became of the alarm too.
    box->setCurrentIndex(0);
    QStringList opened;
    // Opening the exported file is replaced with recording its path.
    dialog.openFile = [&](const QString& path) { opened << path; };
    const QString target = MakeTempFolder() + QStringLiteral("/день.csv");
    WhenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        files->selectFile(target);
        static_cast<QDialog*>(files)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_EQ(opened, QStringList{target});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows end in CRLF; five lines are a header and the four events, in time order, unlike the
    // view.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], QStringLiteral("Склад 1;0001 - E240;GPRS;Сработал датчик удара;2011-09-05;09:04;"
                                       "квитировал Петров 05.09.2011 09:30: ложное"));
    // A point the station does not know has no name there, as on a desk.
    EXPECT_EQ(lines[4], QStringLiteral(";0000 - 0309;SMS;Сработал датчик открытия сейфа;2011-09-05;10:00;"));
}

TEST_F(StationJournalTest, AStationThatDoesNotAnswerIsSaidInTheBrowser)
{
    // Built on a target where nothing listens: the error is set at once, and there are no days and
    // no rows.
    CHistoryDlg dialog(clock, Unreachable());
    EXPECT_TRUE(dialog.error().startsWith(QStringLiteral("нет связи с PostgreSQL, база"))) << dialog.error().toStdString();
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("dateBox"))->count(), 0);
    EXPECT_EQ(dialog.events().rowCount(), 0);
    dialog.show();
    QMessageBox* said = nullptr;
    // The error box appears only once the dialog is shown, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (said = dialog.findChild<QMessageBox*>(QStringLiteral("journalError"))) != nullptr; }, 10000));
    EXPECT_TRUE(said->text().startsWith(QStringLiteral("Журнал событий не прочитан: нет связи с PostgreSQL, база")))
        << said->text().toStdString();
    if (!qEnvironmentVariableIsEmpty("OSTREL_SCREENSHOT_DIR")) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(said));
        QTest::qWait(300); // the window manager's frame
        SaveScreen("station_journal_error");
    }
    // Saving has nothing to write and asks for no file: the click returns
    // with no file dialog (one would wait for an answer).
    said->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QMessageBox*>(QStringLiteral("journalError")) == nullptr; }, 10000));
    // Saving with no rows opens no file dialog, only the error box again.
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    EXPECT_EQ(dialog.findChild<QFileDialog*>(QStringLiteral("exportDialog")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QMessageBox*>(QStringLiteral("journalError")) != nullptr; }, 10000));
}

// What the receiver does with a point a console wrote: the register, the
// three lists and the register file take it, whatever its store.
TEST(ConsolesPoint, IsRenamedInTheListsAndAddedWhenNewThenWrittenToTheRegisterFile)
{
    const QString folder = MakeTempFolder();
    // The base folder is set before the core is built so the register file goes into this
    // temporary folder.
    Store().WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder), folder);
    CManualClock clock(kNoon);
    CRecordingSound sound;
    CRecordingAlert alert;
    CServerCore core(clock, sound, alert);
    CPointBase& base = core.pointBase();
    base.AddPoint(5000);
    base.AddPoint(6000);
    core.pipeline().RefreshLists();
    // Point 5000 gets a shock event and an alarm, so a rename must reach the events and alarms
    // lists too.
    core.pipeline().RecordEvent(5000, SRC_GPRS, EV_SHOCK);
    const auto flush = [&] {
        core.points().Flush();
        core.events().Flush();
        core.alarms().Flush();
    };
    flush();
    ASSERT_EQ(ListRows(core.alarms()).size(), 1);
    QSignalSpy told(&core, &CServerCore::pointEditedElsewhere);

    core.ApplyPointEntry({5000, QStringLiteral("Склад 1"), QStringLiteral("у входа"), QStringLiteral("9161234567")});
    core.ApplyPointEntry({777, QStringLiteral("Касса"), QString(), QStringLiteral("9160000000")});
    // Told twice, or what the register holds already: nothing more.
    core.ApplyPointEntry({5000, QStringLiteral("Склад 1"), QStringLiteral("у входа"), QStringLiteral("9161234567")});
    flush();
    ASSERT_EQ(told.size(), 2);
    // Each signal carries the serial and whether the point was added: 5000 renamed, 777 new.
    EXPECT_EQ(told[0], (QVariantList{5000u, false}));
    EXPECT_EQ(told[1], (QVariantList{777u, true}));
    // 6000 is 0x1770, so it shows as "0000 - 1770"; points with no name show the serial.
    EXPECT_EQ(ListRows(core.points()),
              (QStringList{QStringLiteral("Касса | %1").arg(CPointListModel::NoLinkText()),
                           QStringLiteral("0000 - 1770 | %1").arg(CPointListModel::NoLinkText()),
                           QStringLiteral("Склад 1 | Сработал датчик удара")}));
    EXPECT_TRUE(ListRows(core.events()).front().startsWith(QStringLiteral("Склад 1 | ")));
    EXPECT_TRUE(ListRows(core.alarms()).front().contains(QStringLiteral("Склад 1"))) << ListRows(core.alarms()).front().toStdString();

    ASSERT_TRUE(core.registerSaver().Pending());
    core.registerSaver().Flush();
    CPointBase read(clock, folder);
    ASSERT_EQ(LoadRegister(read).status, RegisterLoadResult::Loaded);
    // The register read back keeps the order the points came in, the new point 777 last.
    ASSERT_EQ(read.serials(), (std::vector<std::uint32_t>{5000, 6000, 777}));
    EXPECT_EQ(read.names()[0], QStringLiteral("Склад 1"));
    EXPECT_EQ(read.descriptions()[0], QStringLiteral("у входа"));
    EXPECT_EQ(read.phones()[0], QStringLiteral("9161234567"));
    EXPECT_EQ(read.names()[2], QStringLiteral("Касса"));
    EXPECT_EQ(read.phones()[2], QStringLiteral("9160000000"));
    // The file is the one the window writes.
    QFile file(RegisterPath(read));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's bytes match what SerializeRegister makes of the live base.
    EXPECT_EQ(file.readAll(), SerializeRegister(base));
}
