#pragma once

#include "server/alarms/alarm_book.h"
#include "server/alarms/alarm_desk.h"
#include "server/alarms/alarm_escalation.h"
#include "server/alarms/alarm_settings.h"
#include "server/alarms/alarm_sound.h"
#include "server/core/external_ip_check.h"
#include "server/core/modem_link.h"
#include "server/core/sms_escalation_sender.h"
#include "server/link/event_pipeline.h"
#include "server/lists/alarm_list_model.h"
#include "server/lists/event_list_model.h"
#include "server/lists/point_list_model.h"
#include "server/model/point_base.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_saver.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

class CAlertPresenter;
class CClock;
class CGprsLink;
class CSoundPlayer;

// The whole server without its window: the point register and journals, the
// three lists, the event pipeline, the GPRS link, the GSM modem and the
// minute and modem timers, with the start-up and shutdown sequences. The
// window owns one, shows its lists and carries the user's commands to it;
// what the operator must be told comes out as signals.
//
// After Shutdown nothing listens, records or writes any more, whatever is
// asked of the core afterwards.
class CServerCore final : public QObject, public CAlarmDesk
{
    Q_OBJECT

public:
    static constexpr int kMinuteTimerMs = 60000;
    static constexpr int kModemTimerMs = 5000;
    // The alarm sound's repetition and escalation are looked at this often.
    static constexpr int kAlarmTimerMs = 1000;
    // While the port cannot be listened on, listening is tried again this
    // often (seconds of the server's clock), looked at every tick.
    static constexpr std::int64_t kListenRetrySeconds = 5;
    static constexpr int kListenRetryTickMs = 1000;
    static const QString kModemNotFound;

    CServerCore(const CClock& clock, CSoundPlayer& sound, CAlertPresenter& alert, QObject* parent = nullptr);
    ~CServerCore() override;

    // Listening, the public address check (which goes on in the
    // background), register and journals, lists, the start event, the minute
    // timer and the search for the GSM modem, in this order. The modem timer
    // starts once that first search has ended, found or not.
    void StartUp();
    // Stops the modem and listening, records the stop of the server and
    // saves today's journal. Runs once; the destructor runs it when
    // nobody did.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

    // Whether this server receives: listens on its port, polls its modem,
    // supervises GPRS silence and escalates. A station's standby receiver
    // does none of these until it becomes the active one. Switched off, the
    // port and every controller connection are closed and the modem's port
    // released (which waits up to CModemLink::kStopWaitMs for a wedged
    // modem); switched on, listening starts and the modem is looked for
    // again. Set before StartUp, it decides how the server starts.
    void SetReceiving(bool receiving);
    bool IsReceiving() const { return receiving_; }
    // The listening failure text of a server that is not receiving.
    static const QString kStandbyText;
    // [IP setting] ListenAddress: the dotted IPv4 address listened on; empty
    // (the default) for every address of the machine.
    static constexpr char16_t kListenAddressKey[] = u"ListenAddress";

    // Supervision of GPRS silence and the change of date.
    void OnMinuteTimer();
    // The GSM modem's next step: a poll, or the search for a missing or
    // lost modem; nothing while the previous step is under way.
    void OnModemTimer();
    // Re-reads the port from the settings store and listens on it; an
    // operator is told through listenFailed when that is impossible, and
    // listening is tried again every kListenRetrySeconds until it works.
    void ListenOnStoredPort();
    // A tick of the listen retry: tries the port again once its time has come.
    void OnListenRetryTimer();
    // Empty while the server listens; otherwise why it does not.
    const QString& listenFailure() const { return listenFailure_; }
    // The settings were confirmed: connections are dropped, listening
    // starts again on the stored port and the public address is checked.
    void SettingsChanged();
    // Starts the public address check on the server's port; a check still
    // running is superseded. Its outcome fills externalIp and comes out as
    // externalAddressChecked.
    void CheckExternalAddress();
    // The port controllers are to report to: the one listened on, else the
    // stored one.
    std::uint32_t ServerPort() const;
    // Today's journal is saved whole, for the journal browser.
    void SaveJournal();
    // The alarm settings: operator, sound repetition, mute time, escalation.
    void ApplyAlarmSettings(const T_ALARM_SETTINGS& settings);
    // Repeats the alarm sound when due and escalates alarms left open.
    void OnAlarmTimer();
    // "Выключить звук": the alarm sound is silent for the mute time or until
    // a new alarm comes. Acknowledges nothing.
    void MuteAlarmSound() override;
    // The alarm panel's desk: the operator of the alarm settings, and the book's acknowledgement.
    QString OperatorName() const override;
    bool TakesCommands() const override { return !shutDown_; }
    void AcknowledgeAlarms(const std::vector<std::int64_t>& ids, const QString& comment) override;
    std::int64_t Now() const override;
    // A point's name, description and phone as a station's console wrote
    // them: the register, the three lists and the register file take them;
    // a serial number the register lacks is added as a point. Nothing
    // happens when the register holds them already.
    void ApplyPointEntry(const CAlarmStore::T_POINT_ENTRY& entry);

