#include "server/core/modem_link.h"

#include "common/clock.h"
#include "server/core/modem_worker.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <algorithm>
#include <memory>

namespace {

// Why a modem was lost, in the operator's words: the system's own texts of
// port failures are not Russian.
const QString kNoAnswer = QStringLiteral("модем не отвечает");
const QString kPortFailed = QStringLiteral("порт модема отказал или устройство отключено");

// Only the thread of the link's owner counts them.
int g_threadsLeftBehind = 0;

} // namespace

int CModemLink::ThreadsLeftBehind() { return g_threadsLeftBehind; }

CModemLink::CModemLink(const CClock& clock, QObject* parent)
    : CSmsSender(parent), clock_(clock), thread_(std::make_unique<QThread>())
{
    thread_->setObjectName(QStringLiteral("modem"));
    qRegisterMetaType<T_MODEMJOB>();
    qRegisterMetaType<T_MODEMSTATUS>();
}

CModemLink::~CModemLink() { Stop(); }

void CModemLink::Probe()
{
    if (worker_ || stopped_)
        return;
    worker_ = std::make_unique<CModemWorker>(timeouts_, thread(), drain_);
    worker_->moveToThread(thread_.get());
    connect(worker_.get(), &CModemWorker::jobFinished, this, &CModemLink::OnJobFinished);
    connect(worker_.get(), &CModemWorker::sendFinished, this, &CModemLink::OnSendFinished);
    connect(worker_.get(), &CModemWorker::textSendFinished, this, &CModemLink::OnTextSendFinished);
    thread_->start();
    status_.state = T_MODEMSTATUS::Searching;
    Publish();
    StartProbe({});
}

void CModemLink::Start(void (CModemWorker::*job)())
{
    busy_ = true;
    QMetaObject::invokeMethod(worker_.get(), job, Qt::QueuedConnection);
}

void CModemLink::StartProbe(const QString& preferred)
{
    busy_ = true;
    CModemWorker* worker = worker_.get();
    QMetaObject::invokeMethod(worker, [worker, preferred] { worker->Probe(preferred); }, Qt::QueuedConnection);
}

void CModemLink::Tick()
{
    if (stopped_ || busy_ || !worker_)
        return;
    switch (status_.state) {
    case T_MODEMSTATUS::Working:
        Start(&CModemWorker::Poll);
        break;
    case T_MODEMSTATUS::Absent:
    case T_MODEMSTATUS::Lost:
        if (clock_.Now() >= nextTry_)
            StartProbe(status_.port);
        break;
    case T_MODEMSTATUS::Searching:
    case T_MODEMSTATUS::Stopped:
        break;
    }
}

bool CModemLink::Poll()
{
    if (stopped_ || busy_ || !IsAvailable())
        return false;
    Start(&CModemWorker::Poll);
    return true;
}

void CModemLink::OnJobFinished(const T_MODEMJOB& job)
{
    if (stopped_)
        return;
    busy_ = false;
    if (!job.deleted.empty())
        emit messagesDeleted(job.deleted);
    if (job.kind == T_MODEMJOB::Probe) {
        OnProbed(job);
        return;
    }
    if (status_.state != T_MODEMSTATUS::Working) {
        // A message's port failure made it lost meanwhile.
        if (job.kind == T_MODEMJOB::Poll)
            emit pollFinished(-1);
        Publish();
        return;
    }
    if (!job.error.isEmpty() || job.timeoutsInARow >= kTimeoutsToLose) {
        ++status_.errors;
        Lose(job.error.isEmpty() ? kNoAnswer : kPortFailed);
        if (job.kind == T_MODEMJOB::Poll)
            emit pollFinished(-1);
        return;
    }
    if (!job.done)
        ++status_.errors; // one time-out (the next exchange decides), or a refused listing
    switch (job.kind) {
    case T_MODEMJOB::Poll:
        OnPolled(job);
        break;
    case T_MODEMJOB::Delete:
        if (pollAgain_ && job.done) {
            pollAgain_ = false;
            Start(&CModemWorker::Poll);
        } else {
            pollAgain_ = false;
            AfterPoll();
        }
        break;
    case T_MODEMJOB::Supervise:
        OnSupervised(job);
        break;
    case T_MODEMJOB::ResetRadio:
    case T_MODEMJOB::Probe:
        Publish();
        break;
    }
}

