#include "server/store/store_salvage.h"

#include "server/store/alarm_store.h"
#include "server/store/store_schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

// Only an SQLite file is ever set aside as damaged.
const QString kDriver = CStoreSchema::DriverName(CStoreSchema::Dialect::Sqlite);
constexpr int kRowsPerRead = 1000;
// Past a damaged stretch the walk looks further and further ahead, up to
// this far beyond the highest id the store names.
constexpr std::int64_t kLongestStep = std::int64_t{1} << 40;

QString NewConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("alarm-salvage-%1").arg(next++);
}

} // namespace

CStoreSalvage::T_RESULT CStoreSalvage::Read(const QString& path, std::int64_t recentSince)
{
    T_RESULT result;
    const QString connection = NewConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection);
        db.setDatabaseName(path);
        db.setConnectOptions(CStoreSchema::ConnectOptions(CStoreSchema::Dialect::Sqlite, true));
        const QString columns = db.open() ? CStoreSchema::AlarmSelectList(db) : QString();
        if (!columns.isEmpty()) {
            result.opened = true;
            QSqlQuery query(db);
            query.setForwardOnly(true);
            std::int64_t highest = -1; // unknown
            if (query.exec(QStringLiteral("SELECT max(id) FROM alarm")) && query.next())
                highest = query.value(0).toLongLong();
            query.finish();
            // NOT INDEXED: the table itself, by row id, whatever its indexes look like.
            const QString text = QStringLiteral("SELECT %1 FROM alarm NOT INDEXED WHERE id > ? ORDER BY id LIMIT %2")
                                     .arg(columns)
                                     .arg(kRowsPerRead);
            std::int64_t after = 0;  // every row up to this id is read or counted
            std::int64_t step = 1;   // how far past a damaged stretch the next read starts
            std::int64_t from = 0;
            for (;;) {
                query.prepare(text);
                query.addBindValue(static_cast<qlonglong>(from));
                int read = 0;
                bool failed = !query.exec();
                while (!failed && query.next()) {
                    const T_ALARM alarm = CAlarmStore::AlarmOf(query);
                    if (alarm.id > after + 1 && from > after)
                        result.unreadable += alarm.id - after - 1; // the damaged stretch behind it
                    after = alarm.id;
                    from = alarm.id;
                    ++read;
                    if (alarm.IsOpen() || alarm.raisedAt >= recentSince)
                        result.rows.push_back(alarm);
                }
                failed = failed || query.lastError().type() != QSqlError::NoError;
                query.finish();
                if (!failed && read < kRowsPerRead) {
                    if (from > after && highest > after)
                        result.unreadable += highest - after; // the end of the table was damaged
                    break;
                }
                if (!failed) {
                    step = 1;
                    continue;
                }
                // Step over the damage, further each time it persists.
                from = std::max(from, after) + step;
                step *= 2;
                if ((highest >= 0 && from > highest) || step > kLongestStep) {
                    if (highest > after)
                        result.unreadable += highest - after;
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}
