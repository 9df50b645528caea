#pragma once

#include <QString>

#include <functional>

// Sends the escalation SMS of an open alarm to the duty phone.
class CEscalationSender
{
public:
    virtual ~CEscalationSender() = default;
    // Whether a message can be sent now (a modem serves).
    virtual bool CanSend() const = 0;
    // `phone`: ten national digits; `text`: Russian, one message. `done`
    // is called once, with whether the message went out.
    virtual void SendText(const QString& phone, const QString& text, std::function<void(bool sent)> done) = 0;
};
