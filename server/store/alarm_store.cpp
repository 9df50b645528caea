/*
 * Keeps the alarm journal in a database, either an SQLite file in folder_ or a PostgreSQL server
 * given by target_, and changes it only through queue_. Insert, Acknowledge, MarkEscalated, the
 * SMS marks, RecordEvent and RecordPoint append T_OP entries. Commit or CommitNow then write the
 * whole queue in one transaction with the statements prepared at open. A failed write keeps the
 * queue and sets behind_, and the repeating retry_ timer calls OnRetry until a write or reopen
 * succeeds. Open moves a damaged file aside and queues rows salvaged from it first. On PostgreSQL,
 * writes announce their ids by pg_notify and other programs' notifications come back as signals.
 */
#include "server/store/alarm_store.h"

#include "common/clock.h"
#include "server/storage/file_aside.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/store/store_salvage.h"
#include "server/store/store_schema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <tuple>
#include <unordered_map>
#include <csignal>
#include <limits>

#include <unistd.h>

namespace {

// SQLite's primary result codes, as Qt's driver reports them.
enum SqliteCode {
    kError = 1,
    kPerm = 3,
    kBusy = 5,
    kLocked = 6,
    kNoMem = 7,
    kReadOnly = 8,
    kIoErr = 10,
    kCorrupt = 11,
    kFull = 13,
    kCantOpen = 14,
    kConstraint = 19,
    kNotADatabase = 26,
};

// The desk's store is an SQLite file (the station's, PostgreSQL).
const QString kDriver = CStoreSchema::DriverName(CStoreSchema::Dialect::Sqlite);

// A test or a support engineer may make the server die between a pass's
// day-file write and its alarm rows, to see what the next start makes of it.
const QString kCrashVariable = QStringLiteral("OSTREL_DEBUG_CRASH");
const QString kCrashBeforeRow = QStringLiteral("before-alarm-row");

// Keeps the low byte of the driver's native code, which is SQLite's primary result code: the
// extended code 266 becomes 10, kIoErr. A non-numeric code gives -1. A numeric PostgreSQL SQLSTATE
// also passes toInt, and 23505 would mask to 209, so Write sets failedCode itself on PostgreSQL.
int CodeOf(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xFF : -1;
}

// Only a corrupt or not-a-database answer counts as damage. Busy, permission or I/O errors fail
// the open without setting the file aside.
bool IsDamage(const QSqlError& error)
{
    const int code = CodeOf(error);
    return code == kCorrupt || code == kNotADatabase;
}

// Qt looks connections up by name, so a shared atomic counter gives each store and each one-off
// read a name of its own.
QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("alarm-store-%1").arg(next++);
}

