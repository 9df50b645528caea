/*
 * Reads a station's event journal from PostgreSQL over one named connection that each instance
 * owns and keeps open between reads. Days and ReadDay each hand a Try function to Read, which
 * calls Connect first and, when a connection was already open before the call, tries once more on
 * a fresh connection after a failure. Every false return of a Try goes through Fail, which builds
 * error_ from a phrase, the target's description and the driver's text, and drops the connection.
 * Dates are local calendar days, turned into second ranges by StartOf.
 */
#include "server/store/station_journal.h"

#include "server/store/alarm_store.h"
#include "server/store/store_schema.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <limits>

namespace {

QString NewConnectionName()
{
    // The static atomic counter gives each instance a name of its own, "station-journal-0", then
    // "station-journal-1", so two journals never share a Qt connection.
    static std::atomic<int> next{0};
    return QStringLiteral("station-journal-%1").arg(next++);
}

// The date in the local time zone of a time in seconds since 1970.
QDate LocalDate(std::int64_t at) { return QDateTime::fromSecsSinceEpoch(at).date(); }

// Integers as a PostgreSQL array literal.
QString ArrayOf(const std::vector<std::int64_t>& values)
{
    // For example {5, 7} becomes "{5,7}", and an empty vector becomes "{}".
    QString text = QStringLiteral("{");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(values[i]);
    }
    return text + QLatin1Char('}');
}

} // namespace

CStationJournal::CStationJournal(T_STORE_TARGET target) : target_(std::move(target)), connection_(NewConnectionName())
{
}

CStationJournal::~CStationJournal()
{
    // The connection exists only if Connect added it and no Fail has removed it since.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

std::int64_t CStationJournal::StartOf(const QDate& date) { return date.startOfDay().toSecsSinceEpoch(); }

bool CStationJournal::Fail(const QString& what, const QString& driverText)
{
    const QString text = driverText.trimmed();
    // A set describeFailure rewrites the trimmed driver text; otherwise that text is used, or a
    // generic phrase when it is empty.
    const QString reason = target_.describeFailure ? target_.describeFailure(text)
        : text.isEmpty()                           ? QStringLiteral("неизвестная ошибка")
                                                   : text;
    error_ = QStringLiteral("%1 %2: %3").arg(what, target_.description, reason);
    // The next read connects anew.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
    return false;
}

bool CStationJournal::Read(const std::function<bool()>& read)
{
    // A connection kept from an earlier read may have been lost since (the
    // server restarted): that read is tried once more on a new one.
    const bool kept = QSqlDatabase::contains(connection_) && QSqlDatabase::database(connection_, false).isOpen();
    // `kept` is taken before Connect, so a read on a connection made just now is not retried: its
    // failure is final.
    if (!Connect())
        return false;
    if (read())
        return true;
    // The failed read went through Fail, which removed the connection, so this Connect adds a new
    // one from the target.
    return kept && Connect() && read();
}

bool CStationJournal::Connect()
{
    // Cleared so that a success leaves no reason from an earlier failure.
    error_.clear();
    if (QSqlDatabase::contains(connection_) && QSqlDatabase::database(connection_, false).isOpen())
        return true;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error_ = QStringLiteral("нет драйвера PostgreSQL для Qt (пакет libqt6sql6-psql)");
        return false;
    }
    QString failure;
    {
        // A connection that exists but is closed is opened again with its settings; otherwise
        // AddStation registers a new one.
        QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                               : CStoreSchema::AddStation(target_, connection_);
        if (db.open())
            return true;
        failure = db.lastError().text();
    }
    return Fail(QStringLiteral("нет связи с"), failure);
}

bool CStationJournal::Days(std::vector<QDate>& days)
{
    // Cleared here too, so a failure at Connect never leaves the caller's old dates.
    days.clear();
    return Read([&] { return TryDays(days); });
}

