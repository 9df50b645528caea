#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

// Sends an SMS through the server's GSM modem without blocking the caller:
// the modem's exchanges run elsewhere and the outcome comes back as
// smsFinished. The point information dialog sends the address SMS through it.
class CSmsSender : public QObject
{
    Q_OBJECT

public:
    enum Result {
        Sent,      // the message body went to the modem
        Refused,   // nothing sent: no modem, a number the modem cannot take, no prompt
        PortError, // the modem's port failed; the operator has been shown the system's text
    };
    Q_ENUM(Result)

    using QObject::QObject;

    // Whether a modem was found at start-up and can take a message.
    virtual bool IsAvailable() const = 0;
    // `phone` holds the ten national digits as the point register keeps them.
    virtual void SendSms(const QString& phone, const std::array<std::uint8_t, 6>& payload) = 0;
    // A text of up to 70 characters, Russian included, as one message (UCS2
    // in text mode) to `phone`: ten national digits, or "+" and the
    // international number. False, with nothing sent and no signal, when no
    // modem serves or the phone or text cannot be sent; otherwise
    // textSmsFinished follows. A sender without a modem of its own sends none.
    virtual bool SendTextSms(const QString& /*phone*/, const QString& /*text*/) { return false; }

signals:
    void smsFinished(CSmsSender::Result result);
    // The outcome of a SendTextSms that was accepted: Sent once the modem
    // took the message ("+CMGS"), Refused when it would not.
    void textSmsFinished(CSmsSender::Result result);
};
