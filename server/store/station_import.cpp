/*
 * Copies a station's file-based data into its PostgreSQL database: first the register file of
 * points, then the day journal files of events, then the alarm file. Each step writes in its own
 * transactions and counts what it read and added in summary_. Run checks the prerequisites, opens
 * a connection under a fixed name, creates or updates the schema, and runs the three steps until
 * one fails, then removes the connection. Each step skips what the database already holds, so
 * running the import again adds only what is missing. Progress lines go to the caller's callback,
 * and the reason of a failure stays in error_.
 */
#include "server/store/station_import.h"

#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/store/alarm_store.h"
#include "server/store/store_schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace {

using Key = std::tuple<std::uint32_t, int, int, std::int64_t>;

// The register file's name inside the folder.
constexpr char16_t kRegisterFile[] = u"SerialBase.base";

QVariant Optional(const std::optional<std::int64_t>& value)
{
    // An empty optional becomes a typed null of LongLong, so the column receives NULL.
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant(QMetaType(QMetaType::LongLong));
}

QVariant OptionalText(bool present, const QString& text)
{
    // When `present` is false, the value is a null QString variant, which binds as NULL whatever
    // the text holds.
    return present ? QVariant(text) : QVariant(QMetaType(QMetaType::QString));
}

// An empty text, never NULL: Qt binds a null QString as NULL.
QString NotNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

} // namespace

// With a fixed connection name, a process can run only one import at a time.
CStationImport::CStationImport(QString folder, T_STORE_TARGET target)
    : folder_(std::move(folder)), target_(std::move(target)), connection_(QStringLiteral("station-import"))
{
}

// Fail takes the reason from the connection's last error. It rolls back, so the step that failed
// leaves none of its rows written.
bool CStationImport::Fail(const QString& what)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const QString text = db.lastError().text().trimmed();
    error_ = target_.describeFailure ? QStringLiteral("%1: %2").arg(what, target_.describeFailure(text))
                                     : QStringLiteral("%1: %2").arg(what, text);
    db.rollback();
    return false;
}

