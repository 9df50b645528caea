#pragma once

#include <QObject>
#include <QPointer>

class CAlertWindow;
class QSystemTrayIcon;
class QWidget;

// A short desktop notification about the GSM modem: through the desktop's
// notification area where there is one (QSystemTrayIcon::showMessage), else
// in a small alert window of its own in the upper right corner of the
// screen, which the next notification replaces.
class CModemNotice final : public QObject
{
    Q_OBJECT

public:
    explicit CModemNotice(QWidget* owner);
    ~CModemNotice() override;

    void Show(const QString& caption, const QString& text);
    // The window shown when the desktop has no notification area.
    CAlertWindow* Window() const { return window_; }

private:
    QWidget* owner_;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<CAlertWindow> window_;
};
