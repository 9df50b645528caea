#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class CAlertWindow;
class QSystemTrayIcon;
class QWidget;

// A short desktop notification about the GSM modem: through the desktop's
// notification area where there is one (QSystemTrayIcon::showMessage, the
// program's icon shown there for a minute with it), else
// in a small alert window of its own in the upper right corner of the
// screen, which the next notification replaces.
class CModemNotice final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTrayIconMs = 60000;

    explicit CModemNotice(QWidget* owner);
    ~CModemNotice() override;

    // `good`: news that things work again, shown with a green sign, not a
    // warning.
    void Show(const QString& caption, const QString& text, bool good = false);
    // The window shown when the desktop has no notification area.
    CAlertWindow* Window() const { return window_; }

private:
    QWidget* owner_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer trayTimer_;
    QPointer<CAlertWindow> window_;
};
