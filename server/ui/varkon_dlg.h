#pragma once

#include "server/core/server_core.h"
#include "server/ui/sound_output.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <memory>

class CAlarmPanel;
class CAlarmStatus;
class CClock;
class CDesktopAlert;
class CModemNotice;
class CModemStatusLabel;
class CStatusLine;
class CPointSortModel;
class QLabel;
class QMessageBox;
class QPushButton;
class QSplitter;
class QTableView;

// "Сервер мониторинга": the server's one window. It shows the lists of the
// server core it owns and carries the operator's commands to it; closing it
// stops the server.
class CVarkonDlg final : public QDialog
{
    Q_OBJECT

public:
    // Builds the controls, then runs the core's start-up.
    explicit CVarkonDlg(const CClock& clock, CSoundPlayer* sound = nullptr, QWidget* parent = nullptr);
    ~CVarkonDlg() override;

    // Closing the window, however it is asked for, stops the server first;
    // any dialog still open on top of it is closed, so the stop always
    // finishes.
    void done(int result) override;
    // Esc, "Отмена" and the window's close button: the operator is asked
    // first, and the server stops only on "Да".
    void reject() override;
    // Stops the server without asking: a stop signal, the end of the
    // desktop session.
    void Stop();

    static const QString kStopQuestion;
    // The address section while the first check runs.
    static const QString kCheckingAddressText;

    // "Установки": the settings dialog, then listening on the port again.
    void OpenSettings();
    // "Журнал": today's journal is saved, then the journal browser shows it.
    void OpenJournal();
    // Activating a row of the point list: the point information dialog.
    void OpenPoint(const QModelIndex& row);

    CServerCore& core() { return *core_; }
    // The row of status sections under the lists; each part of the server
    // adds its own section with AddSection.
    CStatusLine& statusLine() { return *statusLine_; }
    CDesktopAlert& desktopAlert() { return *alert_; }
    CAlarmPanel& alarmPanel() { return *alarmPanel_; }
    CAlarmStatus& alarmStatus() { return *alarmStatus_; }
    QSplitter& mainSplitter() { return *mainSplitter_; }
    QSplitter& upperSplitter() { return *upperSplitter_; }
    CPointSortModel& pointSort() { return *pointSort_; }

    // The window's title: its name, and how many alarms are open.
    static QString TitleFor(int openAlarms);
    // What the desktop alert says: how many alarms are open and the newest.
    QString AlertSummary() const;
    // The window's own sound output, used unless another was given.
    CSoundOutput& soundOutput() { return ownSound_; }

protected:
    // Enter on a point row opens the point, and only that.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The lists take the room the window gains.
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void SetColumnWidths();
    void CreateStatusLine();
    // The lists make room for the status line under them, and the window
    // grows for it when they have none to spare, so that no section cuts its
    // text.
    void FitStatusLine();
    void ShowListening(const QString& failure);
    void ShowEventMenu(const QPoint& at);
    void ShowMessage(const QString& text);
    void ShowListenFailure(const QString& text);
    void ShowReceiveError();
    void ShowModemMessage(const QString& text);
    void ShowModemError(const QString& text);
    void CloseDialogsOnTop();
    // The open alarms changed: title, desktop alert, status line.
    void AlarmsChanged();
    // The desktop alert was clicked: the window comes up, maximised or not
    // as it was, with the keyboard on the alarm list and the newest open
    // alarm selected.
    void ShowNewestAlarm();
    // Open alarms restored at start-up raise the alert.
    void ShowRestoredAlarms();
    // The point list marks and raises the points with open alarms.
    void MarkAlarmedPoints();
    // The window's size and place and its splitters, kept in the settings
    // store's "Windows" section.
    void RestoreLayout();
    void SaveLayout() const;
    void CreateModemStatus(const CClock& clock);

    CSoundOutput ownSound_;
    CDesktopAlert* alert_;
    std::unique_ptr<CServerCore> core_;
    QTableView* pointList_ = nullptr;
    QTableView* alarmList_ = nullptr;
    CAlarmPanel* alarmPanel_ = nullptr;
    CAlarmStatus* alarmStatus_ = nullptr;
    QTableView* eventList_ = nullptr;
    CStatusLine* statusLine_ = nullptr;
    bool fitting_ = false;
    QLabel* listenStatus_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* soundStatus_ = nullptr;
    QSplitter* mainSplitter_ = nullptr;  // the upper lists over the event list
    QSplitter* upperSplitter_ = nullptr; // the point list beside the alarm list
    CPointSortModel* pointSort_ = nullptr;
    QTimer openAlarmsTimer_;
    QPointer<QMessageBox> errorBox_;
    int moreErrors_ = 0; // errors counted in the open error box after its own
    QPointer<QMessageBox> listenBox_;
    QPointer<QMessageBox> modemErrorBox_;
    CModemStatusLabel* modemStatus_ = nullptr;
    CModemNotice* modemNotice_ = nullptr;
    QPointer<QMessageBox> stopQuestion_;
};
