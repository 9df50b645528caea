/*
 * Keeps alarms in an SQLite file through a Qt SQL connection named for each store object. Open
 * drops any previous connection and calls TryOpen. On damage it moves the file and its log files
 * aside and tries once more on a new file. Insert, Acknowledge and MarkEscalated write only while
 * open_ is set, and every failing step goes through Fail, which marks the store broken with a
 * message until the next Open. Select serves both loaders. ReadRaisedBetween opens a read-only
 * connection of its own and returns whatever it could read, which is empty on any failure.
 */
#include "server/alarms/alarm_store.h"

#include "server/storage/file_aside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <limits>

namespace {

// SQLite's result codes for a file that is not a database or is damaged.
const QString kSqliteCorrupt = QStringLiteral("11");
const QString kSqliteNotADatabase = QStringLiteral("26");

// The order of these columns is the order AlarmOf reads by index 0 to 9; changing one requires
// changing the other.
const QString kColumns = QStringLiteral(
    "id, serial, code, source, raised_at, acked_at, acked_by, acked_host, comment, escalated_at");

// Run in order on every open; IF NOT EXISTS makes them do nothing on a store that already has
// them.
const QString kSchema[] = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS alarm ("
                   "id INTEGER PRIMARY KEY, "
                   "serial INTEGER NOT NULL, "
                   "code INTEGER NOT NULL, "
                   "source INTEGER NOT NULL, "
                   "raised_at INTEGER NOT NULL, "
                   "acked_at INTEGER, "
                   "acked_by TEXT, "
                   "acked_host TEXT, "
                   "comment TEXT, "
                   "escalated_at INTEGER)"),
    // Start-up reads the open alarms, the journal browser one day's alarms.
    QStringLiteral("CREATE INDEX IF NOT EXISTS alarm_open ON alarm(raised_at) WHERE acked_at IS NULL"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS alarm_raised ON alarm(raised_at)"),
};

// Qt SQL keys connections by name, so a process-wide counter gives each store and each
// ReadRaisedBetween call a distinct one: "alarm-store-0", "alarm-store-1", and so on.
QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("alarm-store-%1").arg(next++);
}

bool IsDamage(const QSqlError& error)
{
    return error.nativeErrorCode() == kSqliteCorrupt || error.nativeErrorCode() == kSqliteNotADatabase;
}

// A null QVariant of LongLong type binds SQL NULL, so an absent time is stored as NULL rather than
// 0.
QVariant Optional(const std::optional<std::int64_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

// A NULL column becomes nullopt; any other value is read as an integer.
std::optional<std::int64_t> OptionalOf(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

// Indices follow kColumns; serial is narrowed to 32 bits, code and source to 8 bits.
T_ALARM AlarmOf(const QSqlQuery& query)
{
    T_ALARM alarm;
    alarm.id = query.value(0).toLongLong();
    alarm.serial = static_cast<std::uint32_t>(query.value(1).toLongLong());
    alarm.code = static_cast<std::uint8_t>(query.value(2).toUInt());
    alarm.source = static_cast<std::uint8_t>(query.value(3).toUInt());
    alarm.raisedAt = query.value(4).toLongLong();
    alarm.ackedAt = OptionalOf(query.value(5));
    alarm.ackedBy = query.value(6).toString();
    alarm.ackedHost = query.value(7).toString();
    alarm.comment = query.value(8).toString();
    alarm.escalatedAt = OptionalOf(query.value(9));
    return alarm;
}

} // namespace

const QString CAlarmStore::kFileName = QStringLiteral("Alarms.sqlite");

CAlarmStore::CAlarmStore(QString folder) : folder_(std::move(folder)), connection_(NewConnectionName()) {}

CAlarmStore::~CAlarmStore() { Close(); }

QString CAlarmStore::Path() const { return QDir(folder_).filePath(kFileName); }

// The handle from database() is a temporary that is gone before removeDatabase, so this function
// holds no copy of the connection when it is removed.
void CAlarmStore::Close()
{
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    open_ = false;
}

// Returns false so that callers can end with return Fail(...). The message is "what: reason", or
// what alone when reason is empty.
bool CAlarmStore::Fail(const QString& what, const QString& reason)
{
    // The connection is closed by the next Open or by the destructor, once
    // no query of the caller's uses it any more.
    broken_ = true;
    open_ = false;
    error_ = reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
    return false;
}

CAlarmStore::OpenResult CAlarmStore::TryOpen()
{
    // A missing driver, or a folder in place of the file, fails before any connection is added.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        Fail(QStringLiteral("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)"), {});
        return OpenResult::Failed;
    }
    const QString path = Path();
    if (QFileInfo(path).isDir()) {
        Fail(QStringLiteral("на месте файла %1 находится папка").arg(path), {});
        return OpenResult::Failed;
    }
    // The connection is added under this store's name; Close removes it, which must happen before
    // the next addDatabase under the same name.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    // A user's sqlite3 writing at the same moment delays a write briefly
    // rather than failing it.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        Fail(QStringLiteral("не удалось открыть %1").arg(path), db.lastError().text());
        return OpenResult::Failed;
    }
    QSqlQuery query(db);
    // The first statement reads the file's header: a file that is not a
    // database says so here.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()
        || query.value(0).toString() != QStringLiteral("ok")) {
        // An answer other than "ok" with no SQL error, or a corrupt or not-a-database code, means
        // Damaged. Any other error, such as a denied permission, means Failed, and nothing is
        // moved aside.
        if (IsDamage(query.lastError()) || query.lastError().type() == QSqlError::NoError)
            return OpenResult::Damaged;
        Fail(QStringLiteral("не удалось прочитать %1").arg(path), query.lastError().text());
        return OpenResult::Failed;
    }
    // Releases the finished statement before the query object runs the next one.
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
        if (IsDamage(query.lastError()))
            return OpenResult::Damaged;
        Fail(QStringLiteral("не удалось открыть %1 для записи").arg(path), query.lastError().text());
        return OpenResult::Failed;
    }
    if (query.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        Fail(QStringLiteral("не удалось перевести %1 в режим WAL").arg(path), query.value(0).toString());
        return OpenResult::Failed;
    }
    query.finish();
    // In WAL mode a committed transaction survives the process being killed;
    // only a power cut between checkpoints could cost the last ones.
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Damage that shows only while the schema is written still counts as damage and sets the file
    // aside.
    for (const QString& statement : kSchema) {
        if (!query.exec(statement)) {
            if (IsDamage(query.lastError()))
                return OpenResult::Damaged;
            Fail(QStringLiteral("не удалось записать %1").arg(path), query.lastError().text());
            return OpenResult::Failed;
        }
    }
    // Set only after every step above succeeded; the writers and Select check it.
    open_ = true;
    return OpenResult::Ok;
}