    std::uint32_t port = 0;
    // The server's public address as the service last gave it (its answer as
    // received); empty until a check succeeds.
    QString externalIp;
    // The status text of the last finished check.
    const QString& externalStatus() const { return externalStatus_; }
    // Whether that text warns: the address is unknown.
    bool externalStatusWarns() const { return externalStatusWarns_; }

    CPointBase& pointBase() { return pointBase_; }
    CDayJournal& journal() { return journal_; }
    CRegisterSaver& registerSaver() { return registerSaver_; }
    CEventPipeline& pipeline() { return pipeline_; }
    CGprsLink& link() { return *link_; }
    CPointListModel& points() { return points_; }
    CAlarmListModel& alarms() override { return alarms_; }
    CAlarmBook& alarmBook() { return alarmBook_; }
    CAlarmSound& alarmSound() override { return alarmSound_; }
    CAlarmEscalation& escalation() { return escalation_; }
    QTimer& alarmTimer() { return alarmTimer_; }
    CEventListModel& events() { return events_; }
    QTimer& minuteTimer() { return minuteTimer_; }
    CExternalIpCheck& ipCheck() { return ipCheck_; }
    QTimer& modemTimer() { return modemTimer_; }
    QTimer& listenRetryTimer() { return listenRetryTimer_; }
    CModemLink& modem() { return modem_; }
    // Sends the address SMS to controllers through the modem; a message
    // asked for while no modem serves is refused.
    CSmsSender* smsSender() { return &modem_; }

signals:
    // Something the operator must read: a damaged register, a journal that
    // cannot be written event by event.
    void warning(const QString& text);
    // The port could not be listened on; the text names the port and the
    // system's reason. Nothing is received until the port is changed.
    void listenFailed(const QString& text);
    // A controller connection failed with an error and was closed.
    void receiveError();
    // About the GSM modem: none was found at start-up.
    void modemMessage(const QString& text);
    // The modem's port failed while it sent a message; the text is the system's.
    void modemError(const QString& text);
    // A public address check started; its outcome follows.
    void externalAddressCheckStarted();
    // A public address check ended; `status` is the text for the window,
    // `warning` when the address is unknown.
    void externalAddressChecked(const QString& status, bool warning = false);
    // Listening started or failed; `failure` is empty while listening,
    // otherwise the reason and the retry, for the status line.
    void listeningChanged(const QString& failure);
    // A station's console changed a point, or added it when `added`.
    void pointEditedElsewhere(std::uint32_t serial, bool added);

private:
    enum class PortVerdict { Open, Closed, NotListening };
    void AddressChecked(bool answered, const QString& address, std::uint32_t port, bool portOpen);
    void ShowAddress(bool answered, const QString& answer, std::uint32_t port, PortVerdict verdict);
    bool TryListening();
    // Nothing listens: the port and the controllers' connections are closed.
    void StandBy();
    // Journals the messages of a poll that were not journaled before.
    void JournalSms();
    static QString SmsKeyOf(const T_SMS& sms);
    // Adds back to the register the points whose "new point" event the day
    // files hold but the register file does not.
    void RestoreLostPoints();

    const CClock& clock_;
    CPointBase pointBase_;
    CDayJournal journal_;
    CRegisterSaver registerSaver_;
    CPointListModel points_;
    CAlarmListModel alarms_;
    CEventListModel events_;
    CAlarmBook alarmBook_;
    CEventPipeline pipeline_;
    std::unique_ptr<CGprsLink> link_;
    QTimer minuteTimer_;
    CExternalIpCheck ipCheck_;
    QString externalStatus_;
    bool externalStatusWarns_ = false;
    bool queryOnly_ = false; // the running query is the whole check: nothing listens
    QTimer listenRetryTimer_;
    std::int64_t nextListenAttempt_ = 0;
    QString listenFailure_;
    CModemLink modem_;
    QTimer modemTimer_;
    CSmsEscalationSender escalationSender_;
    CAlarmSound alarmSound_;
    CAlarmEscalation escalation_;
    QTimer alarmTimer_;
    bool shutDown_ = false;
    bool started_ = false;
    bool receiving_ = true;
};