// An empty optional binds as a typed null QVariant, which the driver writes as SQL NULL.
QVariant Optional(const std::optional<std::int64_t>& value)
{
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

QVariant OptionalText(bool present, const QString& text)
{
    return present ? QVariant(text) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<std::int64_t> OptionalOf(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

// Returns midnight, in local time, of the day before now's date, whatever the hour of now. Salvage
// and reconciliation both look back this far.
std::int64_t StartOfYesterday(std::int64_t now)
{
    return QDateTime::fromSecsSinceEpoch(now).date().addDays(-1).startOfDay().toSecsSinceEpoch();
}

// Callers reset statements_ first, because removeDatabase expects no QSqlQuery still using the
// connection. The handle taken here is a temporary, gone before the removal.
void RemoveConnection(const QString& name)
{
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

// The process's database, for every store made (UseDatabaseByDefault).
T_STORE_TARGET& DefaultTarget()
{
    static T_STORE_TARGET target;
    return target;
}

// A PostgreSQL failure in the operator's words.
QString StationReason(const T_STORE_TARGET& target, const QSqlError& error)
{
    // describeFailure, when the target has one, turns the driver's text into the operator's
    // wording. Otherwise the text itself is used, or a fixed text when it is empty.
    const QString text = error.text().trimmed();
    if (target.describeFailure)
        return target.describeFailure(text);
    return text.isEmpty() ? QStringLiteral("неизвестная ошибка") : text;
}

// An empty text, never NULL: Qt binds a null QString as NULL.
QString NotNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// Whether the connection still reaches the server.
bool StationAlive(const QSqlDatabase& db)
{
    // Runs SELECT 1 and is true only when it executes and returns a row.
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1")) && query.next();
}

} // namespace

// Reads columns by position. The select list must therefore give id, serial, code, source,
// raised_at, acked_at, acked_by, acked_host, comment and escalated_at in this order. A NULL
// acked_at or escalated_at becomes an empty optional.
T_ALARM CAlarmStore::AlarmOf(const QSqlQuery& query)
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

namespace {

// Rows of integers bound as PostgreSQL arrays ("{1,2,3}"), a column each.
struct T_BATCH
{
    // Keeps one text per column that grows as rows are added and is closed only by Bind. After
    // Add({7, 3}) and Add({8, 4}) the texts are "{7,8" and "{3,4", bound as "{7,8}" and "{3,4}".
    // Callers pass as many values as there are columns, and Bind numbers the parameters from
    // first.
    explicit T_BATCH(int columns) : texts(columns) {}
    void Add(std::initializer_list<std::int64_t> row)
    {
        int column = 0;
        for (const std::int64_t value : row) {
            QString& text = texts[static_cast<std::size_t>(column++)];
            text += text.isEmpty() ? QLatin1Char('{') : QLatin1Char(',');
            text += QString::number(value);
        }
    }
    // Checking the first column is enough, since each Add fills every column.
    bool Empty() const { return texts.front().isEmpty(); }
    void Bind(QSqlQuery& query, int first) const
    {
        for (std::size_t i = 0; i < texts.size(); ++i)
            query.bindValue(first + static_cast<int>(i), texts[i] + QLatin1Char('}'));
    }
    void Clear()
    {
        for (QString& text : texts)
            text.clear();
    }
    std::vector<QString> texts;
};

} // namespace

// One queued write.
struct CAlarmStore::T_OP
{
    // Insert carries a full row. The other kinds use only the fields marked beside them;
    // Acknowledge also keeps who, where and the comment in alarm.
    enum Kind { Insert, Acknowledge, Escalate, SmsAdd, SmsRemove, Event, Point };
    Kind kind = Insert;
    T_ALARM alarm;                 // Insert; Escalate: id and escalatedAt
    std::vector<std::int64_t> ids; // Acknowledge
    std::int64_t at = 0;           // Acknowledge, SmsAdd
    QString key;                   // SmsAdd, SmsRemove
    T_EVENT event;                 // Event; Point: its serial
};

// The statements of a writable connection, prepared once.
struct CAlarmStore::T_STATEMENTS
{
    explicit T_STATEMENTS(const QSqlDatabase& db)
        : insertOpen(db), insert(db), acknowledge(db), escalate(db), smsAdd(db), smsRemove(db)
    {
    }
    bool Prepare(QString& error)
    {
        // The acknowledgement touches only rows still unacknowledged, so a second acknowledgement
        // of one id changes nothing and is not an error. A repeated SMS mark is likewise dropped
        // by ON CONFLICT.
        const std::pair<QSqlQuery*, QString> all[] = {
            // A new alarm, open and not escalated: the row of a storm, with
            // only what it has.
            {&insertOpen, QStringLiteral("INSERT INTO alarm (id, serial, code, source, raised_at) VALUES (?, ?, ?, ?, ?)")},
            {&insert, QStringLiteral("INSERT INTO alarm (id, serial, code, source, raised_at, acked_at, acked_by, "
                                     "acked_host, comment, escalated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")},
            {&acknowledge, QStringLiteral("UPDATE alarm SET acked_at = ?, acked_by = ?, acked_host = ?, comment = ? "
                                          "WHERE id = ? AND acked_at IS NULL")},
            {&escalate, QStringLiteral("UPDATE alarm SET escalated_at = ? WHERE id = ?")},
            {&smsAdd, QStringLiteral("INSERT INTO sms_journaled (sender, stamp, body, journaled_at) "
                                     "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING")},
            {&smsRemove, QStringLiteral("DELETE FROM sms_journaled WHERE sender = ? AND stamp = ? AND body = ?")},
        };
        for (const auto& [query, text] : all) {
            if (!query->prepare(text)) {
                error = CAlarmStore::ReasonOf(query->lastError());
                return false;
            }
        }
        return true;
    }
    QSqlQuery insertOpen;
    QSqlQuery insert;
    QSqlQuery acknowledge;
    QSqlQuery escalate;
    QSqlQuery smsAdd;
    QSqlQuery smsRemove;
    // The station's tables.
    std::unique_ptr<QSqlQuery> event;
    std::unique_ptr<QSqlQuery> point;
    std::unique_ptr<QSqlQuery> notify;
    std::unique_ptr<QSqlQuery> alarmBatch;
    // Made only for PostgreSQL, after Prepare. Errors are the driver's own text, since ReasonOf
    // reads SQLite codes.
    bool PrepareStation(const QSqlDatabase& db, QString& error)
    {
        event = std::make_unique<QSqlQuery>(db);
        point = std::make_unique<QSqlQuery>(db);
        notify = std::make_unique<QSqlQuery>(db);
        alarmBatch = std::make_unique<QSqlQuery>(db);
        // The event statement takes the receiver once plus four arrays, one row per element, and
        // returns the new ids for the event channel. The point upsert returns a serial only for a
        // new or changed point.
        const std::pair<QSqlQuery*, QString> all[] = {
            {event.get(), QStringLiteral("INSERT INTO event (serial, code, source, at, receiver) "
                                         "SELECT s, c, o, a, ? FROM unnest(?::bigint[], ?::int[], ?::int[], "
                                         "?::bigint[]) AS t(s, c, o, a) RETURNING id")},
            {alarmBatch.get(), QStringLiteral("INSERT INTO alarm (id, serial, code, source, raised_at) "
                                              "SELECT * FROM unnest(?::bigint[], ?::bigint[], ?::int[], ?::int[], "
                                              "?::bigint[])")},
            // A row only when something changed: only then is it told.
            {point.get(), QStringLiteral("INSERT INTO point (serial, name, description, phone) VALUES (?, ?, ?, ?) "
                                         "ON CONFLICT (serial) DO UPDATE SET name = excluded.name, "
                                         "description = excluded.description, phone = excluded.phone "
                                         "WHERE (point.name, point.description, point.phone) IS DISTINCT FROM "
                                         "(excluded.name, excluded.description, excluded.phone) RETURNING serial")},
            {notify.get(), QStringLiteral("SELECT pg_notify(?, ?)")},
        };
        for (const auto& [query, text] : all) {
            if (!query->prepare(text)) {
                error = query->lastError().text();
                return false;
            }
        }
        return true;
    }
};

const QString CAlarmStore::kFileName = QStringLiteral("Alarms.sqlite");
// Each channel's payload is a comma-separated list of ids or serials.
const QString CAlarmStore::kEventChannel = QStringLiteral("varkon_event");
const QString CAlarmStore::kAlarmChannel = QStringLiteral("varkon_alarm");
const QString CAlarmStore::kPointChannel = QStringLiteral("varkon_point");

// Does not open the store; Open does. The retry timer is not single-shot, so once started it calls
// OnRetry every kRetryMs until stopped. A PostgreSQL target set by UseDatabaseByDefault is taken
// at construction.
CAlarmStore::CAlarmStore(QString folder, const CClock& clock, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      clock_(clock),
      connection_(NewConnectionName()),
      crashBeforeRow_(qEnvironmentVariable(kCrashVariable.toLatin1().constData()) == kCrashBeforeRow)
{
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &CAlarmStore::OnRetry);
    if (DefaultTarget().postgres)
        UseDatabase(DefaultTarget());
}

CAlarmStore::~CAlarmStore() { Close(); }

QString CAlarmStore::Path() const
{
    return target_.postgres ? target_.description : QDir(folder_).filePath(kFileName);
}

// Maps SQLite's primary code to a reason for the operator. Any other code falls back to the
// driver's text, or to a fixed text when that is empty.
QString CAlarmStore::ReasonOf(const QSqlError& error)
{
    switch (CodeOf(error)) {
    case kBusy:
    case kLocked: return QStringLiteral("файл занят другой программой");
    case kPerm:
    case kReadOnly: return QStringLiteral("нет права записи в файл или в его папку");
    case kNoMem: return QStringLiteral("не хватает памяти");
    case kIoErr: return QStringLiteral("ошибка чтения или записи на диске");
    case kCorrupt: return QStringLiteral("файл повреждён");
    case kFull: return QStringLiteral("диск заполнен");
    case kCantOpen: return QStringLiteral("файл или его журнал не удаётся открыть");
    case kNotADatabase: return QStringLiteral("файл не является базой данных SQLite");
    case kConstraint: return QStringLiteral("номер записи уже занят другой программой");
    case kError:
        return QStringLiteral("строение файла не совпадает с ожидаемым");
    default:
        break;
    }
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("неизвестная ошибка") : text;
}

// All three parts are taken as Latin-1. ReadState builds the same key from the stored columns and
// Write splits it back on the separator, so keys from either source match.
QString CAlarmStore::SmsKey(const QByteArray& sender, const QByteArray& stamp, const QByteArray& text)
{
    // The unit separator cannot be part of a line the modem printed.
    return QString::fromLatin1(sender) + QChar(0x1F) + QString::fromLatin1(stamp) + QChar(0x1F)
        + QString::fromLatin1(text);
}

void CAlarmStore::Close()
{
    statements_.reset();
    RemoveConnection(connection_);
    state_ = State::Closed;
    retry_.stop();
}

// Always starts from no connection. Damaged is returned only for the SQLite file, when the check
// or the WAL switch reports damage; any other problem gives Failed with error_ set. The steps
// depend on each other in order: the schema update comes before ReadState, ReadState before the
// statements, and Writable only after all of them.
CAlarmStore::OpenResult CAlarmStore::TryOpen(std::int64_t now)
{
    statements_.reset();
    RemoveConnection(connection_);
    state_ = State::Closed;
    if (target_.postgres)
        return TryOpenStation(now);
    const QString path = Path();
    if (!QSqlDatabase::isDriverAvailable(kDriver)) {
        error_ = QStringLiteral("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)");
        return OpenResult::Failed;
    }
    // A folder in the file's place is reported as such before SQLite can fail at it.
    if (QFileInfo(path).isDir()) {
        error_ = QStringLiteral("на месте файла %1 находится папка").arg(path);
        return OpenResult::Failed;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection_);
    db.setDatabaseName(path);
    db.setConnectOptions(CStoreSchema::ConnectOptions(CStoreSchema::Dialect::Sqlite, false));
    if (!db.open()) {
        error_ = QStringLiteral("не удалось открыть %1: %2").arg(path, ReasonOf(db.lastError()));
        return OpenResult::Failed;
    }
    {
        QSqlQuery query(db);
        // The first statement reads the file's header: a file that is not a
        // database says so here, a damaged one in the check's answer. The
        // whole file is checked once a run; the retries that follow a
        // failure only read its header, however large the store.
        const bool whole = !checked_;
        const QString check = whole ? QStringLiteral("PRAGMA quick_check")
                                    : QStringLiteral("SELECT 'ok' FROM sqlite_master LIMIT 1");
        // Fails when the statement errs, when the full check returns no row, or when its first row
        // is not "ok", since quick_check lists problems instead. The light check on a file with no
        // tables returns no row and passes. A failure with no SQL error means the check itself
        // reported problems, hence Damaged.
        if (!query.exec(check) || (!query.next() && whole)
            || (query.isValid() && query.value(0).toString() != QStringLiteral("ok"))) {
            if (IsDamage(query.lastError()) || query.lastError().type() == QSqlError::NoError)
                return OpenResult::Damaged;
            error_ = QStringLiteral("не удалось прочитать %1: %2").arg(path, ReasonOf(query.lastError()));
            return OpenResult::Failed;
        }
        checked_ = true;
        query.finish();
        // Any answer but "wal", or an error, means the file is not opened for writing, unless the
        // error shows damage.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
            || query.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
            if (IsDamage(query.lastError()))
                return OpenResult::Damaged;
            error_ = QStringLiteral("не удалось открыть %1 для записи: %2").arg(path, ReasonOf(query.lastError()));
            return OpenResult::Failed;
        }
        query.finish();
        // In WAL mode a committed transaction survives the process being
        // killed; a power cut may cost the last ones, which the day files
        // bring back at the next start.
        query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    QString error;
    if (!CStoreSchema::Update(db, error)) {
        error_ = QStringLiteral("не удалось обновить схему %1: %2").arg(path, error);
        return OpenResult::Failed;
    }
    if (!ReadState(now, true))
        return OpenResult::Failed;
    // A failure here leaves statements_ empty and the state Closed.
    statements_ = std::make_unique<T_STATEMENTS>(db);
    if (!statements_->Prepare(error)) {
        statements_.reset();
        error_ = QStringLiteral("не удалось подготовить запись в %1: %2").arg(path, error);
        return OpenResult::Failed;
    }
    state_ = State::Writable;
    return OpenResult::Ok;
}

// nextId_ only grows. With 41 as the highest stored id it becomes 42 when it was lower, and stays
// 50 when this run already reached 50, so ids handed out earlier remain unique. An empty table
// gives a null max, read as 0, and an empty newestAtOpen_.
bool CAlarmStore::ReadState(std::int64_t now, bool writable)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    selectList_ = CStoreSchema::AlarmSelectList(db);
    QSqlQuery query(db);
    if (selectList_.isEmpty() || !query.exec(QStringLiteral("SELECT max(id), max(raised_at) FROM alarm"))
        || !query.next()) {
        error_ = QStringLiteral("не удалось прочитать %1: %2").arg(Path(), ReasonOf(query.lastError()));
        return false;
    }
    const std::int64_t maxId = query.value(0).isNull() ? 0 : query.value(0).toLongLong();
    nextId_ = std::max(nextId_, maxId + 1);
    newestAtOpen_ = OptionalOf(query.value(1));
    query.finish();
    if (writable) {
        // Old SMS marks are pruned only on a writable open, kSmsKeepSeconds before now.
        query.prepare(QStringLiteral("DELETE FROM sms_journaled WHERE journaled_at < ?"));
        query.addBindValue(static_cast<qlonglong>(now - kSmsKeepSeconds));
        query.exec(); // an old entry more costs nothing
    }
    QSet<QString> journaled;
    // A file opened read-only has not been through CStoreSchema::Update, so the table may be
    // absent; the set then starts empty.
    if (db.tables().contains(QStringLiteral("sms_journaled"))
        && query.exec(QStringLiteral("SELECT sender, stamp, body FROM sms_journaled"))) {
        while (query.next())
            journaled.insert(query.value(0).toString() + QChar(0x1F) + query.value(1).toString() + QChar(0x1F)
                             + query.value(2).toString());
    }
    // What this run changed and has not written yet stands.
    for (const T_OP& op : queue_) {
        if (op.kind == T_OP::SmsAdd)
            journaled.insert(op.key);
        else if (op.kind == T_OP::SmsRemove)
            journaled.remove(op.key);
    }
    sms_ = std::move(journaled);
    return true;
}

// Lets loads work while writing fails; PostgreSQL and a missing file return false at once. error_
// is saved and restored around each attempt, so it keeps the reason the writable open failed.
bool CAlarmStore::TryOpenReadOnly()
{
    RemoveConnection(connection_);
    if (target_.postgres)
        return false; // a server that cannot be written cannot be read either
    const QString path = Path();
    if (!QFileInfo(path).isFile())
        return false;
    // Read-only first, with the log files; where even they cannot be made
    // (a read-only folder), the file alone as it stands.
    for (const bool immutable : {false, true}) {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection_);
        if (immutable) {
            // SQLite's immutable URI parameter reads the file with no locking and no journal
            // files, which still works in a read-only folder.
            db.setDatabaseName(QStringLiteral("file:%1?immutable=1").arg(path));
            db.setConnectOptions(CStoreSchema::ConnectOptions(CStoreSchema::Dialect::Sqlite, true)
                                 + QStringLiteral(";QSQLITE_OPEN_URI"));
        } else {
            db.setDatabaseName(path);
            db.setConnectOptions(CStoreSchema::ConnectOptions(CStoreSchema::Dialect::Sqlite, true));
        }
        const QString reason = error_;
        if (db.open() && ReadState(clock_.Now(), false)) {
            error_ = reason;
            state_ = State::ReadOnly;
            return true;
        }
        error_ = reason;
        // The handle is dropped before the connection is removed, so Qt sees no copy still in use.
        db = QSqlDatabase();
        RemoveConnection(connection_);
    }
    return false;
}

// When the move fails, asidePath_ stays empty and Open reports that the file could not be set
// aside. QFile::rename does not replace an existing file, so a log of the same name at the new
// path is removed first.
void CAlarmStore::SetAside(std::int64_t now)
{
    statements_.reset();
    RemoveConnection(connection_);
    const QString path = Path();
    asidePath_ = KeepAside(path, QStringLiteral("bad"), now, AsideMode::Move);
    if (asidePath_.isEmpty())
        return;
    // Its log files go with it, so that what they hold can still be read.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFile::exists(path + suffix)) {
            QFile::remove(asidePath_ + suffix);
            QFile::rename(path + suffix, asidePath_ + suffix);
        }
    }
}

