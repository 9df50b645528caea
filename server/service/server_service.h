#pragma once

#include "server/service/receiver_status.h"
#include "server/service/service_notifier.h"

#include <QObject>

#include <memory>

class CClock;
class CServerCore;

// The receiver alone, for `Varkon --service`: the server's core without
// windows, sound or desktop alerts. What the window would show goes to the
// journal one line at a time, and systemd is told when the service is ready,
// what it is doing and when it stops.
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

signals:
    void stopped();

private:
    class CSilence;
    class CAlertLog;

    void MakeCore();
    // READY=1 once listening, and the status line.
    void Tell();
    QString StatusLine() const;

    const CClock& clock_;
    CServiceNotifier notifier_;
    CReceiverLock lock_;
    std::unique_ptr<CSilence> silence_;
    std::unique_ptr<CAlertLog> alertLog_;
    std::unique_ptr<CServerCore> core_;
    bool started_ = false;
    bool stopped_ = false;
};
