#pragma once

#include "server/core/base_folder_lock.h"
#include "server/service/receiver_status.h"
#include "server/service/service_notifier.h"

#include <QObject>

#include <memory>

class CClock;
class CReceiverLease;
class CServerCore;

// The receiver alone, for `Varkon --service`: the server's core without
// windows, sound or desktop alerts. What the window would show goes to the
// journal one line at a time, and systemd is told when the service is ready,
// what it is doing and when it stops.
//
// With a station's PostgreSQL database ([Database] Driver=QPSQL) two
// services can share one database, one active and one standby: the role goes
// with the station's receiver lock (CReceiverLease). The standby neither
// listens nor polls its modem until it takes the lock; an active one that
// can no longer confirm it stops receiving and becomes the standby. The
// role is kept in the base folder's role file for `Varkon --status`. On
// SQLite (a desk) the service is always active.
class CServerService final : public QObject
{
    Q_OBJECT

public:
    explicit CServerService(const CClock& clock, QObject* parent = nullptr);
    ~CServerService() override;

    // Takes the base folder, then makes and starts the server. False, with a
    // message in the journal, when another server holds the folder.
    bool Start();
    // Tells systemd, shuts the server down (the stop is journaled and the
    // day file saved) and emits stopped. Runs once.
    void Stop();

    // The server, once Start has made it.
    CServerCore* core() { return core_.get(); }
    CServiceNotifier& notifier() { return notifier_; }
    // Whether it receives: always on a desk; in a station, while it holds
    // the receiver lock.
    bool IsActive() const;

signals:
    void stopped();

private:
    class CSilence;
    class CAlertLog;

    void MakeCore();
    // READY=1 once listening, and the status line.
    void Tell();
    QString StatusLine() const;
    void RoleChanged(bool active, const QString& reason);
    void WriteRole();

    const CClock& clock_;
    CServiceNotifier notifier_;
    CBaseFolderLock lock_;
    std::unique_ptr<CSilence> silence_;
    std::unique_ptr<CAlertLog> alertLog_;
    std::unique_ptr<CServerCore> core_;
    std::unique_ptr<CReceiverLease> lease_;
    QString folder_;
    bool started_ = false;
    bool stopped_ = false;
};
