/*
 * Runs each modem exchange on the worker's thread and reports it through jobFinished, sendFinished
 * or textSendFinished. Run turns whatever an exchange throws into text and closes the port;
 * Finished adds the port name and the time-out count to a job before sending it. journaled_ links
 * Delete to Poll: Delete remembers what the journal took, and a later Poll deletes those it finds
 * again unchanged and hands over the rest. Interrupt sets a flag that each entry point checks
 * first, and Finish, which destroys the modem, must come last.
 */
#include "server/core/modem_worker.h"

#include "server/modem/serial_exception.h"

#include <QThread>

#include <algorithm>
#include <exception>

namespace {

// Messages remembered as journaled and not deleted; a modem's store is smaller.
constexpr std::size_t kMaxJournaled = 1000;

} // namespace

CModemWorker::CModemWorker(const T_SERIALTIMEOUTS& timeouts, QThread* home)
    : modem_(std::make_unique<CGsmModem>(timeouts)), home_(home)
{
}

CModemWorker::~CModemWorker() = default;

void CModemWorker::Interrupt()
{
    // Set before the port is interrupted, so that any job starting after the cut exchange already
    // sees it and returns.
    interrupted_ = true;
    modem_->port().Interrupt();
}

template <typename Exchange>
QString CModemWorker::Run(Exchange exchange)
{
    QString error;
    try {
        exchange();
        // Only a throw reaches the close below; a finished exchange leaves the port open whatever
        // the modem answered.
        return {};
    } catch (const CSerialException& failure) {
        error = failure.Message();
    } catch (const std::exception& failure) {
        error = QString::fromLocal8Bit(failure.what());
    }
    // A device that went away is released, so that it can come back.
    modem_->ClosePort();
    return error;
}

void CModemWorker::Finished(T_MODEMJOB& job, const QString& error)
{
    job.error = error;
    job.portName = modem_->portName();
    job.timeoutsInARow = modem_->TimeoutsInARow();
    emit jobFinished(job);
}

void CModemWorker::Forget(unsigned index)
{
    // Every remembered entry at this index goes, not only the first.
    journaled_.erase(std::remove_if(journaled_.begin(), journaled_.end(),
                                    [index](const T_STOREDMESSAGE& m) { return m.index == index; }),
                     journaled_.end());
}

void CModemWorker::Probe(const QString& preferred)
{
    if (interrupted_)
        return;
    T_MODEMJOB job;
    job.kind = T_MODEMJOB::Probe;
    // Each probe starts from a released port, even one the previous job left open.
    modem_->ClosePort();
    const QString error = Run([&] { job.done = modem_->Probe(preferred); });
    Finished(job, error);
}

void CModemWorker::Poll()
{
    if (interrupted_)
        return;
    T_MODEMJOB job;
    job.kind = T_MODEMJOB::Poll;
    const QString error = Run([&] {
        // Nothing is asked: done stays false and the error empty.
        if (!modem_->port().IsOpen())
            return;
        std::vector<unsigned> indices;
        const CGsmModem::Answer listed = modem_->List(indices, &job.more);
        // A time-out leaves both refused and done false.
        job.refused = listed == CGsmModem::Answer::Error;
        if (listed != CGsmModem::Answer::Ok)
            return;
        for (unsigned index : indices) {
            T_STOREDMESSAGE message;
            const CGsmModem::Answer read = modem_->ReadMessage(index, &message);
            // The remaining indices are abandoned, but messages already read still go out with the
            // job.
            if (read == CGsmModem::Answer::TimedOut)
                return;
            if (read == CGsmModem::Answer::Error)
                continue; // nothing there now, or not a message this time
            const auto known = std::find_if(journaled_.begin(), journaled_.end(),
                                            [&](const T_STOREDMESSAGE& m) { return m.SameMessage(message); });
            // Matched by content rather than by index, since the modem reuses an index once its
            // message is gone.
            if (known == journaled_.end()) {
                Forget(index); // another message took the place
                job.messages.push_back(std::move(message));
            } else {
                // Journaled before: deleted now. One the modem would not
                // delete is tried again at the next poll.
                const CGsmModem::Answer deleted = modem_->Delete(index);
                if (deleted == CGsmModem::Answer::TimedOut)
                    return;
                if (deleted == CGsmModem::Answer::Ok) {
                    job.deleted.push_back(known->record);
                    journaled_.erase(known);
                }
            }
        }
        job.done = true;
    });
    Finished(job, error);
}

void CModemWorker::Delete(const std::vector<T_STOREDMESSAGE>& journaled)
{
    if (interrupted_)
        return;
    T_MODEMJOB job;
    job.kind = T_MODEMJOB::Delete;
    // Remembered before any delete is tried, so one the port fails on is still known to the next
    // poll. E.g. 990 remembered plus 20 new makes 1010, and the 10 oldest are dropped from the
    // front.
    journaled_.insert(journaled_.end(), journaled.begin(), journaled.end());
    if (journaled_.size() > kMaxJournaled)
        journaled_.erase(journaled_.begin(), journaled_.end() - kMaxJournaled);
    const QString error = Run([&] {
        for (const T_STOREDMESSAGE& message : journaled) {
            if (!modem_->port().IsOpen())
                return;
            // One the modem would not delete stays remembered: the next poll
            // finds it journaled, or finds its index empty.
            const CGsmModem::Answer deleted = modem_->Delete(message.index);
            if (deleted == CGsmModem::Answer::TimedOut)
                return;
            if (deleted != CGsmModem::Answer::Ok)
                continue;
            job.deleted.push_back(message.record);
            // Searched by content, as the same index may already hold another message.
            const auto it = std::find_if(journaled_.begin(), journaled_.end(),
                                         [&](const T_STOREDMESSAGE& m) { return m.SameMessage(message); });
            if (it != journaled_.end())
                journaled_.erase(it);
        }
        job.done = true;
    });
    Finished(job, error);
}

void CModemWorker::Supervise()
{
    if (interrupted_)
        return;
    T_MODEMJOB job;
    job.kind = T_MODEMJOB::Supervise;
    const QString error = Run([&] {
        // An Error answer still counts as done; only a time-out does not.
        if (modem_->port().IsOpen())
            job.done = modem_->Supervise(&job.health) != CGsmModem::Answer::TimedOut;
    });
    Finished(job, error);
}

void CModemWorker::ResetRadio()
{
    if (interrupted_)
        return;
    T_MODEMJOB job;
    job.kind = T_MODEMJOB::ResetRadio;
    const QString error = Run([&] {
        if (modem_->port().IsOpen())
            job.done = modem_->ResetRadio() != CGsmModem::Answer::TimedOut;
    });
    Finished(job, error);
}

void CModemWorker::SendSms(const QString& phone, const std::array<std::uint8_t, CGsmModem::kPayloadSize>& payload)
{
    if (interrupted_)
        return;
    bool sent = false;
    // If Run caught a throw, sent stays false and error carries its text.
    const QString error = Run([&] { sent = modem_->SendSms(phone, payload); });
    emit sendFinished(sent, error);
}

void CModemWorker::SendTextSms(const QString& phone, const QString& text)
{
    if (interrupted_)
        return;
    bool sent = false;
    const QString error = Run([&] { sent = modem_->SendTextSms(phone, text); });
    emit textSendFinished(sent, error);
}

void CModemWorker::Finish()
{
    // The modem is destroyed on the thread that used it, before the worker moves back home; quit
    // ends this thread's loop once Finish returns.
    modem_.reset();
    moveToThread(home_);
    QThread::currentThread()->quit();
}
