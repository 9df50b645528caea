/*
 * Passes escalation texts to the modem's text sender and answers the caller's callback once: at
 * once when the sender refuses, otherwise when textSmsFinished arrives.
 */
#include "server/core/sms_escalation_sender.h"

CSmsEscalationSender::CSmsEscalationSender(CSmsSender& sms, QObject* parent) : QObject(parent), sms_(sms)
{
    connect(&sms_, &CSmsSender::textSmsFinished, this, [this](CSmsSender::Result result) {
        if (!pending_)
            return;
        // Cleared before the call, so a callback that sends again keeps its new pending callback.
        auto done = std::move(pending_);
        pending_ = nullptr;
        done(result == CSmsSender::Sent);
    });
}

void CSmsEscalationSender::SendText(const QString& phone, const QString& text, std::function<void(bool)> done)
{
    if (!sms_.SendTextSms(phone, text)) {
        done(false); // nothing went to the modem
        return;
    }
    pending_ = std::move(done);
}