// Salvaged rows keep their ids, and nextId_ is raised past each one, so ids given out afterwards
// do not collide with them.
void CAlarmStore::Carry(const std::vector<T_ALARM>& rows)
{
    for (const T_ALARM& row : rows) {
        T_OP op;
        op.kind = T_OP::Insert;
        op.alarm = row;
        nextId_ = std::max(nextId_, row.id + 1);
        queue_.push_back(std::move(op));
    }
}

// Clears the previous attempt's aside path, salvage counts and error, then tries the file. A
// damaged file is moved aside and a new one tried. Rows raised since the start of yesterday are
// read back from the moved file and queued before this run's operations. This happens whether or
// not the second open works, so those rows wait in the queue until a write succeeds.
bool CAlarmStore::Open(std::int64_t now)
{
    asidePath_.clear();
    salvage_ = {};
    error_.clear();
    OpenResult result = TryOpen(now);
    if (result == OpenResult::Damaged) {
        SetAside(now);
        if (asidePath_.isEmpty()) {
            error_ = QStringLiteral("файл %1 повреждён, и его не удалось отложить").arg(Path());
            result = OpenResult::Failed;
        } else {
            result = TryOpen(now);
            if (result == OpenResult::Damaged) {
                error_ = QStringLiteral("не удалось начать новый файл %1").arg(Path());
                result = OpenResult::Failed;
            }
            const CStoreSalvage::T_RESULT read = CStoreSalvage::Read(asidePath_, StartOfYesterday(now));
            salvage_.unreadable = read.unreadable;
            salvage_.recovered = static_cast<int>(read.rows.size());
            for (const T_ALARM& row : read.rows)
                salvage_.recoveredOpen += row.IsOpen() ? 1 : 0;
            // Carried over before anything of this run; their rows keep their ids.
            std::vector<T_OP> later = std::move(queue_);
            queue_.clear();
            Carry(read.rows);
            std::move(later.begin(), later.end(), std::back_inserter(queue_));
            // The new file is empty, so the newest raise time comes from the salvaged rows: rows
            // raised at 100 and 250 give 250, and no rows leave it empty.
            if (result == OpenResult::Ok) {
                newestAtOpen_.reset();
                for (const T_ALARM& row : read.rows)
                    newestAtOpen_ = std::max(newestAtOpen_.value_or(row.raisedAt), row.raisedAt);
            }
        }
    }
    // When no writable open worked, a read-only open is tried so loads still work, and the retry
    // timer starts. A non-empty queue also marks the store behind with the open's error.
    if (result != OpenResult::Ok) {
        if (!TryOpenReadOnly())
            state_ = State::Closed;
        retry_.start();
        if (!queue_.empty())
            FellBehind(error_);
        return false;
    }
    // Negative ids handed out while closed get store ids before the first write.
    AssignIds();
    opening_ = true;
    const bool written = queue_.empty() || CommitNow();
    opening_ = false;
    if (written && queue_.empty() && behind_)
        behind_ = false; // what waited was dropped for the day files' account
    if (written)
        retry_.stop(); // else open and behind: the retry writes
    return true;
}