void CModemLink::OnPolled(const T_MODEMJOB& job)
{
    if (!job.done) {
        emit pollFinished(-1);
        // A modem that refused the listing (its SIM wants a PIN, say) is
        // asked why; one that did not answer is not: two listings in a row
        // without an answer lose it.
        if (job.refused)
            AfterPoll();
        else
            Publish();
        return;
    }
    if (job.messages.empty()) {
        emit pollFinished(1);
        AfterPoll();
        return;
    }
    for (const T_STOREDMESSAGE& message : job.messages)
        messages.push_back(message.record);
    status_.received += static_cast<int>(job.messages.size());
    // The handler journals them; only then do they leave the modem.
    deleteJournaled = true;
    emit pollFinished(0);
    if (stopped_)
        return;
    if (!deleteJournaled) {
        pollAgain_ = false;
        AfterPoll();
        return;
    }
    pollAgain_ = job.more;
    busy_ = true;
    CModemWorker* worker = worker_.get();
    const std::vector<T_STOREDMESSAGE> journaled = job.messages;
    QMetaObject::invokeMethod(worker, [worker, journaled] { worker->Delete(journaled); }, Qt::QueuedConnection);
}

void CModemLink::AfterPoll()
{
    const std::int64_t now = clock_.Now();
    if (!supervised_ || now - lastSupervision_ >= kSuperviseSeconds)
        Start(&CModemWorker::Supervise);
    else
        Publish();
}

void CModemLink::OnSupervised(const T_MODEMJOB& job)
{
    const std::int64_t now = clock_.Now();
    supervised_ = true;
    lastSupervision_ = now;
    if (job.done)
        status_.health = job.health;
    const CGsmModem::T_HEALTH& health = status_.health;
    const bool registered = health.registration == 1 || health.registration == 5;
    if (registered)
        unregisteredSince_ = -1;
    else if (health.registration >= 0 && unregisteredSince_ < 0)
        unregisteredSince_ = now;
    // Only a SIM known to be ready lets a reset help: one that wants its
    // PIN or is missing keeps any radio off the network, and a modem that
    // would not say (AT+CPIN? answered ERROR) may be waiting for a PIN too.
    const bool simAllows = health.sim == CGsmModem::T_HEALTH::SimReady;
    if (job.done && !registered && unregisteredSince_ >= 0 && now - unregisteredSince_ > kUnregisteredSeconds
        && simAllows && (lastRadioReset_ < 0 || now - lastRadioReset_ >= kRadioResetSeconds)) {
        lastRadioReset_ = now;
        Start(&CModemWorker::ResetRadio);
    }
    Publish();
}

void CModemLink::OnProbed(const T_MODEMJOB& job)
{
    const std::int64_t now = clock_.Now();
    const bool first = firstProbe_;
    firstProbe_ = false;
    if (job.done) {
        if (status_.state == T_MODEMSTATUS::Lost)
            ++status_.reconnections;
        status_.state = T_MODEMSTATUS::Working;
        status_.port = job.portName;
        status_.reason.clear();
        status_.lostSince = 0;
        status_.health = {};
        failedReopens_ = 0;
        supervised_ = false; // asked at the end of the first poll
        unregisteredSince_ = -1;
        Publish();
        if (first)
            emit probeFinished(true);
        return;
    }
    if (status_.state == T_MODEMSTATUS::Lost) {
        ++failedReopens_;
        const std::int64_t pause = kFirstPauseSeconds << std::min(failedReopens_, 4);
        nextTry_ = now + std::min(pause, kLongestPauseSeconds);
        if (!job.error.isEmpty())
            status_.reason = kPortFailed;
    } else {
        status_.state = T_MODEMSTATUS::Absent;
        nextTry_ = now + kProbeSeconds;
    }
    Publish();
    if (first)
        emit probeFinished(false);
}

