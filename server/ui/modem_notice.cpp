/*
 * Shows a modem notification as a tray balloon when the desktop has a notification area that
 * supports messages, otherwise in an alert window. The constructor makes this choice once: `tray_`
 * stays null without tray support, and `Show` then takes the window path. In the tray path, each
 * `Show` restarts a single-shot timer, so the icon hides a minute after the last message.
 */
#include "server/ui/modem_notice.h"

#include "server/ui/alert_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

CModemNotice::CModemNotice(QWidget* owner) : QObject(owner), owner_(owner)
{
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/server/app_icon.svg")), this);
        tray_->setToolTip(QStringLiteral("Сервер мониторинга"));
        // The icon is shown only while a notification is fresh.
        trayTimer_.setSingleShot(true);
        trayTimer_.setInterval(kTrayIconMs);
        connect(&trayTimer_, &QTimer::timeout, tray_, &QSystemTrayIcon::hide);
    }
}

// The window's parent is `owner_`, not this object, so it is released here explicitly.
CModemNotice::~CModemNotice()
{
    if (window_)
        window_->deleteLater();
}

void CModemNotice::Show(const QString& caption, const QString& text, bool good)
{
    if (tray_ != nullptr) {
        tray_->show();
        if (good)
            tray_->showMessage(caption, text, QIcon(QStringLiteral(":/server/icons/check.svg")));
        else
            tray_->showMessage(caption, text, QSystemTrayIcon::Warning);
        trayTimer_.start();
        return;
    }
    // Only one window at a time: the previous one is closed before its replacement is made.
    if (window_)
        window_->close();
    // The upper right corner, away from the alarms' alert in the lower one.
    QPoint position(-1, -1);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // 308 pixels left of the right edge and 16 below the top; with no primary screen, (-1, -1)
        // is passed on.
        position = QPoint(area.right() - 308, area.top() + 16);
    }
    window_ = new CAlertWindow(position, caption, text, owner_, good);
    window_->setObjectName(QStringLiteral("modemNotice"));
    window_->show();
}