// Gives store ids to queued inserts: all of them when all is set, otherwise only negative ones. It
// then rewrites the ids that queued acknowledgements and escalations name. Take inserts queued
// with -3 and -4, an acknowledgement of -3 and nextId_ 42. The inserts get 42 and 43, the
// acknowledgement names 42, and idsAssigned carries (-3, 42) and (-4, 43).
void CAlarmStore::AssignIds(bool all)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> assigned;
    for (T_OP& op : queue_) {
        if (op.kind == T_OP::Insert && (all || op.alarm.id < 0)) {
            assigned.emplace_back(op.alarm.id, nextId_);
            op.alarm.id = nextId_++;
        }
    }
    if (assigned.empty())
        return;
    // Acknowledgements and escalations name the alarms by the ids of the run.
    const std::unordered_map<std::int64_t, std::int64_t> map(assigned.begin(), assigned.end());
    const auto translate = [&](std::int64_t& id) {
        if (const auto it = map.find(id); it != map.end())
            id = it->second;
    };
    for (T_OP& op : queue_) {
        if (op.kind == T_OP::Acknowledge)
            for (std::int64_t& id : op.ids)
                translate(id);
        else if (op.kind == T_OP::Escalate)
            translate(op.alarm.id);
    }
    emit idsAssigned(assigned);
}

