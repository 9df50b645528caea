#pragma once

#include "server/alarms/alarm_desk.h"
#include "server/alarms/alarm_sound.h"
#include "server/lists/alarm_list_model.h"
#include "server/lists/event_list_model.h"
#include "server/lists/point_list_model.h"
#include "server/store/receiver_watch.h"
#include "server/store/station_feed.h"
#include "server/store/store_target.h"
#include "server/ui/sound_output.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <unordered_set>

class CAlarmPanel;
class CClock;
class CDesktopAlert;
class CModemNotice;
class CPointSortModel;
class CStatusLine;
class QLabel;
class QMessageBox;
class QPushButton;
class QSplitter;
class QTableView;

// "Пульт оператора": an operator's window at a station. It receives nothing
// itself: the points, today's and yesterday's events and the open and
// recent alarms come from the station's database, followed through its
// notifications, and what the operator does to an alarm ("Взять в работу",
// the acknowledgement) is written there, where every console and the
// receiving service see it.
//
// When the database cannot be reached, the status line says so in red, the
// lists keep what they show, marked as out of date, and the console
// connects again by itself.
class CConsoleDlg final : public QDialog, public CAlarmDesk
{
    Q_OBJECT

public:
    // How often the connection is asked whether it still answers, and how
    // often a lost one is tried again.
    static constexpr int kCheckIntervalMs = 2000;
    static constexpr int kReconnectIntervalMs = 5000;
    static constexpr Qt::Key kTakeKey = Qt::Key_F6;
    static const QString kWindowTitle;
    static const QString kCloseQuestion;

    CConsoleDlg(const CClock& clock, const T_STORE_TARGET& station, CSoundPlayer* sound = nullptr,
                QWidget* parent = nullptr);
    ~CConsoleDlg() override;

    void done(int result) override;
    // Esc and the close button ask first.
    void reject() override;
    // Closes without asking: a stop signal, the end of the desktop session.
    void Stop();

    // "Взять в работу" for the current open alarm. One another operator has
    // taken is taken over only after the operator agrees.
    void TakeSelected();
    // "Журнал": the journal browser on the station's events.
    void OpenJournal();
    // Activating a point row: its name, description and phone, saved to the
    // station's register.
    void OpenPoint(const QModelIndex& row);
    // Connects (again) and fills every list afresh.
    bool Connect();

    // The alarm panel's desk.
    CAlarmListModel& alarms() override { return alarms_; }
    CAlarmSound& alarmSound() override { return alarmSound_; }
    QString OperatorName() const override { return operator_; }
    bool TakesCommands() const override { return !stopped_ && feed_.IsOpen(); }
    void AcknowledgeAlarms(const std::vector<std::int64_t>& ids, const QString& comment) override;
    void MuteAlarmSound() override;
    std::int64_t Now() const override;

    CStationFeed& feed() { return feed_; }
    CReceiverWatch& receivers() { return receivers_; }
    // What the status line says of the station's receivers.
    QString ReceiverStatus() const;
    // The notification of a switch-over, when one was shown.
    CModemNotice& notice() { return *notice_; }
    CPointListModel& points() { return points_; }
    CEventListModel& events() { return events_; }
    CAlarmPanel& alarmPanel() { return *alarmPanel_; }
    CStatusLine& statusLine() { return *statusLine_; }
    CDesktopAlert& desktopAlert() { return *alert_; }
    // Whether the lists show what the database held when it was last reached.
    bool IsStale() const { return stale_; }
    // The red or plain text of the database's section of the status line.
    QString DatabaseStatus() const;

    // "в работе: Иванов (пульт-2)".
    static QString TakenText(const QString& by, const QString& host);
    static QString TitleFor(int openAlarms, bool stale);

    // Asks the operator whether to take over an alarm another operator has;
    // tests answer it themselves.
    std::function<bool(const QString& question)> confirmTakeOver;

signals:
    // The database's section of the status line says something new.
    void databaseStatusChanged(const QString& text, bool warning);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void RestoreLayout();
    void SaveLayout() const;
    // Fills every list from what the feed has read.
    void Load();
    void LoadAlarms();
    void OnEventsAdded(int first, int count);
    void OnAlarmsChanged(const std::vector<std::int64_t>& ids);
    void OnPointsChanged(const std::vector<std::int64_t>& serials);
    void OnFailed(const QString& reason);
    void OnTimer();
    // A point row for the serial, at the top when it is new.
    int PointRow(std::uint32_t serial);
    QString PointName(std::uint32_t serial) const;
    // The name the point list shows: the serial number while it has none.
    static QString ShownName(std::uint32_t serial, const QString& name);
    CAlarmListModel::Row RowOf(const CStationFeed::T_ALARM_ROW& row) const;
    // New alarms came: the sound, and the desktop alert for the newest.
    void AlarmsRaised(const CStationFeed::T_ALARM_ROW& newest);
    // Title, point marks and the panel's hidden count.
    void OpenAlarmsChanged();
    void ShowDatabase(const QString& text, bool warning);
    void ShowReceivers(const QString& active, const QString& standby);
    // The lists' background says whether they are out of date.
    void ShowStale();

    const CClock& clock_;
    CSoundOutput ownSound_;
    CSoundPlayer& player_;
    CAlarmSound alarmSound_;
    CStationFeed feed_;
    CReceiverWatch receivers_;
    CModemNotice* notice_ = nullptr;
    CPointListModel points_;
    CEventListModel events_;
    CAlarmListModel alarms_;
    std::unordered_set<std::int64_t> shownAlarms_;
    QHash<std::uint32_t, std::uint8_t> lastCode_; // serial -> code of its newest event
    QString operator_;
    QString host_;
    bool stale_ = true;
    bool stopped_ = false;
    std::int64_t lastLoaded_ = 0; // when the lists last matched the database
    std::int64_t lastTry_ = 0;
    CDesktopAlert* alert_;
    bool alertOpen_ = false;
    QPoint alertPosition_{-1, -1};
    CAlarmPanel* alarmPanel_ = nullptr;
    QTableView* pointList_ = nullptr;
    QTableView* eventList_ = nullptr;
    CPointSortModel* pointSort_ = nullptr;
    QSplitter* mainSplitter_ = nullptr;
    QSplitter* upperSplitter_ = nullptr;
    CStatusLine* statusLine_ = nullptr;
    QLabel* databaseStatus_ = nullptr;
    QLabel* operatorStatus_ = nullptr;
    QLabel* soundStatus_ = nullptr;
    QLabel* receiverStatus_ = nullptr;
    bool receiverSeen_ = false;
    QTimer timer_;
    QPointer<QMessageBox> closeQuestion_;
};
