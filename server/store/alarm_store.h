#pragma once

#include "server/model/alarm_record.h"
#include "server/model/records.h"
#include "server/store/store_target.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CClock;
class CPointBase;
class QSqlError;
class QSqlQuery;

// The store: "Alarms.sqlite" in the base folder, an SQLite database in WAL
// mode written through Qt SQL (a reader, such as the journal browser or a
// user's sqlite3, never blocks the server). It keeps the alarms with their
// acknowledgement and escalation (table `alarm`) and the SMS journaled but
// not yet deleted on the modem (table `sms_journaled`); its schema is
// CStoreSchema's.
//
// Writes are queued in memory in the order asked and written together, in
// one transaction, by Commit: the alarms of one pass of the GPRS link after
// that pass's day-file write. A write that fails (the file locked by
// another program, a full disk, a read-only folder) stays queued and is
// tried again every kRetryMs; behindChanged tells when the store falls
// behind and when it has caught up. Nothing queued is dropped.
//
// A store that cannot be opened for writing is read if it can be, so the
// alarms it holds are still listed, and opening is tried again every
// kRetryMs. A store that cannot be opened at all gives its alarms ids
// of the run (negative) until it can; they get their row ids then.
//
// A file that is not a database, or a damaged one, is set aside as
// "Alarms.sqlite.<stamp>.bad" with its log files; its open alarms and those
// of today and yesterday that can still be read are carried into the new
// store (salvage()).
class CAlarmStore final : public QObject
{
    Q_OBJECT

public:
    static const QString kFileName;
    static constexpr int kRetryMs = 5000;
    // Entries of sms_journaled this old are forgotten: their messages left
    // the modem long ago or will never be listed again.
    static constexpr std::int64_t kSmsKeepSeconds = 7 * 86400;

    enum class State { Closed, ReadOnly, Writable };

    // What was read out of a damaged store set aside at Open.
    struct T_SALVAGE
    {
        int recovered = 0;      // rows carried into the new store
        int recoveredOpen = 0;  // of them, open alarms
        std::int64_t unreadable = 0; // rows that could not be read
    };

    CAlarmStore(QString folder, const CClock& clock, QObject* parent = nullptr);
    ~CAlarmStore() override;

    // The station's PostgreSQL database instead of "Alarms.sqlite"; before
    // Open. There the store also keeps the register (table `point`) and
    // every recorded event (table `event`), writes each pass's events and
    // alarms in one transaction, and tells the consoles what it wrote
    // (NOTIFY kEventChannel, kAlarmChannel, kPointChannel, with the row ids
    // or serial numbers, comma separated, in the payload) in the same
    // transaction. A lost connection is opened again every kRetryMs; the
    // events are then reconciled with the day files (today's and
    // yesterday's, matched on content, so none doubles), the points with
    // the register.
    void UseDatabase(T_STORE_TARGET target);
    // The database of every store made from now on in this process, as the
    // program's [Database] settings name it (read once at start).
    static void UseDatabaseByDefault(T_STORE_TARGET target);
    bool IsStation() const { return target_.postgres; }
    // The register and journals the station's tables are reconciled with.
    void AttachBase(const CPointBase& base) { base_ = &base; }
    // Queues an event just recorded in the day file (station only); a
    // "new point" event also queues its point.
    void RecordEvent(const T_EVENT& event);
    // Queues the register's entry of a point whose name, description or
    // phone changed (station only).
    void RecordPoint(std::uint32_t serial);
    static const QString kEventChannel;
    static const QString kAlarmChannel;
    static const QString kPointChannel;
    // A NOTIFY payload stays below PostgreSQL's limit of 8000 bytes.
    static constexpr int kMaxPayload = 7000;
    // The ids a payload lists.
    static std::vector<std::int64_t> IdsOf(const QString& payload);
    // A point's row of the station's table `point`.
    struct T_POINT_ENTRY
    {
        std::uint32_t serial = 0;
        QString name;
        QString description;
        QString phone;
    };

    // Opens or creates the store; `now` stamps a damaged file set aside.
    // True when it can be written. Otherwise it is tried again every
    // kRetryMs; `reopened` tells when that succeeded.
    bool Open(std::int64_t now);
    void Close();
    State state() const { return state_; }
    bool IsOpen() const { return state_ == State::Writable; }
    bool IsReadable() const { return state_ != State::Closed; }
    // Writes are waiting for the store.
    bool Behind() const { return behind_; }
    // Why the store cannot be opened or written, in the operator's words;
    // empty while all is well.
    const QString& Error() const { return error_; }
    QString Path() const;
    // Where a damaged file was set aside at the last Open; empty when none was.
    const QString& AsidePath() const { return asidePath_; }
    const T_SALVAGE& salvage() const { return salvage_; }
    // The newest raised_at in the store as it was opened, before anything
    // queued was written; nullopt for an empty store.
    std::optional<std::int64_t> NewestAtOpen() const { return newestAtOpen_; }
    // The Qt SQL connection, for tests that make the disk run full.
    const QString& ConnectionName() const { return connection_; }
    QTimer& retryTimer() { return retry_; }

