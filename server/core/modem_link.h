#pragma once

#include "server/core/modem_status.h"
#include "server/core/sms_sender.h"
#include "server/modem/gsm_modem.h"

#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>
#include <vector>

class CClock;
class CModemWorker;
struct T_MODEMJOB;

// The server's GSM modem as the user-interface thread sees it, and its
// supervision. The modem works on a thread of its own (CModemWorker); its
// results come back here, where the time is kept and the next step chosen.
// Every step starts from Tick (the modem timer's, every few seconds) or
// from the end of the previous one, one at a time:
//  - working: a poll; when the listing was cut, the next poll at once;
//    about every 30 s after a poll, signal, network and SIM are asked for;
//    a network lost for more than 2 minutes resets the radio, at most once
//    every 10 minutes;
//  - lost (two time-outs in a row, or the port failed): reopened after 5,
//    10, 20, 40, 60, 60 ... s, the same port first, then COM0 .. COM9;
//  - absent (none answered at start-up): looked for again about every minute.
// It also sends the address SMS and texts for the rest of the server.
class CModemLink final : public CSmsSender
{
    Q_OBJECT

public:
    static constexpr std::int64_t kSuperviseSeconds = 30;
    static constexpr std::int64_t kProbeSeconds = 60;
    static constexpr std::int64_t kFirstPauseSeconds = 5;
    static constexpr std::int64_t kLongestPauseSeconds = 60;
    static constexpr std::int64_t kUnregisteredSeconds = 120;
    static constexpr std::int64_t kRadioResetSeconds = 600;
    static constexpr int kTimeoutsToLose = 2;

    explicit CModemLink(const CClock& clock, QObject* parent = nullptr);
    ~CModemLink() override;

    // The time-outs of the modem's port from the next Probe on. The modem's
    // own are the default; tests that are not about them shorten them.
    void SetTimeouts(const T_SERIALTIMEOUTS& timeouts) { timeouts_ = timeouts; }

    // Starts the modem's thread and looks for the modem on COM0 .. COM9;
    // probeFinished follows.
    void Probe();
    // The next step, when none is under way and it is due.
    void Tick();
    // Lists the modem's messages now, unless a step is under way or no
    // modem serves (false then); pollFinished follows.
    bool Poll();
    // A step is under way.
    bool IsPolling() const { return busy_; }
    // The exchange under way is cut short, the port closed and the thread
    // ended; nothing is reported afterwards. Runs once, and returns within
    // kStopWaitMs even when the modem's port is wedged in the system (a USB
    // modem that takes no more bytes): its thread is then left to end on
    // its own, and is deleted when it does.
    void Stop();
    // After Stop: the link starts afresh, and the next Probe looks for the
    // modem again (a standby receiver that becomes the active one). Nothing
    // while the link runs.
    void Rearm();
    bool IsRunning() const { return thread_ && thread_->isRunning(); }
    static constexpr int kStopWaitMs = 3000;
    // Modem threads a stop left behind that have not ended yet.
    static int ThreadsLeftBehind();
    // The port's drain call from the next Probe on (see
    // CSerialDevice::SetDrainCall): tests put in one that never returns.
    void SetDrainCall(CSerialDevice::DrainCall call) { drain_ = call; }

    // A modem answers (and the link has not been stopped).
    bool IsAvailable() const override { return status_.state == T_MODEMSTATUS::Working && !stopped_; }
    void SendSms(const QString& phone, const std::array<std::uint8_t, 6>& payload) override;
    bool SendTextSms(const QString& phone, const QString& text) override;

    // The port the modem answered on.
    const QString& portName() const { return status_.port; }
    const T_MODEMSTATUS& status() const { return status_; }

    // The messages of the latest poll, in listing order. Whoever handles
    // pollFinished(0) journals and empties them; they are deleted on the
    // modem once that handler has returned, unless it cleared
    // deleteJournaled (their events could not be written to the day file:
    // they stay on the modem until a later poll finds the day file written).
    std::vector<T_SMS> messages;
    bool deleteJournaled = true;

signals:
    // The first search at start-up ended.
    void probeFinished(bool found);
    // 1: nothing new was listed; 0: messages wait in `messages`; -1: the
    // modem did not answer the listing (lost after the second time).
    void pollFinished(int result);
    // An SMS could not be sent because the port failed; the text is the system's.
    void portError(const QString& text);
    void statusChanged(const T_MODEMSTATUS& status);
    // The modem confirmed deleting these messages.
    void messagesDeleted(const std::vector<T_SMS>& deleted);

private:
    void Start(void (CModemWorker::*job)());
    void StartProbe(const QString& preferred);
    void OnJobFinished(const T_MODEMJOB& job);
    void OnPolled(const T_MODEMJOB& job);
    void OnProbed(const T_MODEMJOB& job);
    void OnSupervised(const T_MODEMJOB& job);
    // After a poll and its deletes: supervision when it is due, else rest.
    void AfterPoll();
    void Lose(const QString& reason);
    void Publish();
    void OnSendFinished(bool sent, const QString& error);
    void OnTextSendFinished(bool sent, const QString& error);

    const CClock& clock_;
    T_SERIALTIMEOUTS timeouts_ = CGsmModem::kTimeouts;
    CSerialDevice::DrainCall drain_ = nullptr;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<CModemWorker> worker_;
    T_MODEMSTATUS status_;
    bool busy_ = false;
    bool stopped_ = false;
    bool firstProbe_ = true;
    bool pollAgain_ = false;
    std::int64_t nextTry_ = 0;         // Absent, Lost: the next search
    int failedReopens_ = 0;
    std::int64_t lastSupervision_ = 0;
    bool supervised_ = false;
    std::int64_t unregisteredSince_ = -1;
    std::int64_t lastRadioReset_ = -1;
};
