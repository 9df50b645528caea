/*
 * Opens its own named Qt SQL connection to the station's PostgreSQL database, subscribes to the
 * event, alarm and point channels, and only then loads the tables into in-memory maps and an event
 * vector. After that it re-reads only the rows whose ids arrive in each notification payload. Open
 * must succeed first: Take, Acknowledge, SavePoint and Check refuse while open_ is false, and
 * notifications are ignored then. Each write runs in a transaction that also issues pg_notify on
 * the same connection, so the change and its announcement commit or roll back together. Most
 * failures pass through Fail, which keeps the text in error_ and emits failed.
 */
#include "server/store/station_feed.h"

#include "server/model/point_base.h"
#include "server/store/alarm_store.h"
#include "server/store/store_schema.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

// A process-wide atomic counter gives each feed a distinct name in QSqlDatabase's registry, so
// several feeds can coexist; the first two are "station-feed-0" and "station-feed-1".
QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("station-feed-%1").arg(next++);
}

// The ids of a payload as a PostgreSQL array literal.
QString ArrayOf(const std::vector<std::int64_t>& ids)
{
    // The ids {4, 17} become "{4,17}", and an empty vector becomes "{}". The whole text is bound
    // as one parameter and cast to bigint[] in the query.
    QString text = QStringLiteral("{");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(ids[i]);
    }
    return text + QLatin1Char('}');
}

// A NULL column stays without a value instead of turning into 0; an alarm nobody has taken keeps
// takenAt empty.
std::optional<std::int64_t> OptionalOf(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

} // namespace

CStationFeed::CStationFeed(T_STORE_TARGET target, QObject* parent)
    : QObject(parent), target_(std::move(target)), connection_(NewConnectionName())
{
}

CStationFeed::~CStationFeed() { Close(); }

void CStationFeed::Close()
{
    open_ = false;
    // Close runs from the destructor and at the start of every Open, when the name may not be
    // registered yet. The handle from database() is a temporary that is destroyed before
    // removeDatabase runs.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

bool CStationFeed::Fail(const QString& what, const QString& driverText)
{
    // When describeFailure is set, it turns the driver text into a reason. The stored text reads
    // "<what>: <reason>".
    const QString reason = target_.describeFailure ? target_.describeFailure(driverText) : driverText;
    // The reason names where the database is already.
    error_ = QStringLiteral("%1: %2").arg(what, reason);
    emit failed(error_);
    return false;
}

bool CStationFeed::Open(std::int64_t since)
{
    // Open doubles as a reconnect. Clearing every cache and lastEventId_ makes it start from
    // empty, so rows from an earlier session neither linger nor cause new events to be skipped.
    Close();
    since_ = since;
    points_.clear();
    alarms_.clear();
    events_.clear();
    lastEventId_ = 0;
    {
        // The local handle lives only in this scope; the loads below fetch their own handle by
        // connection name.
        QSqlDatabase db = CStoreSchema::AddStation(target_, connection_);
        if (!db.open())
            return Fail(QStringLiteral("не удалось подключиться"), db.lastError().text());
        // A schema older than kVersion is reported as missing tables. The feed never creates them
        // itself.
        if (CStoreSchema::Version(db) < CStoreSchema::kVersion)
            return Fail(QStringLiteral("нет таблиц станции"),
                        QStringLiteral("служба Varkon ещё не создала их (запустите Varkon --service)"));
        // Listening first: nothing written while the tables are read is missed.
        QSqlDriver* driver = db.driver();
        for (const QString& channel :
             {CAlarmStore::kEventChannel, CAlarmStore::kAlarmChannel, CAlarmStore::kPointChannel})
            if (!driver->subscribeToNotification(channel))
                return Fail(QStringLiteral("не удалось подписаться на извещения"), driver->lastError().text());
        // The lambda drops the notification source and passes only the channel and the payload on.
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString& channel, QSqlDriver::NotificationSource, const QVariant& payload) {
                    OnNotification(channel, payload);
                });
    }
    // "TRUE OR serial = ?" loads every point and still supplies the one placeholder that
    // LoadPoints always binds; the bound 0 has no effect. The alarms loaded are the open ones of
    // any age plus every alarm raised since `since`.
    if (!LoadPoints(QStringLiteral("TRUE OR serial = ?"), QVariant(qlonglong(0)))
        || !LoadAlarms(QStringLiteral("acked_at IS NULL OR raised_at >= ?"), QVariant(qlonglong(since)))
        || !LoadEvents(QStringLiteral("at >= ?"), QVariant(qlonglong(since))))
        return false;
    // open_ is set only after all three loads, so LoadEvents emits no eventsAdded during Open. The
    // console takes the initial picture from events() once Open returns true.
    open_ = true;
    error_.clear();
    return true;
}