// While not writable, each tick tries a whole Open and emits reopened on success. While writable,
// the timer stops once a write succeeds or nothing is behind, and keeps ticking otherwise.
void CAlarmStore::OnRetry()
{
    if (state_ != State::Writable) {
        if (Open(clock_.Now()))
            emit reopened();
        return;
    }
    if (CommitNow() || !behind_)
        retry_.stop();
}

// Records the reason and keeps the retry running. behindChanged(true) is emitted only on the
// change from not behind, and only while writable.
void CAlarmStore::FellBehind(const QString& reason)
{
    error_ = reason;
    if (!retry_.isActive())
        retry_.start();
    if (behind_)
        return;
    behind_ = true;
    // A store that is not open says so already.
    if (state_ == State::Writable)
        emit behindChanged(true);
}

// A closed store hands out decreasing negative ids from nextMemoryId_, which AssignIds replaces
// with store ids at the next open. The id is written back into the caller's alarm.
void CAlarmStore::Insert(T_ALARM& alarm)
{
    alarm.id = state_ == State::Closed ? nextMemoryId_-- : nextId_++;
    T_OP op;
    op.kind = T_OP::Insert;
    op.alarm = alarm;
    queue_.push_back(std::move(op));
}

void CAlarmStore::Acknowledge(const std::vector<std::int64_t>& ids, std::int64_t at, const QString& by,
                              const QString& host, const QString& comment)
{
    T_OP op;
    op.kind = T_OP::Acknowledge;
    op.ids = ids;
    op.at = at;
    op.alarm.ackedBy = by;
    op.alarm.ackedHost = host;
    op.alarm.comment = comment;
    queue_.push_back(std::move(op));
}

void CAlarmStore::MarkEscalated(std::int64_t id, std::int64_t at)
{
    T_OP op;
    op.kind = T_OP::Escalate;
    op.alarm.id = id;
    op.at = at;
    queue_.push_back(std::move(op));
}

// sms_ mirrors the stored marks plus the queued changes. Adding a key already present, or removing
// one that is absent, queues nothing.
void CAlarmStore::AddJournaledSms(const QString& key, std::int64_t at)
{
    if (sms_.contains(key))
        return;
    sms_.insert(key);
    T_OP op;
    op.kind = T_OP::SmsAdd;
    op.key = key;
    op.at = at;
    queue_.push_back(std::move(op));
}

void CAlarmStore::RemoveJournaledSms(const QString& key)
{
    if (!sms_.remove(key))
        return;
    T_OP op;
    op.kind = T_OP::SmsRemove;
    op.key = key;
    queue_.push_back(std::move(op));
}

std::size_t CAlarmStore::Queued() const { return queue_.size(); }

// A store that is behind is left to the retry timer and Commit returns false, so calls between
// retries do not each attempt a write. CommitNow writes whenever the store is writable.
bool CAlarmStore::Commit()
{
    if (queue_.empty())
        return true;
    if (behind_ || state_ != State::Writable) {
        if (!behind_)
            FellBehind(error_);
        return false;
    }
    return Write();
}

bool CAlarmStore::CommitNow()
{
    if (queue_.empty())
        return true;
    if (state_ != State::Writable) {
        FellBehind(error_);
        return false;
    }
    return Write();
}