bool CAlarmStore::Open(std::int64_t now)
{
    // Clearing broken_ and the error lets a broken store be tried again by a new Open.
    Close();
    broken_ = false;
    error_.clear();
    asidePath_.clear();
    OpenResult result = TryOpen();
    // Removes the half-opened connection before the file is moved or TryOpen adds a connection
    // under the same name again.
    if (result != OpenResult::Ok)
        Close();
    if (result == OpenResult::Damaged) {
        Close();
        const QString path = Path();
        // When the move fails, no new store is started and the damaged file stays where it is.
        asidePath_ = KeepAside(path, QStringLiteral("bad"), now, AsideMode::Move);
        if (asidePath_.isEmpty())
            return Fail(QStringLiteral("файл %1 повреждён, и его не удалось отложить").arg(path), {});
        // The log files belong to the damaged database: kept beside it.
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (QFile::exists(path + suffix))
                KeepAside(path + suffix, QStringLiteral("bad"), now, AsideMode::Move);
        // A second attempt on a fresh file. Failed keeps TryOpen's own message, and Damaged again
        // gets the message below.
        result = TryOpen();
        if (result != OpenResult::Ok)
            Close();
        if (result == OpenResult::Damaged)
            return Fail(QStringLiteral("не удалось начать новый файл %1").arg(path), {});
    }
    // On Failed, broken_ and error_ were already set by TryOpen through Fail.
    return result == OpenResult::Ok;
}