// `where` is pasted into the SQL text and must hold exactly one placeholder for `bound`. Each row
// read overwrites its serial's entry. A serial that disappears from the table stays in points_.
bool CStationFeed::LoadPoints(const QString& where, const QVariant& bound)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT serial, name, description, phone FROM point WHERE %1").arg(where));
    query.addBindValue(bound);
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать точки"), query.lastError().text());
    while (query.next())
        points_[static_cast<std::uint32_t>(query.value(0).toLongLong())] = {
            query.value(1).toString(), query.value(2).toString(), query.value(3).toString()};
    return true;
}

bool CStationFeed::LoadAlarms(const QString& where, const QVariant& bound)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // The taken columns come right after the CStoreSchema::kAlarmColumns list and are read at
    // indexes 10, 11 and 12. AlarmOf reads the leading columns.
    query.prepare(QStringLiteral("SELECT %1, taken_by, taken_host, taken_at FROM alarm WHERE %2")
                      .arg(CStoreSchema::kAlarmColumns, where));
    query.addBindValue(bound);
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать тревоги"), query.lastError().text());
    while (query.next()) {
        T_ALARM_ROW row;
        row.alarm = CAlarmStore::AlarmOf(query);
        row.takenBy = query.value(10).toString();
        row.takenHost = query.value(11).toString();
        row.takenAt = OptionalOf(query.value(12));
        // A re-read replaces the whole row, including who has taken it. Alarms are never removed
        // from the map.
        alarms_[row.alarm.id] = std::move(row);
    }
    return true;
}

bool CStationFeed::LoadEvents(const QString& where, const QVariant& bound)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // ORDER BY id together with the lastEventId_ check keeps events_ append-only and in id order.
    // For example, with lastEventId_ at 120, a notification naming {118, 121} appends only 121.
    query.prepare(
        QStringLiteral("SELECT id, serial, code, source, at, receiver FROM event WHERE %1 ORDER BY id").arg(where));
    query.addBindValue(bound);
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать события"), query.lastError().text());
    const int first = static_cast<int>(events_.size());
    while (query.next()) {
        T_EVENT_ROW row;
        row.id = query.value(0).toLongLong();
        if (row.id <= lastEventId_)
            continue; // read already
        row.event.serial = static_cast<std::uint32_t>(query.value(1).toLongLong());
        row.event.code = static_cast<std::uint8_t>(query.value(2).toInt());
        row.event.source = static_cast<std::uint8_t>(query.value(3).toInt());
        row.event.time = query.value(4).toLongLong();
        row.receiver = query.value(5).toString();
        lastEventId_ = std::max(lastEventId_, row.id);
        events_.push_back(std::move(row));
    }
    // The signal carries the index of the first new row and the number of new rows; with 50 rows
    // already held and 2 new, it is eventsAdded(50, 2).
    if (open_ && static_cast<int>(events_.size()) > first)
        emit eventsAdded(first, static_cast<int>(events_.size()) - first);
    return true;
}

void CStationFeed::OnNotification(const QString& channel, const QVariant& payload)
{
    if (!open_)
        return;
    // A payload that yields no ids is ignored.
    const std::vector<std::int64_t> ids = CAlarmStore::IdsOf(payload.toString());
    if (ids.empty())
        return;
    const QVariant array(ArrayOf(ids));
    if (channel == CAlarmStore::kEventChannel) {
        // The time bound lets a table partitioned by month look in the
        // recent partitions only.
        LoadEvents(QStringLiteral("id = ANY(?::bigint[]) AND at >= %1").arg(since_), array);
    } else if (channel == CAlarmStore::kAlarmChannel) {
        // The signals fire only when the re-read succeeds. A failed re-read has already emitted
        // failed through Fail.
        if (LoadAlarms(QStringLiteral("id = ANY(?::bigint[])"), array))
            emit alarmsChanged(ids);
    } else if (channel == CAlarmStore::kPointChannel) {
        if (LoadPoints(QStringLiteral("serial = ANY(?::bigint[])"), array))
            emit pointsChanged(ids);
    }
}

bool CStationFeed::Tell(const QString& channel, std::int64_t id)
{
    // Tell runs on this connection inside the caller's open transaction, so PostgreSQL delivers
    // the notice only on commit and drops it on rollback. The payload is the id in decimal. This
    // same connection listens on the channel, so the writer's own console also re-reads the row
    // through OnNotification.
    QSqlQuery notify(QSqlDatabase::database(connection_, false));
    notify.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    notify.addBindValue(channel);
    notify.addBindValue(QString::number(id));
    return notify.exec();
}