bool CStationImport::Run(const std::function<void(const QString&)>& progress)
{
    // These checks come before any connection is made, each with its own message in error_.
    if (!target_.postgres) {
        error_ = QStringLiteral("база данных станции не настроена: для переноса нужна база PostgreSQL "
                                "(группа [Database], Driver=QPSQL)");
        return false;
    }
    if (!QDir(folder_).exists()) {
        error_ = QStringLiteral("папки базы %1 нет").arg(folder_);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error_ = QStringLiteral("нет драйвера PostgreSQL для Qt (пакет libqt6sql6-psql)");
        return false;
    }
    bool ok = false;
    {
        // The scope destroys the handle before removeDatabase, which is called on every path.
        QSqlDatabase db = CStoreSchema::AddStation(target_, connection_);
        QString schemaError;
        if (!db.open()) {
            Fail(QStringLiteral("нет связи с %1").arg(target_.description));
        } else if (!CStoreSchema::Update(db, schemaError)) {
            error_ = QStringLiteral("не удалось создать или обновить таблицы в %1: %2")
                         .arg(target_.description, target_.describeFailure ? target_.describeFailure(schemaError)
                                                                            : schemaError);
        } else {
            // The chain stops at the first failing step. Whatever the steps before it committed
            // stays in the database.
            ok = ImportPoints(progress) && ImportDays(progress) && ImportAlarms(progress);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
    return ok;
}

bool CStationImport::ImportPoints(const std::function<void(const QString&)>& progress)
{
    const QString path = QDir(folder_).filePath(QString::fromUtf16(kRegisterFile));
    QFile file(path);
    // A missing register file is not an error: the points are simply not imported.
    if (!file.exists()) {
        progress(QStringLiteral("Файла базы точек %1 нет: точки не переносятся.").arg(path));
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("не удалось прочитать файл базы точек %1").arg(path);
        return false;
    }
    const RegisterParseResult parsed = ParseRegister(file.readAll());
    // A damaged register still yields the entries read before the damage, and those are imported.
    if (!parsed.ok)
        progress(QStringLiteral("Файл базы точек %1 повреждён (%2): переносятся прочитанные точки.")
                     .arg(path, parsed.error));
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return Fail(QStringLiteral("не удалось начать запись в %1").arg(target_.description));
    QSqlQuery query(db);
    // DO NOTHING leaves rows that already exist untouched, including texts edited from the
    // consoles.
    query.prepare(QStringLiteral("INSERT INTO point (serial, name, description, phone) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (serial) DO NOTHING"));
    const RegisterContents& c = parsed.contents;
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < c.serials.size(); ++i) {
        // Only the first entry of a repeated serial counts toward read.
        if (!seen.insert(c.serials[i]).second)
            continue; // the table keeps the first entry of a serial, as the register shows it
        ++summary_.points.read;
        query.bindValue(0, static_cast<qlonglong>(c.serials[i]));
        // The name, description and phone lists may be shorter than the serial list; a missing
        // entry is written as empty text.
        query.bindValue(1, NotNull(i < c.names.size() ? c.names[i] : QString()));
        query.bindValue(2, NotNull(i < c.descriptions.size() ? c.descriptions[i] : QString()));
        query.bindValue(3, NotNull(i < c.phones.size() ? c.phones[i] : QString()));
        if (!query.exec())
            return Fail(QStringLiteral("не удалось записать точку в %1").arg(target_.description));
        // A row skipped by the conflict affects no rows. For example, 5 serials read with 3
        // already in the table give added = 2.
        summary_.points.added += query.numRowsAffected() > 0 ? 1 : 0;
    }
    if (!db.commit())
        return Fail(QStringLiteral("не удалось записать точки в %1").arg(target_.description));
    progress(QStringLiteral("Точки: прочитано %1, добавлено %2.").arg(summary_.points.read).arg(summary_.points.added));
    return true;
}

bool CStationImport::ImportDays(const std::function<void(const QString&)>& progress)
{
    // Files are processed in name order, one transaction per file.
    const QStringList files =
        QDir(folder_).entryList({QStringLiteral("*Day.base")}, QDir::Files | QDir::Readable, QDir::Name);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // Every imported event is credited to this machine's host name as its receiver.
    const QString receiver = QSysInfo::machineHostName();
    int index = 0;
    for (const QString& name : files) {
        ++index;
        std::vector<T_EVENT> events;
        const CDayJournal::T_DAY_READ read = CDayJournal::ReadDay(QDir(folder_).filePath(name), events);
        // A file that cannot be opened, or that holds no events, is reported and skipped, and
        // dayFiles does not count it.
        if (!read.opened || events.empty()) {
            progress(QStringLiteral("Файл %1 (%2 из %3): событий нет.").arg(name).arg(index).arg(files.size()));
            continue;
        }
        ++summary_.dayFiles;
        // from and to bound the file's time span, so only the existing events inside that span are
        // read back.
        std::int64_t from = events.front().time;
        std::int64_t to = from;
        for (const T_EVENT& event : events) {
            // Copied out: the record is packed, so its fields cannot be bound by reference.
            const std::int64_t time = event.time;
            from = std::min(from, time);
            to = std::max(to, time);
        }
        if (!db.transaction())
            return Fail(QStringLiteral("не удалось начать запись в %1").arg(target_.description));
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT serial, code, source, at FROM event WHERE at >= ? AND at <= ?"));
        query.addBindValue(static_cast<qlonglong>(from));
        query.addBindValue(static_cast<qlonglong>(to));
        if (!query.exec())
            return Fail(QStringLiteral("не удалось прочитать журнал событий в %1").arg(target_.description));
        // Each key maps to the number of rows with that serial, code, source and time, so
        // identical events count as a multiset.
        std::map<Key, int> rows;
        while (query.next())
            ++rows[Key{static_cast<std::uint32_t>(query.value(0).toLongLong()), query.value(1).toInt(),
                       query.value(2).toInt(), query.value(3).toLongLong()}];
        query.finish();
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO event (serial, code, source, at, receiver) VALUES (?, ?, ?, ?, ?)"));
        std::int64_t added = 0;
        for (const T_EVENT& event : events) {
            const auto it = rows.find(Key{static_cast<std::uint32_t>(event.serial), event.code, event.source, static_cast<std::int64_t>(event.time)});
            // Each existing row cancels one matching event from the file. If the file holds an
            // event three times and the table holds it once, two copies are inserted.
            if (it != rows.end() && it->second > 0) {
                --it->second;
                continue;
            }
            insert.bindValue(0, static_cast<qlonglong>(event.serial));
            insert.bindValue(1, event.code);
            insert.bindValue(2, event.source);
            insert.bindValue(3, static_cast<qlonglong>(event.time));
            insert.bindValue(4, receiver);
            if (!insert.exec())
                return Fail(QStringLiteral("не удалось записать событие в %1").arg(target_.description));
            ++added;
        }
        if (!db.commit())
            return Fail(QStringLiteral("не удалось записать события файла %1 в %2").arg(name, target_.description));
        // The totals grow only after the file's transaction has committed.
        summary_.events.read += static_cast<std::int64_t>(events.size());
        summary_.events.added += added;
        progress(QStringLiteral("Файл %1 (%2 из %3): событий %4, добавлено %5.")
                     .arg(name)
                     .arg(index)
                     .arg(files.size())
                     .arg(events.size())
                     .arg(added));
    }
    return true;
}

bool CStationImport::ImportAlarms(const std::function<void(const QString&)>& progress)
{
    // A missing alarm file is not an error.
    const QString path = QDir(folder_).filePath(CAlarmStore::kFileName);
    if (!QFile::exists(path)) {
        progress(QStringLiteral("Файла тревог %1 нет: тревоги не переносятся.").arg(path));
        return true;
    }
    // The full int64 range reads every alarm in the file, whatever its raise time.
    std::vector<T_ALARM> alarms = CAlarmStore::ReadDeskRaisedBetween(folder_, std::numeric_limits<std::int64_t>::min(),
                                                                 std::numeric_limits<std::int64_t>::max());
    summary_.alarms.read = static_cast<std::int64_t>(alarms.size());
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return Fail(QStringLiteral("не удалось начать запись в %1").arg(target_.description));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The service gives the row ids; a lock keeps a service that runs
    // meanwhile from handing out the same ones before this commits.
    if (!query.exec(QStringLiteral("LOCK TABLE alarm IN SHARE ROW EXCLUSIVE MODE")))
        return Fail(QStringLiteral("не удалось занять таблицу тревог в %1").arg(target_.description));
    if (!query.exec(QStringLiteral("SELECT serial, code, source, raised_at FROM alarm")))
        return Fail(QStringLiteral("не удалось прочитать тревоги в %1").arg(target_.description));
    // Existing alarms are counted per key, as with events, so only the surplus from the file is
    // inserted.
    std::map<Key, int> rows;
    while (query.next())
        ++rows[Key{static_cast<std::uint32_t>(query.value(0).toLongLong()), query.value(1).toInt(),
                   query.value(2).toInt(), query.value(3).toLongLong()}];
    if (!query.exec(QStringLiteral("SELECT coalesce(max(id), 0) FROM alarm")) || !query.next())
        return Fail(QStringLiteral("не удалось прочитать тревоги в %1").arg(target_.description));
    // New ids continue after the highest existing id. coalesce gives 0 on an empty table, so the
    // first new id is 1.
    std::int64_t nextId = query.value(0).toLongLong() + 1;
    query.finish();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO alarm (id, serial, code, source, raised_at, acked_at, acked_by, "
                                  "acked_host, comment, escalated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const T_ALARM& a : alarms) {
        const auto it = rows.find(Key{a.serial, a.code, a.source, a.raisedAt});
        if (it != rows.end() && it->second > 0) {
            --it->second;
            continue;
        }
        // The acknowledging operator, host and comment are written only when ackedAt is present;
        // otherwise all three are NULL.
        const bool acked = a.ackedAt.has_value();
        insert.bindValue(0, static_cast<qlonglong>(nextId++));
        insert.bindValue(1, static_cast<qlonglong>(a.serial));
        insert.bindValue(2, a.code);
        insert.bindValue(3, a.source);
        insert.bindValue(4, static_cast<qlonglong>(a.raisedAt));
        insert.bindValue(5, Optional(a.ackedAt));
        insert.bindValue(6, OptionalText(acked, a.ackedBy));
        insert.bindValue(7, OptionalText(acked, a.ackedHost));
        insert.bindValue(8, OptionalText(acked, a.comment));
        insert.bindValue(9, Optional(a.escalatedAt));
        if (!insert.exec())
            return Fail(QStringLiteral("не удалось записать тревогу в %1").arg(target_.description));
        ++summary_.alarms.added;
    }
    if (!db.commit())
        return Fail(QStringLiteral("не удалось записать тревоги в %1").arg(target_.description));
    progress(QStringLiteral("Тревоги: прочитано %1, добавлено %2.").arg(summary_.alarms.read).arg(summary_.alarms.added));
    return true;
}

QString CStationImport::SummaryText() const
{
    // Builds the final report from the counts gathered by the three steps. Any step that did not
    // run leaves its counts at their initial values.
    return QStringLiteral("Перенос в %1 закончен: точек %2 (добавлено %3), файлов дней %4, событий %5 (добавлено %6), "
                          "тревог %7 (добавлено %8).")
        .arg(target_.description)
        .arg(summary_.points.read)
        .arg(summary_.points.added)
        .arg(summary_.dayFiles)
        .arg(summary_.events.read)
        .arg(summary_.events.added)
        .arg(summary_.alarms.read)
        .arg(summary_.alarms.added);
}