void CModemLink::Lose(const QString& reason)
{
    const std::int64_t now = clock_.Now();
    if (status_.state != T_MODEMSTATUS::Lost) {
        status_.state = T_MODEMSTATUS::Lost;
        status_.lostSince = now;
    }
    status_.reason = reason;
    failedReopens_ = 0;
    pollAgain_ = false;
    nextTry_ = now + kFirstPauseSeconds;
    Publish();
}

void CModemLink::Publish()
{
    if (!stopped_)
        emit statusChanged(status_);
}

void CModemLink::SendSms(const QString& phone, const std::array<std::uint8_t, 6>& payload)
{
    if (!IsAvailable()) {
        // The outcome always arrives after the call has returned.
        QMetaObject::invokeMethod(this, [this] { emit smsFinished(Refused); }, Qt::QueuedConnection);
        return;
    }
    CModemWorker* worker = worker_.get();
    QMetaObject::invokeMethod(worker, [worker, phone, payload] { worker->SendSms(phone, payload); },
                              Qt::QueuedConnection);
}

bool CModemLink::SendTextSms(const QString& phone, const QString& text)
{
    if (!IsAvailable() || !CGsmModem::CanSendText(phone, text))
        return false;
    CModemWorker* worker = worker_.get();
    QMetaObject::invokeMethod(worker, [worker, phone, text] { worker->SendTextSms(phone, text); },
                              Qt::QueuedConnection);
    return true;
}

void CModemLink::Rearm()
{
    if (!stopped_)
        return;
    if (!thread_) { // the last one was left behind, wedged
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("modem"));
    }
    stopped_ = false;
    busy_ = false;
    status_ = T_MODEMSTATUS();
    firstProbe_ = true;
    pollAgain_ = false;
    nextTry_ = 0;
    failedReopens_ = 0;
    lastSupervision_ = 0;
    supervised_ = false;
    unregisteredSince_ = -1;
    lastRadioReset_ = -1;
    messages.clear();
}

void CModemLink::Stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    busy_ = false;
    status_.state = T_MODEMSTATUS::Stopped;
    if (!worker_)
        return;
    // Interrupted, the exchange under way ends at once and the ones queued
    // behind it do nothing; Finish then closes the port on its own thread.
    worker_->Interrupt();
    // Should the thread outlive the wait, it deletes itself and its worker
    // when it ends at last. Connected before the wait, so that an end just
    // after it is not missed; the thread object is the context, so nothing
    // is left queued once it is gone.
    QThread* thread = thread_.get();
    CModemWorker* worker = worker_.get();
    auto abandoned = std::make_shared<bool>(false);
    connect(thread, &QThread::finished, thread, [abandoned, thread, worker] {
        if (!*abandoned)
            return;
        delete worker;
        thread->deleteLater();
        --g_threadsLeftBehind;
    });
    QMetaObject::invokeMethod(worker, &CModemWorker::Finish, Qt::QueuedConnection);
    if (thread->wait(QDeadlineTimer(kStopWaitMs))) {
        worker_.reset();
        return;
    }
    // Wedged in a system call that no signal ends: the stop of the server
    // does not wait for it, and nothing it says is heard any more.
    disconnect(worker, nullptr, this, nullptr);
    *abandoned = true;
    ++g_threadsLeftBehind;
    static_cast<void>(worker_.release());
    static_cast<void>(thread_.release());
}

void CModemLink::OnSendFinished(bool sent, const QString& error)
{
    if (stopped_)
        return;
    if (!error.isEmpty()) {
        ++status_.errors;
        if (status_.state == T_MODEMSTATUS::Working)
            Lose(kPortFailed);
        emit portError(error);
        emit smsFinished(PortError);
        return;
    }
    if (sent)
        ++status_.sent;
    emit smsFinished(sent ? Sent : Refused);
    Publish();
}

void CModemLink::OnTextSendFinished(bool sent, const QString& error)
{
    if (stopped_)
        return;
    if (!error.isEmpty()) {
        ++status_.errors;
        if (status_.state == T_MODEMSTATUS::Working)
            Lose(kPortFailed);
        emit portError(error);
        emit textSmsFinished(PortError);
        return;
    }
    if (sent)
        ++status_.sent;
    emit textSmsFinished(sent ? Sent : Refused);
    Publish();
}