    // Queued writes. Insert gives the alarm its id.
    void Insert(T_ALARM& alarm);
    // Acknowledges the listed alarms that are still open.
    void Acknowledge(const std::vector<std::int64_t>& ids, std::int64_t at, const QString& by, const QString& host,
                     const QString& comment);
    void MarkEscalated(std::int64_t id, std::int64_t at);

    // The SMS journaled but not yet deleted on the modem, by sender,
    // service-centre time stamp and text, as the modem printed them.
    static QString SmsKey(const QByteArray& sender, const QByteArray& stamp, const QByteArray& text);
    bool HasJournaledSms(const QString& key) const { return sms_.contains(key); }
    void AddJournaledSms(const QString& key, std::int64_t at);
    void RemoveJournaledSms(const QString& key);
    int JournaledSmsCount() const { return static_cast<int>(sms_.size()); }

    // Writes what is queued in one transaction. While the store is behind,
    // only the retry (and CommitNow) tries: a pass of the link never waits
    // on a locked store again and again.
    bool Commit();
    // Tries now even while behind: an operator's acknowledgement.
    bool CommitNow();
    std::size_t Queued() const;

    // Open alarms of any age, oldest first.
    bool LoadOpen(std::vector<T_ALARM>& alarms);
    // Acknowledged alarms raised at `since` or later, oldest first.
    bool LoadAcknowledgedSince(std::int64_t since, std::vector<T_ALARM>& alarms);
    // Every alarm raised at `since` or later, oldest first.
    bool LoadRaisedSince(std::int64_t since, std::vector<T_ALARM>& alarms);

    // Alarms raised in [from, to), oldest first, read from the store in
    // `folder` over a read-only connection of their own. No store: none.
    // A station's process (UseDatabaseByDefault) reads its PostgreSQL database instead.
    static std::vector<T_ALARM> ReadRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to);
    // The same from "Alarms.sqlite" in `folder` whatever the process uses.
    static std::vector<T_ALARM> ReadDeskRaisedBetween(const QString& folder, std::int64_t from, std::int64_t to);

    // The operator's words for a store's failure.
    static QString ReasonOf(const QSqlError& error);
    // An alarm from a row read with CStoreSchema's columns.
    static T_ALARM AlarmOf(const QSqlQuery& query);

signals:
    // The store could be opened for writing after it could not; what was
    // queued meanwhile has been written.
    void reopened();
    // Writes began to wait for the store, or every queued write is written.
    void behindChanged(bool behind);
    // Alarms listed with ids of the run got their row ids.
    void idsAssigned(const std::vector<std::pair<std::int64_t, std::int64_t>>& ids);
    // A station's console acknowledged these alarms (their rows as they are
    // now): the receiver stops their escalation.
    void acknowledgedElsewhere(const std::vector<T_ALARM>& alarms);
    // A station's console wrote these points (their rows as they are now):
    // the receiver takes them into its register. What the receiver wrote
    // itself is not told back.
    void pointsEditedElsewhere(const std::vector<CAlarmStore::T_POINT_ENTRY>& points);

private:
    enum class OpenResult { Ok, Damaged, Failed };
    struct T_OP;
    struct T_STATEMENTS;

    OpenResult TryOpen(std::int64_t now);
    OpenResult TryOpenStation(std::int64_t now);
    // Queues the events and points the station's tables lack.
    bool ReconcileStation(std::int64_t now);
    // What another program wrote to `alarm` or `point`, told by NOTIFY.
    void OnStationNotification(const QString& channel, int source, const QVariant& payload);
    void DropConnection();
    bool TryOpenReadOnly();
    bool ReadState(std::int64_t now, bool writable);
    void SetAside(std::int64_t now);
    void Carry(const std::vector<T_ALARM>& rows);
    bool Select(const QString& where, std::int64_t bound, std::vector<T_ALARM>& alarms);
    // `renumbered`: set on the second try after the ids were given anew.
    bool Write(bool* renumbered = nullptr);
    void FellBehind(const QString& reason);
    void OnRetry();
    // Gives row ids to queued alarms that have ids of the run, or to all.
    void AssignIds(bool all = false);

    QString folder_;
    const CClock& clock_;
    QString connection_;
    QString error_;
    QString asidePath_;
    QString selectList_; // the columns as this store has them (NULL for a missing one)
    State state_ = State::Closed;
    bool behind_ = false;
    bool opening_ = false;
    bool checked_ = false; // the whole file was checked this run
    bool crashBeforeRow_ = false;
    std::int64_t nextId_ = 1;
    std::int64_t nextMemoryId_ = -1;
    std::optional<std::int64_t> newestAtOpen_;
    T_SALVAGE salvage_;
    QSet<QString> sms_;
    std::vector<T_OP> queue_;
    std::unique_ptr<T_STATEMENTS> statements_;
    QTimer retry_;
    T_STORE_TARGET target_;
    const CPointBase* base_ = nullptr;
    QString receiver_;
};