// Writes the whole queue in one transaction and clears it only after the commit. Any failure rolls
// back and keeps the queue as it was. renumbered is non-null only on the retry after an id
// conflict, so one call renumbers at most once.
bool CAlarmStore::Write(bool* renumbered)
{
    // With the crash hook set, the process dies before the transaction begins whenever an alarm
    // row is queued.
    if (crashBeforeRow_) {
        for (const T_OP& op : queue_)
            if (op.kind == T_OP::Insert)
                ::kill(::getpid(), SIGKILL);
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    T_STATEMENTS& s = *statements_;
    QString reason;
    int failedCode = -1;
    // Records the failing statement's reason and code. On PostgreSQL only SQLSTATE 23505 becomes
    // kConstraint and every other code is -1, as CodeOf's low byte would mean nothing there.
    const auto exec = [&](QSqlQuery& query) {
        if (query.exec())
            return true;
        reason = ReasonOf(query.lastError());
        failedCode = CodeOf(query.lastError());
        if (target_.postgres) {
            // SQLSTATE 23505: a row id another program took.
            failedCode = query.lastError().nativeErrorCode() == QStringLiteral("23505") ? kConstraint : -1;
            reason = StationReason(target_, query.lastError());
        }
        return false;
    };
    const bool station = target_.postgres;
    std::vector<std::int64_t> eventIds;
    std::vector<std::int64_t> alarmIds;
    std::vector<std::int64_t> pointIds;
    const auto reasonOf = [this](const QSqlError& error) {
        return target_.postgres ? StationReason(target_, error) : ReasonOf(error);
    };
    // A transaction that cannot begin leaves written false, so the loop does nothing and the
    // failure path below runs with its reason.
    bool written = db.transaction();
    if (!written)
        reason = reasonOf(db.lastError());
    // On PostgreSQL the pass's events, and its new open alarms, go in as one
    // statement each (arrays unnested): one round trip instead of one a row.
    T_BATCH events(4);
    T_BATCH opened(5);
    const auto flushOpened = [&] {
        if (!written || opened.Empty())
            return;
        opened.Bind(*s.alarmBatch, 0);
        written = exec(*s.alarmBatch);
        s.alarmBatch->finish();
        opened.Clear();
    };
    for (auto op = queue_.begin(); written && op != queue_.end(); ++op) {
        // Events and open, unescalated inserts are gathered for the batch statements. A Point is
        // written at once but names no alarm, so it need not flush the gathered alarms first
        // either.
        const bool batched = op->kind == T_OP::Event || op->kind == T_OP::Point
            || (op->kind == T_OP::Insert && !op->alarm.ackedAt && !op->alarm.escalatedAt);
        if (station && !batched)
            flushOpened(); // an acknowledgement may name an alarm of this pass
        if (!written)
            break;
        switch (op->kind) {
        case T_OP::Insert: {
            const T_ALARM& a = op->alarm;
            const bool acked = a.ackedAt.has_value();
            // On PostgreSQL such an insert only joins the batch; its row reaches the table at the
            // next flushOpened.
            if (station && !acked && !a.escalatedAt) {
                opened.Add({a.id, a.serial, a.code, a.source, a.raisedAt});
                break;
            }
            // Only SQLite reaches the five-column insert. Rows that are acknowledged or escalated
            // go through the full insert, with nulls where a field is absent.
            if (!acked && !a.escalatedAt) {
                s.insertOpen.bindValue(0, static_cast<qlonglong>(a.id));
                s.insertOpen.bindValue(1, static_cast<qlonglong>(a.serial));
                s.insertOpen.bindValue(2, a.code);
                s.insertOpen.bindValue(3, a.source);
                s.insertOpen.bindValue(4, static_cast<qlonglong>(a.raisedAt));
                written = exec(s.insertOpen);
                break;
            }
            s.insert.bindValue(0, static_cast<qlonglong>(a.id));
            s.insert.bindValue(1, static_cast<qlonglong>(a.serial));
            s.insert.bindValue(2, a.code);
            s.insert.bindValue(3, a.source);
            s.insert.bindValue(4, static_cast<qlonglong>(a.raisedAt));
            s.insert.bindValue(5, Optional(a.ackedAt));
            s.insert.bindValue(6, OptionalText(acked, a.ackedBy));
            s.insert.bindValue(7, OptionalText(acked, a.ackedHost));
            s.insert.bindValue(8, OptionalText(acked, a.comment));
            s.insert.bindValue(9, Optional(a.escalatedAt));
            written = exec(s.insert);
            break;
        }
        case T_OP::Acknowledge:
            // Runs one update per id and stops at the first failure. An id already acknowledged,
            // or not stored, updates no row and still succeeds.
            for (const std::int64_t id : op->ids) {
                s.acknowledge.bindValue(0, static_cast<qlonglong>(op->at));
                s.acknowledge.bindValue(1, op->alarm.ackedBy);
                s.acknowledge.bindValue(2, op->alarm.ackedHost);
                s.acknowledge.bindValue(3, op->alarm.comment);
                s.acknowledge.bindValue(4, static_cast<qlonglong>(id));
                if (!(written = exec(s.acknowledge)))
                    break;
            }
            break;
        case T_OP::Escalate:
            s.escalate.bindValue(0, static_cast<qlonglong>(op->at));
            s.escalate.bindValue(1, static_cast<qlonglong>(op->alarm.id));
            written = exec(s.escalate);
            break;
        case T_OP::SmsAdd:
        case T_OP::SmsRemove: {
            // Splits the key back into sender, stamp and body; a missing part binds as a default
            // QString.
            const QStringList parts = op->key.split(QChar(0x1F));
            QSqlQuery& query = op->kind == T_OP::SmsAdd ? s.smsAdd : s.smsRemove;
            for (int i = 0; i < 3; ++i)
                query.bindValue(i, parts.value(i));
            if (op->kind == T_OP::SmsAdd)
                query.bindValue(3, static_cast<qlonglong>(op->at));
            written = exec(query);
            break;
        }
        case T_OP::Event:
            events.Add({op->event.serial, op->event.code, op->event.source, op->event.time});
            break;
        case T_OP::Point: {
            // Reads the point's values from the base at write time, so several queued Point ops
            // for one serial all write the latest values, and a serial no longer in the base is
            // skipped. The serial goes to the point channel only when the upsert returned a row,
            // that is, for a new or changed point.
            const int index = base_ ? base_->FindPoint(op->event.serial) : -1;
            if (index < 0)
                break; // deleted since
            QSqlQuery& query = *s.point;
            query.bindValue(0, static_cast<qlonglong>(op->event.serial));
            query.bindValue(1, NotNull(base_->names()[static_cast<std::size_t>(index)]));
            query.bindValue(2, NotNull(base_->descriptions()[static_cast<std::size_t>(index)]));
            query.bindValue(3, NotNull(base_->phones()[static_cast<std::size_t>(index)]));
            written = exec(query);
            if (written && query.next())
                pointIds.push_back(op->event.serial);
            query.finish();
            break;
        }
        }
        // Ids for the alarm channel are gathered as each op succeeds. Batched inserts count here
        // already, since their ids were assigned before the write.
        if (written && station) {
            if (op->kind == T_OP::Insert || op->kind == T_OP::Escalate)
                alarmIds.push_back(op->alarm.id);
            else if (op->kind == T_OP::Acknowledge)
                alarmIds.insert(alarmIds.end(), op->ids.begin(), op->ids.end());
        }
    }
    // Open alarms still gathered are flushed first, then all events in one statement; the ids it
    // returns feed the event channel.
    if (station) {
        flushOpened();
        if (written && !events.Empty()) {
            QSqlQuery& query = *s.event;
            query.bindValue(0, receiver_);
            events.Bind(query, 1);
            written = exec(query);
            while (written && query.next())
                eventIds.push_back(query.value(0).toLongLong());
            query.finish();
        }
    }
    // The consoles hear of the rows with the rows: a NOTIFY is delivered
    // at the commit, and not at all when it fails.
    const std::pair<const QString*, const std::vector<std::int64_t>*> told[] = {
        {&kEventChannel, &eventIds}, {&kAlarmChannel, &alarmIds}, {&kPointChannel, &pointIds}};
    for (const auto& [channel, ids] : told) {
        QString payload;
        // Joins ids by commas and sends once the payload has grown past kMaxPayload characters,
        // before the next id is added, and once more at the end. For ids 5, 6 and 7 with a short
        // payload, one notify of "5,6,7" goes out when i reaches 3. An empty list sends nothing.
        for (std::size_t i = 0; written && i <= ids->size(); ++i) {
            if (i == ids->size() || payload.size() > kMaxPayload) {
                if (payload.isEmpty())
                    break;
                s.notify->bindValue(0, *channel);
                s.notify->bindValue(1, payload);
                written = exec(*s.notify);
                s.notify->finish();
                payload.clear();
                if (i == ids->size())
                    break;
            }
            if (!payload.isEmpty())
                payload += QLatin1Char(',');
            payload += QString::number((*ids)[i]);
        }
    }
    if (written && !db.commit()) {
        written = false;
        reason = reasonOf(db.lastError());
    }
    if (!written) {
        db.rollback();
        // Another program took row ids this run had handed out: the rows
        // waiting get ids past the store's highest, once, and go in at once.
        if (renumbered == nullptr && failedCode == kConstraint) {
            QSqlQuery highest(db);
            if (highest.exec(QStringLiteral("SELECT max(id) FROM alarm")) && highest.next()) {
                nextId_ = std::max<std::int64_t>(nextId_, highest.value(0).toLongLong() + 1);
                AssignIds(true);
                bool again = true;
                return Write(&again);
            }
        }
        // On PostgreSQL, a closed connection or one that no longer answers SELECT 1 is dropped
        // whole. The retry then reopens it, which reconciles events and points with the tables.
        if (target_.postgres && (!db.isOpen() || !StationAlive(db))) {
            // The server went away: connect anew, and reconcile, at the retry.
            FellBehind(QStringLiteral("нет связи с %1: %2").arg(Path(), reason));
            db = QSqlDatabase(); // the connection is removed whole
            DropConnection();
            return false;
        }
        FellBehind(QStringLiteral("не удалось записать %1: %2").arg(Path(), reason));
        return false;
    }
    // Success clears the queue and error_. behind_ turns off here, with its signal unless Open is
    // running.
    queue_.clear();
    error_.clear();
    if (behind_) {
        behind_ = false;
        // Opening after a failure is told as a whole (reopened).
        if (!opening_)
            emit behindChanged(false);
    }
    return true;
}

// Runs one SELECT with a single bound value and appends the rows, ordered by raise time then id,
// without clearing alarms. A read-only store can answer too.
bool CAlarmStore::Select(const QString& where, std::int64_t bound, std::vector<T_ALARM>& alarms)
{
    if (state_ == State::Closed)
        return false;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE %2 ORDER BY raised_at, id").arg(selectList_, where));
    query.addBindValue(static_cast<qlonglong>(bound));
    if (!query.exec()) {
        error_ = QStringLiteral("не удалось прочитать %1: %2").arg(Path(), ReasonOf(query.lastError()));
        return false;
    }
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
    return Select(QStringLiteral("acked_at IS NOT NULL AND raised_at >= ?"), since, alarms);
}

// Queued inserts are appended after the stored rows, not merged into their order.
bool CAlarmStore::LoadRaisedSince(std::int64_t since, std::vector<T_ALARM>& alarms)
{
    if (!Select(QStringLiteral("raised_at >= ?"), since, alarms))
        return false;
    // Rows still queued count as stored: they will be.
    for (const T_OP& op : queue_)
        if (op.kind == T_OP::Insert && op.alarm.raisedAt >= since)
            alarms.push_back(op.alarm);
    return true;
}

// Reads alarms raised in [from, to) through a connection of its own to the process's default
// target, leaving every store's connection alone. Without a PostgreSQL target it reads the desk's
// file instead. A failed open or query gives an empty list. The inner block ends the handle before
// removeDatabase.
std::vector<T_ALARM> CAlarmStore::ReadRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to)
{
    const T_STORE_TARGET& station = DefaultTarget();
    if (!station.postgres)
        return ReadDeskRaisedBetween(folder, from, to);
    std::vector<T_ALARM> alarms;
    const QString connection = NewConnectionName();
    {
        QSqlDatabase db = CStoreSchema::AddStation(station, connection);
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE raised_at >= ? AND raised_at < ? "
                                         "ORDER BY raised_at, id")
                              .arg(CStoreSchema::kAlarmColumns));
            query.addBindValue(static_cast<qlonglong>(from));
            query.addBindValue(static_cast<qlonglong>(to));
            if (query.exec())
                while (query.next())
                    alarms.push_back(AlarmOf(query));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return alarms;
}