bool CAlarmStore::Insert(T_ALARM& alarm)
{
    if (!open_)
        return false;
    // database() with open set to false returns the existing connection without reopening it.
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.prepare(QStringLiteral("INSERT INTO alarm (serial, code, source, raised_at, acked_at, acked_by, acked_host, "
                                 "comment, escalated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(static_cast<qlonglong>(alarm.serial));
    query.addBindValue(alarm.code);
    query.addBindValue(alarm.source);
    query.addBindValue(static_cast<qlonglong>(alarm.raisedAt));
    query.addBindValue(Optional(alarm.ackedAt));
    // Operator, host and comment are stored only with an acknowledgement time; an open row has
    // NULL in all three.
    query.addBindValue(alarm.ackedAt ? QVariant(alarm.ackedBy) : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(alarm.ackedAt ? QVariant(alarm.ackedHost) : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(alarm.ackedAt ? QVariant(alarm.comment) : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(Optional(alarm.escalatedAt));
    if (!query.exec())
        return Fail(QStringLiteral("не удалось записать тревогу в %1").arg(Path()), query.lastError().text());
    // For an INTEGER PRIMARY KEY, the last inserted row id is the id column.
    alarm.id = query.lastInsertId().toLongLong();
    return true;
}

bool CAlarmStore::Acknowledge(const std::vector<std::int64_t>& ids, std::int64_t at, const QString& by,
                              const QString& host, const QString& comment)
{
    if (!open_)
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // One transaction: either every listed open alarm gets this acknowledgement, or, when any
    // statement fails, none does.
    if (!db.transaction())
        return Fail(QStringLiteral("не удалось записать квитирование в %1").arg(Path()), db.lastError().text());
    QSqlQuery query(db);
    // The acked_at IS NULL condition keeps the first acknowledgement of an alarm already
    // acknowledged. Such ids, and unknown ids, change nothing and are not an error. An empty list
    // commits an empty transaction.
    query.prepare(QStringLiteral("UPDATE alarm SET acked_at = ?, acked_by = ?, acked_host = ?, comment = ? "
                                 "WHERE id = ? AND acked_at IS NULL"));
    for (const std::int64_t id : ids) {
        query.addBindValue(static_cast<qlonglong>(at));
        query.addBindValue(by);
        query.addBindValue(host);
        query.addBindValue(comment);
        query.addBindValue(static_cast<qlonglong>(id));
        if (!query.exec()) {
            const QString reason = query.lastError().text();
            // The reason is read before rollback, which could replace the last error.
            db.rollback();
            return Fail(QStringLiteral("не удалось записать квитирование в %1").arg(Path()), reason);
        }
    }
    if (!db.commit()) {
        const QString reason = db.lastError().text();
        db.rollback();
        return Fail(QStringLiteral("не удалось записать квитирование в %1").arg(Path()), reason);
    }
    return true;
}

bool CAlarmStore::MarkEscalated(std::int64_t id, std::int64_t at)
{
    if (!open_)
        return false;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // There is no open-or-acknowledged condition, and an unknown id changes nothing yet still
    // succeeds.
    query.prepare(QStringLiteral("UPDATE alarm SET escalated_at = ? WHERE id = ?"));
    query.addBindValue(static_cast<qlonglong>(at));
    query.addBindValue(static_cast<qlonglong>(id));
    if (!query.exec())
        return Fail(QStringLiteral("не удалось записать эскалацию в %1").arg(Path()), query.lastError().text());
    return true;
}

// The where text is spliced into the SQL. Each caller passes a constant condition with exactly one
// placeholder, which is bound to bound. Rows are appended after whatever alarms already holds.
bool CAlarmStore::Select(const QString& where, std::int64_t bound, std::vector<T_ALARM>& alarms)
{
    if (!open_)
        return false;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE %2 ORDER BY raised_at, id").arg(kColumns, where));
    query.addBindValue(static_cast<qlonglong>(bound));
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать %1").arg(Path()), query.lastError().text());
    while (query.next())
        alarms.push_back(AlarmOf(query));
    return true;
}

bool CAlarmStore::LoadOpen(std::vector<T_ALARM>& alarms)
{
    // raised_at >= any time: the bound only keeps the query's shape.
    return Select(QStringLiteral("acked_at IS NULL AND raised_at >= ?"), std::numeric_limits<qlonglong>::min(),
                  alarms);
}

bool CAlarmStore::LoadAcknowledgedSince(std::int64_t since, std::vector<T_ALARM>& alarms)
{
    // since is inclusive: an alarm raised exactly at since is read.
    return Select(QStringLiteral("acked_at IS NOT NULL AND raised_at >= ?"), since, alarms);
}

std::vector<T_ALARM> CAlarmStore::ReadRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to)
{
    std::vector<T_ALARM> alarms;
    const QString path = QDir(folder).filePath(kFileName);
    // No file gives an empty result, and no connection is made.
    if (!QFileInfo(path).isFile())
        return alarms;
    // A name of its own lets this read run beside an open store of the same process on the same
    // file.
    const QString connection = NewConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        // Read-only, and it waits up to 1000 ms for a writer that holds the lock instead of
        // failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE raised_at >= ? AND raised_at < ? "
                                         "ORDER BY raised_at, id")
                              .arg(kColumns));
            query.addBindValue(static_cast<qlonglong>(from));
            query.addBindValue(static_cast<qlonglong>(to));
            if (query.exec())
                while (query.next())
                    alarms.push_back(AlarmOf(query));
        }
        // The enclosing block destroys db and query before removeDatabase, so no handle to the
        // connection is alive when it is removed.
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return alarms;
}
