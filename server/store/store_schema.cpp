#include "server/store/store_schema.h"

#include "server/store/store_target.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// The one place where the drivers' SQL differs: SQLite's row id is the
// table's own key only when it is spelled "INTEGER PRIMARY KEY" (a BIGINT
// key would be an index of its own); PostgreSQL's INTEGER is 32 bits.
const QString kIdType = QStringLiteral("%ID%");

QString IdType(CStoreSchema::Dialect dialect)
{
    return dialect == CStoreSchema::Dialect::Sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                                                    : QStringLiteral("BIGINT PRIMARY KEY");
}

struct Step
{
    int version;
    QStringList statements;
    // A step of the station's database alone: a desk's journal is its day
    // files, and its register the register file.
    bool stationOnly = false;
};

// Every statement creates only what is missing, so a step can run again on
// a store that has part of it (a table a user dropped is made anew).
const Step kSteps[] = {
    {1,
     {QStringLiteral("CREATE TABLE IF NOT EXISTS alarm ("
                     "id %ID%, "
                     "serial BIGINT NOT NULL, "
                     "code INTEGER NOT NULL, "
                     "source INTEGER NOT NULL, "
                     "raised_at BIGINT NOT NULL, "
                     "acked_at BIGINT, "
                     "acked_by TEXT, "
                     "acked_host TEXT, "
                     "comment TEXT, "
                     "escalated_at BIGINT)"),
      // Start-up reads the open alarms, the journal browser one day's alarms.
      QStringLiteral("CREATE INDEX IF NOT EXISTS alarm_open ON alarm(raised_at) WHERE acked_at IS NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS alarm_raised ON alarm(raised_at)")}},
    {2,
     {QStringLiteral("CREATE TABLE IF NOT EXISTS sms_journaled ("
                     "sender TEXT NOT NULL, "
                     "stamp TEXT NOT NULL, "
                     "body TEXT NOT NULL, "
                     "journaled_at BIGINT NOT NULL, "
                     "PRIMARY KEY (sender, stamp, body))")}},
    // The station's register and journal, for the operators' consoles.
    // `at` is in seconds since 1970, as in the day file; `receiver` the host
    // that received the event.
    {3,
     {QStringLiteral("CREATE TABLE IF NOT EXISTS point ("
                     "serial BIGINT PRIMARY KEY, "
                     "name TEXT NOT NULL DEFAULT '', "
                     "description TEXT NOT NULL DEFAULT '', "
                     "phone TEXT NOT NULL DEFAULT '')"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS event ("
                     "id BIGSERIAL PRIMARY KEY, "
                     "serial BIGINT NOT NULL, "
                     "code INTEGER NOT NULL, "
                     "source INTEGER NOT NULL, "
                     "at BIGINT NOT NULL, "
                     "receiver TEXT NOT NULL DEFAULT '')"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS event_at ON event(at)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS event_serial_at ON event(serial, at)")},
     true},
};

// A column of table `alarm` as ALTER TABLE adds it back when it is missing.
struct Column
{
    const char16_t* name;
    const char16_t* definition;
};
const Column kColumns[] = {
    {u"serial", u"BIGINT NOT NULL DEFAULT 0"},
    {u"code", u"INTEGER NOT NULL DEFAULT 0"},
    {u"source", u"INTEGER NOT NULL DEFAULT 0"},
    {u"raised_at", u"BIGINT NOT NULL DEFAULT 0"},
    {u"acked_at", u"BIGINT"},
    {u"acked_by", u"TEXT"},
    {u"acked_host", u"TEXT"},
    {u"comment", u"TEXT"},
    {u"escalated_at", u"BIGINT"},
    // Who handles the alarm at a station's console ("Взять в работу").
    {u"taken_by", u"TEXT"},
    {u"taken_host", u"TEXT"},
    {u"taken_at", u"BIGINT"},
};

bool Exec(QSqlQuery& query, const QString& statement, QString& error)
{
    if (query.exec(statement))
        return true;
    error = query.lastError().text();
    return false;
}

} // namespace

const QString CStoreSchema::kAlarmColumns =
    QStringLiteral("id, serial, code, source, raised_at, acked_at, acked_by, acked_host, comment, escalated_at");

QString CStoreSchema::AlarmSelectList(const QSqlDatabase& db)
{
    const QSqlRecord present = db.record(QStringLiteral("alarm"));
    if (present.isEmpty())
        return {};
    QStringList list;
    for (const QString& name : kAlarmColumns.split(QStringLiteral(", ")))
        list << (present.contains(name) ? name : QStringLiteral("NULL AS ") + name);
    return list.join(QStringLiteral(", "));
}

CStoreSchema::Dialect CStoreSchema::DialectOf(const QSqlDatabase& db)
{
    return db.driverName() == QStringLiteral("QPSQL") ? Dialect::Postgres : Dialect::Sqlite;
}

QString CStoreSchema::DriverName(Dialect dialect)
{
    return dialect == Dialect::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString CStoreSchema::ConnectOptions(Dialect dialect, bool readOnly)
{
    if (dialect == Dialect::Postgres)
        return QStringLiteral("connect_timeout=5");
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
    return readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") + busy : busy;
}

int CStoreSchema::Version(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (DialectOf(db) == Dialect::Sqlite) {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            return -1;
        return query.value(0).toInt();
    }
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")))
        return -1;
    return query.next() ? query.value(0).toInt() : 0;
}

bool CStoreSchema::Update(QSqlDatabase& db, QString& error)
{
    const Dialect dialect = DialectOf(db);
    const int version = Version(db);
    if (version < 0) {
        error = QStringLiteral("не удалось прочитать версию схемы: %1").arg(db.lastError().text());
        return false;
    }
    if (version > kVersion) {
        error = QStringLiteral("хранилище записано более новой версией программы (версия схемы %1, "
                               "эта программа знает версии до %2)")
                    .arg(version)
                    .arg(kVersion);
        return false;
    }
    QSqlQuery query(db);
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    const auto fail = [&] {
        db.rollback();
        return false;
    };
    for (const Step& step : kSteps) {
        if (step.stationOnly && dialect != Dialect::Postgres)
            continue;
        for (QString statement : step.statements)
            if (!Exec(query, statement.replace(kIdType, IdType(dialect)), error))
                return fail();
    }
    const QSqlRecord present = db.record(QStringLiteral("alarm"));
    for (const Column& column : kColumns) {
        const QString name = QString::fromUtf16(column.name);
        if (present.contains(name))
            continue;
        if (!Exec(query,
                  QStringLiteral("ALTER TABLE alarm ADD COLUMN %1 %2").arg(name, QString::fromUtf16(column.definition)),
                  error))
            return fail();
    }
    if (version != kVersion) {
        const bool written = dialect == Dialect::Sqlite
            ? Exec(query, QStringLiteral("PRAGMA user_version = %1").arg(kVersion), error)
            : Exec(query, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), error)
                && Exec(query, QStringLiteral("DELETE FROM schema_version"), error)
                && Exec(query, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kVersion), error);
        if (!written)
            return fail();
    }
    if (!db.commit()) {
        error = db.lastError().text();
        return fail();
    }
    return true;
}

QSqlDatabase CStoreSchema::AddStation(const T_STORE_TARGET& target, const QString& connection)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(DriverName(Dialect::Postgres), connection);
    db.setHostName(target.host);
    db.setPort(target.port);
    db.setDatabaseName(target.name);
    db.setUserName(target.user);
    db.setPassword(target.password);
    db.setConnectOptions(target.options);
    return db;
}
