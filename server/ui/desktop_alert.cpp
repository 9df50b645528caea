/*
 * Opens a CAlertWindow, parented to the owner widget, on each Show, passes its closedAt and
 * clicked signals on as closed and clicked, and keeps only the newest window for Update and Close.
 */
#include "server/ui/desktop_alert.h"

#include "server/ui/alert_window.h"

CDesktopAlert::CDesktopAlert(QWidget* owner) : QObject(owner), owner_(owner) {}

void CDesktopAlert::Show(const QPoint& position, const QString& caption, const QString& text)
{
    auto* window = new CAlertWindow(position, caption, text, owner_);
    connect(window, &CAlertWindow::closedAt, this, &CDesktopAlert::closed);
    connect(window, &CAlertWindow::clicked, this, &CDesktopAlert::clicked);
    // A QPointer becomes null once the window is deleted, and Update and Close then do nothing.
    current_ = window;
    window->show();
}

void CDesktopAlert::Update(const QString& text)
{
    if (current_)
        current_->SetText(text);
}

void CDesktopAlert::Close()
{
    if (current_)
        current_->close();
}
