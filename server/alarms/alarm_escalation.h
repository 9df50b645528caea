#pragma once

#include <QString>

#include <cstdint>
#include <map>

class CAlarmBook;
class CEscalationSender;
struct T_ALARM;

// Escalation: an alarm left open for `delayMinutes` (0: never) is sent by
// SMS to the duty phone, and the moment is recorded with the alarm, once.
// The duty officer gets at most one message per `intervalMinutes`: when
// several alarms are due, one message gives their count and the oldest of
// them. A message that did not go out is tried again at the next interval.
// Alarms that were open before escalation was switched on count from the
// moment it was. One message is under way at a time. Driven by Tick with
// the server's clock.
class CAlarmEscalation
{
public:
    // One SMS in UCS2 holds 70 characters.
    static constexpr int kMaxText = 70;
    static constexpr int kDefaultIntervalMinutes = 5;

    CAlarmEscalation(CAlarmBook& book, CEscalationSender* sender);

    void SetSender(CEscalationSender* sender) { sender_ = sender; }
    // The settings, taking effect at `now`. Escalation is on with a delay
    // and a phone; when it goes from off to on, alarms open then count from
    // `now`. The first settings are those the server starts with: they
    // switch nothing on, alarms count from when they were raised.
    void Configure(int delayMinutes, int intervalMinutes, const QString& phone, std::int64_t now);
    bool Enabled() const { return delayMinutes_ > 0; }
    int intervalMinutes() const { return intervalMinutes_; }

    void Tick(std::int64_t now);

    // What keeps escalation from working, for the status line; empty when
    // nothing does (or it is off).
    QString Problem() const;

    // One alarm: "ТРЕВОГА <point>: <alarm> <dd.mm HH:MM>", the point's name
    // shortened so that the whole fits one message.
    static QString Text(const QString& point, std::uint8_t code, std::int64_t raisedAt);
    // Several: "ТРЕВОГИ без квитирования: <count>, первая: <point> — <alarm
    // in a word or two> <HH:MM>" (with the date when it was raised on
    // another day than `now`), shortened the same way.
    static QString SummaryText(int count, const QString& point, std::uint8_t code, std::int64_t raisedAt,
                               std::int64_t now);

private:
    bool Active() const { return delayMinutes_ > 0 && !phone_.isEmpty(); }

    CAlarmBook& book_;
    CEscalationSender* sender_;
    int delayMinutes_ = 0;
    int intervalMinutes_ = kDefaultIntervalMinutes;
    QString phone_;
    bool configured_ = false;
    std::int64_t switchedOnAt_ = 0;           // alarms count from here at the earliest
    bool pending_ = false;                    // a message is under way
    bool failed_ = false;                     // the last message did not go out
    std::map<QString, std::int64_t> nextTry_; // per duty phone: no message before this
};
