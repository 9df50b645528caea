#pragma once

#include <QString>

#include <cstdint>
#include <set>

class CAlarmBook;
class CEscalationSender;
struct T_ALARM;

// Escalation: an alarm left open for `delayMinutes` (0: never) is sent, once,
// by SMS to the duty phone, and the moment is recorded with the alarm. One
// message is under way at a time. Driven by Tick with the server's clock.
class CAlarmEscalation
{
public:
    // One SMS in UCS2 holds 70 characters.
    static constexpr int kMaxText = 70;

    CAlarmEscalation(CAlarmBook& book, CEscalationSender* sender);

    void SetSender(CEscalationSender* sender) { sender_ = sender; }
    void SetDelayMinutes(int minutes) { delayMinutes_ = minutes < 0 ? 0 : minutes; }
    void SetPhone(const QString& phone) { phone_ = phone; }
    bool Enabled() const { return delayMinutes_ > 0; }

    void Tick(std::int64_t now);

    // What keeps escalation from working, for the status line; empty when
    // nothing does (or it is off).
    QString Problem() const;

    // "ТРЕВОГА <point>: <alarm> <dd.mm HH:MM>", the point's name shortened
    // so that the whole fits one message.
    static QString Text(const QString& point, std::uint8_t code, std::int64_t raisedAt);

private:
    CAlarmBook& book_;
    CEscalationSender* sender_;
    int delayMinutes_ = 0;
    QString phone_;
    std::int64_t pending_ = 0;     // the alarm whose message is under way
    std::set<std::int64_t> failed_; // messages that did not go out: not tried again
};
