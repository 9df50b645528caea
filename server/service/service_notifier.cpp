#include "server/service/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace {

// A status line is one line: systemd shows it in "systemctl status".
QString OneLine(const QString& text) { return text.simplified(); }

} // namespace

CServiceNotifier::CServiceNotifier(QObject* parent) : QObject(parent)
{
    std::uint64_t usec = 0;
    // 0 removes nothing from the environment: a child started later must
    // not feed this process's watchdog, but none is started.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Half the time systemd waits, so that one late tick is no restart.
        const std::uint64_t halfMs = usec / 2000;
        watchdog_.setInterval(static_cast<int>(std::clamp<std::uint64_t>(halfMs, 1, 24u * 3600u * 1000u)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { Send(QStringLiteral("WATCHDOG=1")); });
        watchdog_.start();
    }
}

void CServiceNotifier::Send(const QString& message)
{
    sd_notify(0, message.toUtf8().constData());
}

void CServiceNotifier::Ready(const QString& status)
{
    if (ready_) {
        Status(status);
        return;
    }
    ready_ = true;
    Send(QStringLiteral("READY=1\nSTATUS=") + OneLine(status));
}

void CServiceNotifier::Status(const QString& status) { Send(QStringLiteral("STATUS=") + OneLine(status)); }

void CServiceNotifier::Stopping(const QString& status)
{
    watchdog_.stop();
    Send(QStringLiteral("STOPPING=1\nSTATUS=") + OneLine(status));
}