// Opens the file read-only under a fresh connection name. A missing file or an empty column list
// gives an empty list.
std::vector<T_ALARM> CAlarmStore::ReadDeskRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to)
{
    std::vector<T_ALARM> alarms;
    const QString path = QDir(folder).filePath(kFileName);
    if (!QFileInfo(path).isFile())
        return alarms;
    const QString connection = NewConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection);
        db.setDatabaseName(path);
        db.setConnectOptions(CStoreSchema::ConnectOptions(CStoreSchema::Dialect::Sqlite, true));
        if (db.open()) {
            const QString columns = CStoreSchema::AlarmSelectList(db);
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE raised_at >= ? AND raised_at < ? "
                                         "ORDER BY raised_at, id")
                              .arg(columns));
            query.addBindValue(static_cast<qlonglong>(from));
            query.addBindValue(static_cast<qlonglong>(to));
            if (!columns.isEmpty() && query.exec())
                while (query.next())
                    alarms.push_back(AlarmOf(query));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return alarms;
}

void CAlarmStore::UseDatabaseByDefault(T_STORE_TARGET target) { DefaultTarget() = std::move(target); }

// Each event is written with the target's receiver, or this machine's host name when the target
// names none.
void CAlarmStore::UseDatabase(T_STORE_TARGET target)
{
    target_ = std::move(target);
    receiver_ = target_.receiver.isEmpty() ? QSysInfo::machineHostName() : target_.receiver;
}

// A new-point event with a nonzero serial also queues that point's row, right after the event.
void CAlarmStore::RecordEvent(const T_EVENT& event)
{
    // A closed station's store takes the day files' events at its next
    // open: nothing need wait in memory meanwhile.
    if (!target_.postgres || state_ == State::Closed)
        return;
    T_OP op;
    op.kind = T_OP::Event;
    op.event = event;
    queue_.push_back(op);
    if (event.code == EV_NEW_POINT && event.serial != 0)
        RecordPoint(event.serial);
}

void CAlarmStore::RecordPoint(std::uint32_t serial)
{
    if (!target_.postgres || state_ == State::Closed)
        return;
    T_OP op;
    op.kind = T_OP::Point;
    op.event.serial = serial;
    queue_.push_back(op);
}

// Splits on commas and keeps each part that parses as a number after trimming: " 12, x,13" gives
// 12 and 13.
std::vector<std::int64_t> CAlarmStore::IdsOf(const QString& payload)
{
    std::vector<std::int64_t> ids;
    for (const QStringView part : QStringView(payload).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qlonglong id = part.trimmed().toLongLong(&ok);
        if (ok)
            ids.push_back(id);
    }
    return ids;
}

// Handles only other programs' notifications on the alarm and point channels, and only while
// writable. The ids go back as one array parameter. Alarms return only if acknowledged by now, and
// points only with serials that fit a u32. Each list is emitted only when not empty.
void CAlarmStore::OnStationNotification(const QString& channel, int source, const QVariant& payload)
{
    // Its own rows the receiver knows.
    if ((channel != kAlarmChannel && channel != kPointChannel) || source == QSqlDriver::SelfSource
        || state_ != State::Writable)
        return;
    const std::vector<std::int64_t> ids = IdsOf(payload.toString());
    if (ids.empty())
        return;
    QString array = QStringLiteral("{");
    for (std::size_t i = 0; i < ids.size(); ++i)
        array += (i > 0 ? QStringLiteral(",") : QString()) + QString::number(ids[i]);
    array += QLatin1Char('}');
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    if (channel == kPointChannel) {
        query.prepare(QStringLiteral("SELECT serial, name, description, phone FROM point "
                                     "WHERE serial = ANY(?::bigint[]) ORDER BY serial"));
        query.addBindValue(array);
        if (!query.exec())
            return; // a lost connection shows at the next write
        std::vector<T_POINT_ENTRY> points;
        while (query.next()) {
            const qlonglong serial = query.value(0).toLongLong();
            if (serial < 0 || serial > std::numeric_limits<std::uint32_t>::max())
                continue; // no controller has such a number
            points.push_back({static_cast<std::uint32_t>(serial), query.value(1).toString(),
                              query.value(2).toString(), query.value(3).toString()});
        }
        if (!points.empty())
            emit pointsEditedElsewhere(points);
        return;
    }
    query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE id = ANY(?::bigint[]) AND acked_at IS NOT NULL")
                      .arg(CStoreSchema::kAlarmColumns));
    query.addBindValue(array);
    if (!query.exec())
        return; // a lost connection shows at the next write
    std::vector<T_ALARM> acked;
    while (query.next())
        acked.push_back(AlarmOf(query));
    if (!acked.empty())
        emit acknowledgedElsewhere(acked);
}