bool CStationJournal::TryDays(std::vector<QDate>& days)
{
    // Cleared again because a retry follows a first try that may have filled part of it.
    days.clear();
    const QString what = QStringLiteral("не удалось прочитать дни журнала событий из");
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // Both ends of the index on `at`.
    if (!query.exec(QStringLiteral("SELECT min(at), max(at) FROM event")) || !query.next())
        return Fail(what, query.lastError().text());
    if (query.value(0).isNull())
        return true; // no event at all
    const QDate newest = LocalDate(query.value(1).toLongLong());
    // With kMaxDays 36525, oldest lies at most 36524 days before newest, so at most 36525 dates
    // are probed.
    const QDate oldest = std::max(LocalDate(query.value(0).toLongLong()), newest.addDays(-(kMaxDays - 1)));
    // The first result is released before the query is prepared again.
    query.finish();
    if (!newest.isValid() || !oldest.isValid())
        return true; // times no calendar holds
    // Every local day between them, as [start, end) in seconds; the
    // database keeps those that hold an event, one probe of the index a day.
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
    // The walk runs backwards from newest, and ORDER BY d.n keeps that order, so the days come
    // back newest first.
    for (QDate date = newest; date >= oldest; date = date.addDays(-1)) {
        starts.push_back(StartOf(date));
        // The end is the next day's start rather than start plus 86400, so a day of 23 or 25 hours
        // around a clock change keeps its true length.
        ends.push_back(StartOf(date.addDays(1)));
    }
    query.prepare(QStringLiteral("SELECT d.s FROM unnest(?::bigint[], ?::bigint[]) WITH ORDINALITY AS d(s, e, n) "
                                 "WHERE EXISTS (SELECT 1 FROM event WHERE at >= d.s AND at < d.e) ORDER BY d.n"));
    // Both arrays go in as text literals, which the ?::bigint[] casts turn into arrays.
    query.addBindValue(ArrayOf(starts));
    query.addBindValue(ArrayOf(ends));
    if (!query.exec())
        return Fail(what, query.lastError().text());
    while (query.next())
        days.push_back(LocalDate(query.value(0).toLongLong()));
    return true;
}

bool CStationJournal::ReadDay(const QDate& date, T_DAY& day)
{
    return Read([&] { return TryReadDay(date, day); });
}

bool CStationJournal::TryReadDay(const QDate& date, T_DAY& day)
{
    // Reset so a retry starts with nothing from the failed try.
    day = {};
    const QString what = QStringLiteral("не удалось прочитать журнал событий из");
    const qlonglong from = StartOf(date);
    const qlonglong to = StartOf(date.addDays(1));
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // Ordering by id after at keeps events of the same second in the order they were inserted.
    query.prepare(QStringLiteral("SELECT serial, code, source, at FROM event WHERE at >= ? AND at < ? ORDER BY at, id"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec())
        return Fail(what, query.lastError().text());
    while (query.next()) {
        T_EVENT event{};
        event.serial = static_cast<std::uint32_t>(query.value(0).toLongLong());
        event.code = static_cast<std::uint8_t>(query.value(1).toInt());
        event.source = static_cast<std::uint8_t>(query.value(2).toInt());
        event.time = query.value(3).toLongLong();
        day.events.push_back(event);
    }
    query.finish();
    // The names of the day's points only.
    query.prepare(QStringLiteral("SELECT serial, name, description, phone FROM point WHERE serial IN "
                                 "(SELECT serial FROM event WHERE at >= ? AND at < ?) ORDER BY serial"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать точки из"), query.lastError().text());
    while (query.next()) {
        const qlonglong serial = query.value(0).toLongLong();
        // Serials outside the uint32 range are skipped, so the cast below keeps every value it
        // gets.
        if (serial < 0 || serial > std::numeric_limits<std::uint32_t>::max())
            continue;
        day.points.serials.push_back(static_cast<std::uint32_t>(serial));
        day.points.names.push_back(query.value(1).toString());
        day.points.descriptions.push_back(query.value(2).toString());
        day.points.phones.push_back(query.value(3).toString());
    }
    query.finish();
    // kAlarmColumns fixes the order of the columns that AlarmOf reads from the query.
    query.prepare(QStringLiteral("SELECT %1 FROM alarm WHERE raised_at >= ? AND raised_at < ? ORDER BY raised_at, id")
                      .arg(CStoreSchema::kAlarmColumns));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec())
        return Fail(QStringLiteral("не удалось прочитать тревоги из"), query.lastError().text());
    while (query.next())
        day.alarms.push_back(CAlarmStore::AlarmOf(query));
    return true;
}
