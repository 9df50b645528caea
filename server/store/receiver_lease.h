#pragma once

#include "server/store/store_target.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// The receiver's role in a station of two: the one whose database session
// holds a session-level advisory lock on a fixed key is the active receiver,
// the other the standby. The session is this object's own connection, used
// for nothing else, so the lock goes with it: when the process dies (kill,
// crash, power cut) the server ends the session and the standby takes the
// lock at its next try.
//
// Every kTickMs the standby tries the lock, and the active one asks its
// session a trivial question that must be answered within kAnswerMs. The
// questions go out without waiting (libpq's asynchronous calls on the Qt
// connection's handle), so the event loop never waits for an answer; only
// opening the connection waits, for at most kConnectTimeoutSeconds. An
// active receiver whose session does not answer in time, or fails, can no
// longer be sure it holds the lock: it closes the session (the server then
// drops the lock, if it still sees it) and becomes the standby, and tries
// the lock again every kTickMs. Only when a standby was there at its last
// check, though: a receiver alone in its station goes on receiving while the
// database is away (its day files are the truth, reconciled afterwards), and
// takes the lock again when the database answers; should another receiver
// hold it by then, it becomes the standby at once.
//
// With each question the receiver's row in `receiver` (see CReceiverWatch)
// is brought up to date; a change of role is announced at once with
// NOTIFY varkon_receiver.
class CReceiverLease final : public QObject
{
    Q_OBJECT

public:
    // "Varkon" in ASCII: the key of the station's receiver lock.
    static constexpr std::int64_t kLockKey = 0x5661726b6f6e;
    static constexpr int kTickMs = 2000;
    static constexpr int kAnswerMs = 2000;
    static constexpr int kConnectTimeoutSeconds = 2;

    // `target` names the station's PostgreSQL database; `host` is the name
    // this receiver goes by in `receiver`.
    CReceiverLease(T_STORE_TARGET target, QString host, QObject* parent = nullptr);
    ~CReceiverLease() override;

    // Tries the lock at once, then every kTickMs.
    void Start();
    // Gives the lock back with the session, and marks the receiver stopped
    // in `receiver` (without waiting for the answer). Runs once.
    void Stop();

    bool IsActive() const { return active_; }
    const QString& host() const { return host_; }

signals:
    // The role changed; `reason` says why, in the operator's words.
    void roleChanged(bool active, const QString& reason);
    // The station's database cannot be reached to settle the role; told
    // once per distinct reason, for the journal.
    void trouble(const QString& text);

private:
    enum class Ask { None, Table, Lock, Check, Announce };

    void Tick();
    bool Connect();
    void Disconnect();
    // Sends `sql` on the session without waiting; the answer comes to OnReadable.
    bool Send(Ask ask, const QString& sql);
    void OnReadable();
    void OnAnswer(Ask ask, bool ok, const QString& value, const QString& error);
    void Fail(const QString& why);
    // libpq's message in the operator's words (the target's describeFailure).
    QString Reason(const QString& message) const;
    void SetRole(bool active, const QString& reason);
    QString RowSql(bool notify) const;

    T_STORE_TARGET target_;
    QString host_;
    QString connection_;
    QTimer tick_;
    QTimer deadline_;
    std::unique_ptr<QSocketNotifier> readable_;
    void* pg_ = nullptr; // libpq's PGconn of the open connection
    Ask pending_ = Ask::None;
    bool firstResult_ = true;
    bool answerOk_ = true;
    QString answerValue_;
    QString lastValue_; // the last statement's first value
    // The session holds the lock (an active receiver may go on without it
    // while the database is away and no standby is there).
    bool holding_ = false;
    // A standby was there at the last check.
    bool partner_ = false;
    QString answerError_;
    bool active_ = false;
    bool announce_ = true;
    bool sentNotify_ = false;
    bool tableChecked_ = false;
    QString connectFailure_; // the last one told, so that it is told once
    bool stopped_ = false;
};
