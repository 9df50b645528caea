#pragma once

#include "server/alarms/escalation_sender.h"
#include "server/core/sms_sender.h"

#include <QObject>

#include <functional>

// Escalation SMS through the server's GSM modem: the Russian text goes out
// as one UCS2 message, and the modem's verdict comes back to the caller.
class CSmsEscalationSender final : public QObject, public CEscalationSender
{
    Q_OBJECT

public:
    explicit CSmsEscalationSender(CSmsSender& sms, QObject* parent = nullptr);

    bool CanSend() const override { return sms_.IsAvailable(); }
    void SendText(const QString& phone, const QString& text, std::function<void(bool sent)> done) override;

private:
    CSmsSender& sms_;
    std::function<void(bool)> pending_;
};
