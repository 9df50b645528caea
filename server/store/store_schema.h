#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;
struct T_STORE_TARGET;

// The store's schema, its version and the steps that bring an older store
// up to date. One schema text serves SQLite (a desk) and PostgreSQL (a
// station); what the two drivers do differently is kept here and nowhere
// else: the row id's type, where the version is kept (PRAGMA user_version,
// a one-row table), the connection's options.
//
// Version 1: table `alarm`. Version 2: table `sms_journaled`. Version 3:
// the columns taken_by, taken_host, taken_at of `alarm`, and in PostgreSQL
// the station's tables `point` (the register) and `event` (the journal).
class CStoreSchema
{
public:
    enum class Dialect { Sqlite, Postgres };

    static constexpr int kVersion = 3;
    // A writer that finds the store locked waits this long before the write
    // is left for the next try: never long on the thread that receives.
    static constexpr int kBusyTimeoutMs = 50;

    static Dialect DialectOf(const QSqlDatabase& db);
    // A new, not yet opened connection named `connection` to a station's
    // PostgreSQL database.
    static QSqlDatabase AddStation(const T_STORE_TARGET& target, const QString& connection);
    // Qt's driver name for a dialect.
    static QString DriverName(Dialect dialect);
    // The connection options of a writer, and of a reader that must not
    // write anything (not even the store's log files) when `readOnly`.
    static QString ConnectOptions(Dialect dialect, bool readOnly);

    // The columns of table `alarm` in the order every query reads them.
    static const QString kAlarmColumns;
    // The same as this store has them: a column that is missing is read as
    // NULL. Empty when the table cannot be found.
    static QString AlarmSelectList(const QSqlDatabase& db);

    // Brings the store to kVersion: creates what is missing, runs the steps
    // from the store's version on, adds any column that is missing (a user
    // may have dropped one), and records the version. Each statement is
    // tried once; false with `error` set when one fails.
    static bool Update(QSqlDatabase& db, QString& error);
    // The version the store says it has; -1 when it cannot be read.
    static int Version(QSqlDatabase& db);
};
