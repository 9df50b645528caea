#pragma once

#include "server/modem/gsm_modem.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QThread;

// The outcome of one piece of the modem worker's work.
struct T_MODEMJOB
{
    enum Kind { Probe, Poll, Delete, Supervise, ResetRadio };

    Kind kind = Probe;
    bool done = false;          // Probe: a modem answered; Poll: the listing was read; the others: no time-out
    QString portName;           // the port the modem answered on
    QString error;              // the port's failure text; empty when it did not fail
    int timeoutsInARow = 0;     // exchanges in a row that ended without a result
    bool refused = false;       // Poll: the modem answered the listing with an error
    bool more = false;          // Poll: the listing was cut, more messages wait
    std::vector<T_STOREDMESSAGE> messages; // Poll: read and not yet journaled, to be deleted once they are
    std::vector<T_SMS> deleted;   // Poll, Delete: messages the modem confirmed deleting
    CGsmModem::T_HEALTH health; // Supervise
};

Q_DECLARE_METATYPE(T_MODEMJOB)

// The GSM modem on a thread of its own: every exchange with it runs there,
// one at a time in the order asked, so that its waits (up to seconds) never
// hold up the user interface. A port failure ends the piece of work and
// closes the port; its text comes back with the result.
//
// A message leaves the modem only after it was journaled: Poll reads the
// messages and hands them over, Delete removes them once the journal has
// them. Messages journaled but not yet deleted (the port failed on the way)
// are remembered, and deleted without being handed over again when a later
// poll finds them at their index, unchanged.
class CModemWorker final : public QObject
{
    Q_OBJECT

public:
    // `home` is the thread the worker returns to when it finishes.
    CModemWorker(const T_SERIALTIMEOUTS& timeouts, QThread* home);
    ~CModemWorker() override;

    // From any thread: the exchange under way ends at once and the ones
    // still asked for do nothing.
    void Interrupt();

    // On the worker's thread.
    // Closes the port, then looks for the modem, `preferred` port first.
    void Probe(const QString& preferred);
    void Poll();
    void Delete(const std::vector<T_STOREDMESSAGE>& journaled);
    void Supervise();
    void ResetRadio();
    void SendSms(const QString& phone, const std::array<std::uint8_t, CGsmModem::kPayloadSize>& payload);
    void SendTextSms(const QString& phone, const QString& text);
    // Closes the modem's port, gives the worker back to its home thread and
    // ends the worker's thread.
    void Finish();

signals:
    void jobFinished(const T_MODEMJOB& job);
    // `error` is the port's failure text, empty when there was none.
    void sendFinished(bool sent, const QString& error);
    void textSendFinished(bool sent, const QString& error);

private:
    // Runs one exchange; the text of what it threw, empty when nothing. A
    // port that failed is closed.
    template <typename Exchange>
    QString Run(Exchange exchange);
    void Finished(T_MODEMJOB& job, const QString& error);
    void Forget(unsigned index);

    std::unique_ptr<CGsmModem> modem_;
    QThread* home_;
    std::atomic<bool> interrupted_{false};
    std::vector<T_STOREDMESSAGE> journaled_;
};