// Does what Close does but leaves the retry timer running, so the next tick reopens.
void CAlarmStore::DropConnection()
{
    statements_.reset();
    RemoveConnection(connection_);
    state_ = State::Closed;
}

// Never returns Damaged. The steps run in order: driver, connection, schema, state, both statement
// sets, then reconciliation. A failure at any of them leaves the state Closed with error_ set. The
// notification signal is connected when at least one subscription took.
CAlarmStore::OpenResult CAlarmStore::TryOpenStation(std::int64_t now)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error_ = QStringLiteral("нет драйвера PostgreSQL для Qt (пакет libqt6sql6-psql)");
        return OpenResult::Failed;
    }
    QSqlDatabase db = CStoreSchema::AddStation(target_, connection_);
    if (!db.open()) {
        error_ = QStringLiteral("нет связи с %1: %2").arg(Path(), StationReason(target_, db.lastError()));
        return OpenResult::Failed;
    }
    QString error;
    if (!CStoreSchema::Update(db, error)) {
        error_ = QStringLiteral("не удалось создать или обновить таблицы в %1: %2").arg(Path(), error);
        return OpenResult::Failed;
    }
    if (!ReadState(now, true))
        return OpenResult::Failed;
    statements_ = std::make_unique<T_STATEMENTS>(db);
    if (!statements_->Prepare(error) || !statements_->PrepareStation(db, error)) {
        statements_.reset();
        error_ = QStringLiteral("не удалось подготовить запись в %1: %2").arg(Path(), error);
        return OpenResult::Failed;
    }
    if (!ReconcileStation(now)) {
        statements_.reset();
        return OpenResult::Failed;
    }
    // The consoles' acknowledgements and point edits reach the receiver
    // without polling.
    const bool alarms = db.driver()->subscribeToNotification(kAlarmChannel);
    const bool points = db.driver()->subscribeToNotification(kPointChannel);
    if (alarms || points)
        connect(db.driver(), &QSqlDriver::notification, this,
                [this](const QString& channel, QSqlDriver::NotificationSource source, const QVariant& payload) {
                    OnStationNotification(channel, static_cast<int>(source), payload);
                });
    state_ = State::Writable;
    return OpenResult::Ok;
}

// Matches events by serial, code, source and time, counting duplicates. If the table holds one row
// for (5, 2, 0, 1000) and the day files hold two, one is queued. A point is queued when it is
// absent from the table or differs in name, description or phone.
bool CAlarmStore::ReconcileStation(std::int64_t now)
{
    // Events and points that waited are queued anew from the day files and
    // the register, as many as the tables lack: a write whose outcome the
    // lost connection hid is not doubled.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [](const T_OP& op) { return op.kind == T_OP::Event || op.kind == T_OP::Point; }),
                 queue_.end());
    if (base_ == nullptr)
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Events before the start of yesterday are neither read from the table nor checked in the day
    // files.
    const std::int64_t since = StartOfYesterday(now);
    query.prepare(QStringLiteral("SELECT serial, code, source, at FROM event WHERE at >= ?"));
    query.addBindValue(static_cast<qlonglong>(since));
    if (!query.exec()) {
        error_ = QStringLiteral("не удалось прочитать журнал событий в %1: %2")
                     .arg(Path(), StationReason(target_, query.lastError()));
        return false;
    }
    using Key = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t, std::int64_t>;
    std::map<Key, int> rows;
    while (query.next())
        ++rows[Key{static_cast<std::uint32_t>(query.value(0).toLongLong()),
                   static_cast<std::uint8_t>(query.value(1).toInt()), static_cast<std::uint8_t>(query.value(2).toInt()),
                   query.value(3).toLongLong()}];
    query.finish();
    std::vector<T_OP> missing;
    for (const auto* day : {&base_->yesterdayEvents(), &base_->todayEvents()}) {
        for (const T_EVENT& event : *day) {
            if (event.time < since)
                continue;
            const auto it = rows.find(Key{static_cast<std::uint32_t>(event.serial), event.code, event.source, static_cast<std::int64_t>(event.time)});
            if (it != rows.end() && it->second > 0) {
                --it->second;
                continue;
            }
            T_OP op;
            op.kind = T_OP::Event;
            op.event = event;
            missing.push_back(op);
        }
    }
    if (!query.exec(QStringLiteral("SELECT serial, name, description, phone FROM point"))) {
        error_ = QStringLiteral("не удалось прочитать список точек в %1: %2")
                     .arg(Path(), StationReason(target_, query.lastError()));
        return false;
    }
    std::map<std::uint32_t, std::tuple<QString, QString, QString>> points;
    while (query.next())
        points[static_cast<std::uint32_t>(query.value(0).toLongLong())] = {
            query.value(1).toString(), query.value(2).toString(), query.value(3).toString()};
    query.finish();
    std::vector<T_OP> changed;
    const auto& serials = base_->serials();
    for (std::size_t i = 0; i < serials.size(); ++i) {
        if (base_->FindPoint(serials[i]) != static_cast<int>(i))
            continue; // the table keeps the first entry of a serial
        const auto it = points.find(serials[i]);
        if (it != points.end()
            && it->second == std::tuple(base_->names()[i], base_->descriptions()[i], base_->phones()[i]))
            continue;
        T_OP op;
        op.kind = T_OP::Point;
        op.event.serial = serials[i];
        changed.push_back(op);
    }
    // Points before their events, all before what this run queued.
    changed.insert(changed.end(), missing.begin(), missing.end());
    queue_.insert(queue_.begin(), changed.begin(), changed.end());
    return true;
}
