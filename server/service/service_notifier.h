#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// What a service tells systemd through sd_notify: ready once it receives,
// one readable status line, stopping at the stop, and the watchdog's
// keep-alive from the event loop, so that a loop that hangs is restarted.
// Outside systemd (no NOTIFY_SOCKET) every call does nothing.
class CServiceNotifier final : public QObject
{
    Q_OBJECT

public:
    explicit CServiceNotifier(QObject* parent = nullptr);

    // READY=1 with the status line; told once.
    void Ready(const QString& status);
    void Status(const QString& status);
    // STOPPING=1 with the status line: the watchdog is no longer fed.
    void Stopping(const QString& status);

    bool IsReady() const { return ready_; }
    // The watchdog's keep-alive interval: half of WatchdogSec; 0 without one.
    int watchdogIntervalMs() const { return watchdog_.isActive() ? watchdog_.interval() : 0; }

private:
    void Send(const QString& message);

    QTimer watchdog_;
    bool ready_ = false;
};