CStationFeed::T_TAKE CStationFeed::Take(std::int64_t id, const QString& by, const QString& host, std::int64_t at,
                                        bool takeOver)
{
    T_TAKE result;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // A closed feed or a transaction that cannot start fails with the connection's last error
    // text.
    if (!open_ || !db.transaction()) {
        Fail(QStringLiteral("не удалось взять тревогу в работу"), db.lastError().text());
        result.error = error_;
        return result;
    }
    QSqlQuery query(db);
    // The row is locked: two consoles taking it at once are told apart.
    query.prepare(QStringLiteral("SELECT taken_by, taken_host FROM alarm WHERE id = ? FOR UPDATE"));
    query.addBindValue(static_cast<qlonglong>(id));
    if (!query.exec() || !query.next()) {
        const QString text = query.lastError().text();
        db.rollback();
        // A query that succeeds but returns no row leaves no error text, which means there is no
        // such alarm. That case sets result.error but does not emit failed.
        if (text.trimmed().isEmpty())
            result.error = QStringLiteral("тревоги %1 нет в базе").arg(id);
        else {
            Fail(QStringLiteral("не удалось взять тревогу в работу"), text);
            result.error = error_;
        }
        return result;
    }
    const QString holder = query.value(0).toString();
    const QString holderHost = query.value(1).toString();
    // finish releases the SELECT result before the same query object is reused for the UPDATE.
    query.finish();
    // The take is refused only when someone else holds the alarm and takeOver is false. The same
    // operator on the same host may take it again, which refreshes taken_at. A refusal returns ok
    // false, an empty error and the holder, so the console can ask and then call again with
    // takeOver.
    if (!holder.isEmpty() && !takeOver && !(holder == by && holderHost == host)) {
        db.rollback();
        result.takenBy = holder;
        result.takenHost = holderHost;
        return result;
    }
    query.prepare(QStringLiteral("UPDATE alarm SET taken_by = ?, taken_host = ?, taken_at = ? WHERE id = ?"));
    query.addBindValue(by);
    query.addBindValue(host);
    query.addBindValue(static_cast<qlonglong>(at));
    query.addBindValue(static_cast<qlonglong>(id));
    // The update, the notify and the commit run in order and stop at the first failure. The
    // query's error text is preferred, and the connection's error text is used when the query has
    // none.
    if (!query.exec() || !Tell(CAlarmStore::kAlarmChannel, id) || !db.commit()) {
        const QString text = query.lastError().text().isEmpty() ? db.lastError().text() : query.lastError().text();
        db.rollback();
        Fail(QStringLiteral("не удалось взять тревогу в работу"), text);
        result.error = error_;
        return result;
    }
    result.ok = true;
    return result;
}

bool CStationFeed::Acknowledge(std::int64_t id, const QString& by, const QString& host, std::int64_t at,
                               const QString& comment)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!open_ || !db.transaction())
        return Fail(QStringLiteral("не удалось квитировать тревогу"), db.lastError().text());
    QSqlQuery query(db);
    // The acked_at IS NULL condition keeps the first acknowledgement. An alarm that is already
    // acknowledged, or absent, updates no row, yet the call still notifies and returns true.
    query.prepare(QStringLiteral("UPDATE alarm SET acked_at = ?, acked_by = ?, acked_host = ?, comment = ? "
                                 "WHERE id = ? AND acked_at IS NULL"));
    query.addBindValue(static_cast<qlonglong>(at));
    query.addBindValue(by);
    query.addBindValue(host);
    query.addBindValue(comment);
    query.addBindValue(static_cast<qlonglong>(id));
    if (!query.exec() || !Tell(CAlarmStore::kAlarmChannel, id) || !db.commit()) {
        const QString text = query.lastError().text().isEmpty() ? db.lastError().text() : query.lastError().text();
        db.rollback();
        return Fail(QStringLiteral("не удалось квитировать тревогу"), text);
    }
    return true;
}

bool CStationFeed::Check()
{
    if (!open_)
        return false;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // One round trip with SELECT 1 proves the server still answers.
    if (query.exec(QStringLiteral("SELECT 1")) && query.next())
        return true;
    // Once open_ is cleared, notifications are ignored and every write is refused until Open
    // succeeds again.
    open_ = false;
    const QString text = query.lastError().text().trimmed();
    if (!text.isEmpty())
        return Fail(QStringLiteral("база не отвечает"), text);
    // The driver says nothing of a connection that died under it.
    error_ = QStringLiteral("база не отвечает: соединение с сервером PostgreSQL потеряно");
    emit failed(error_);
    return false;
}

bool CStationFeed::SavePoint(std::uint32_t serial, const T_POINT_ROW& point)
{
    // The message names the point through CPointBase::SerialName; every failure below reuses it.
    const QString what = QStringLiteral("не удалось записать точку %1").arg(CPointBase::SerialName(serial));
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!open_ || !db.transaction())
        return Fail(what, db.lastError().text());
    // An empty text, never NULL: Qt binds a null QString as NULL.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    QSqlQuery query(db);
    // The upsert adds an unknown serial or overwrites all three texts of a known one.
    query.prepare(QStringLiteral("INSERT INTO point (serial, name, description, phone) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (serial) DO UPDATE SET name = excluded.name, "
                                 "description = excluded.description, phone = excluded.phone"));
    query.addBindValue(static_cast<qlonglong>(serial));
    query.addBindValue(text(point.name));
    query.addBindValue(text(point.description));
    query.addBindValue(text(point.phone));
    if (!query.exec() || !Tell(CAlarmStore::kPointChannel, serial) || !db.commit()) {
        const QString reason = query.lastError().text().isEmpty() ? db.lastError().text() : query.lastError().text();
        db.rollback();
        return Fail(what, reason);
    }
    return true;
}
