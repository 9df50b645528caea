#pragma once

#include "server/model/alarm_record.h"

#include <QString>

#include <cstdint>
#include <vector>

// The alarm store: "Alarms.sqlite" in the base folder, an SQLite database
// written through Qt SQL in WAL mode, so that a reader (the journal browser,
// a user's sqlite3) never blocks the server. Table `alarm`:
//   id INTEGER PRIMARY KEY, serial, code, source, raised_at,
//   acked_at (NULL while open), acked_by, acked_host, comment,
//   escalated_at (NULL until escalated); times in seconds since 1970 UTC.
// Every change is its own committed transaction before the call returns,
// so a process killed right after it loses nothing.
//
// A file that is not a database, or a damaged one, is set aside as
// "Alarms.sqlite.<stamp>.bad" and a new store is started. A store that
// cannot be opened or written is not tried again until the next Open:
// Broken() is then true and Error() says why.
class CAlarmStore
{
public:
    static const QString kFileName;

    explicit CAlarmStore(QString folder);
    ~CAlarmStore();
    CAlarmStore(const CAlarmStore&) = delete;
    CAlarmStore& operator=(const CAlarmStore&) = delete;

    // Opens or creates the store; `now` stamps a damaged file set aside.
    bool Open(std::int64_t now);
    void Close();
    bool IsOpen() const { return open_; }
    bool Broken() const { return broken_; }
    const QString& Error() const { return error_; }
    QString Path() const;
    // Where a damaged file was set aside at Open; empty when none was.
    const QString& AsidePath() const { return asidePath_; }
    // The Qt SQL connection, for tests that make the disk run full.
    const QString& ConnectionName() const { return connection_; }

    // Writes a new alarm and gives it its row id.
    bool Insert(T_ALARM& alarm);
    // Acknowledges the listed alarms that are still open, in one transaction.
    bool Acknowledge(const std::vector<std::int64_t>& ids, std::int64_t at, const QString& by, const QString& host,
                     const QString& comment);
    bool MarkEscalated(std::int64_t id, std::int64_t at);

    // Open alarms of any age, oldest first.
    bool LoadOpen(std::vector<T_ALARM>& alarms);
    // Acknowledged alarms raised at `since` or later, oldest first.
    bool LoadAcknowledgedSince(std::int64_t since, std::vector<T_ALARM>& alarms);

    // Alarms raised in [from, to), oldest first, read from the store in
    // `folder` over a read-only connection of their own. No store: none.
    static std::vector<T_ALARM> ReadRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to);

private:
    enum class OpenResult { Ok, Damaged, Failed };
    OpenResult TryOpen();
    bool Fail(const QString& what, const QString& reason);
    bool Select(const QString& where, std::int64_t bound, std::vector<T_ALARM>& alarms);

    QString folder_;
    QString connection_;
    QString error_;
    QString asidePath_;
    bool open_ = false;
    bool broken_ = false;
};
