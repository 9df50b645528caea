/*
 * Sends the duty phone an SMS about open alarms that have waited longer than a delay. Configure
 * sets the delay, interval and phone. Tick, called again and again, collects the due,
 * not-yet-escalated alarms from the book's list and sends one text through the sender, a single
 * alarm or a summary of several. On success the sent alarms are marked escalated in the book.
 * pending_ and nextTry_ hold back further sends until the answer comes and the interval has
 * passed.
 */
#include "server/alarms/alarm_escalation.h"

#include "common/format_time.h"
#include "server/alarms/alarm_book.h"
#include "server/alarms/escalation_sender.h"
#include "server/lists/alarm_list_model.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"

#include <QDateTime>

#include <algorithm>
#include <vector>

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;

// The alarm in a word or two, for the summary of several.
QString ShortAlarmText(std::uint8_t code)
{
    switch (code) {
    case EV_TILT_X: return QStringLiteral("наклон X");
    case EV_TILT_Y: return QStringLiteral("наклон Y");
    case EV_TILT_Z: return QStringLiteral("наклон Z");
    case EV_TEMPERATURE_1: return QStringLiteral("температура 1");
    case EV_TEMPERATURE_2: return QStringLiteral("температура 2");
    case EV_CABINET_OPEN: return QStringLiteral("кабинет");
    case EV_SAFE_OPEN: return QStringLiteral("сейф");
    case EV_SHOCK: return QStringLiteral("удар");
    default: {
        const QString text = EventText(code).text;
        // Any other code uses its general text, or its number when that text is empty.
        return text.isEmpty() ? QStringLiteral("тревога %1").arg(code) : text;
    }
    }
}

// `head`, the point's name and `tail`, the name shortened with an ellipsis
// so that the whole fits one message.
QString Fitted(const QString& head, const QString& point, const QString& tail)
{
    // The name gets what head and tail leave of kMaxText. A longer name keeps room minus one
    // characters plus an ellipsis, and a room of 1 or less leaves only the ellipsis.
    const int room = CAlarmEscalation::kMaxText - static_cast<int>(head.size() + tail.size());
    QString name = point.simplified();
    if (name.size() > room)
        name = name.left(room > 1 ? room - 1 : 0) + QChar(0x2026);
    return head + name + tail;
}

} // namespace

CAlarmEscalation::CAlarmEscalation(CAlarmBook& book, CEscalationSender* sender) : book_(book), sender_(sender) {}

QString CAlarmEscalation::Text(const QString& point, std::uint8_t code, std::int64_t raisedAt)
{
    return Fitted(QStringLiteral("ТРЕВОГА "), point,
                  QStringLiteral(": ") + EventText(code).text + QLatin1Char(' ')
                      + FormatTimeOrEmpty(raisedAt, "%d.%m %H:%M"));
}

QString CAlarmEscalation::SummaryText(int count, const QString& point, std::uint8_t code, std::int64_t raisedAt,
                                      std::int64_t now)
{
    // Alarms raised on the local date of now show their time without the day.
    const bool today = QDateTime::fromSecsSinceEpoch(raisedAt).date() == QDateTime::fromSecsSinceEpoch(now).date();
    return Fitted(QStringLiteral("ТРЕВОГИ без квитирования: %1, первая: ").arg(count), point,
                  QStringLiteral(" — ") + ShortAlarmText(code) + QLatin1Char(' ')
                      + FormatTimeOrEmpty(raisedAt, today ? "%H:%M" : "%d.%m %H:%M"));
}

void CAlarmEscalation::Configure(int delayMinutes, int intervalMinutes, const QString& phone, std::int64_t now)
{
    const bool wasActive = Active();
    // Clamped: a negative delay becomes 0, and the interval is at least one minute.
    delayMinutes_ = std::max(0, delayMinutes);
    intervalMinutes_ = std::max(1, intervalMinutes);
    phone_ = phone;
    // Switching on after the first Configure records the moment, so alarms older than that wait a
    // full delay from then. The first Configure never sets it.
    if (configured_ && !wasActive && Active())
        switchedOnAt_ = now;
    configured_ = true;
}

QString CAlarmEscalation::Problem() const
{
    if (!Enabled())
        return {};
    if (phone_.isEmpty())
        return QStringLiteral("Эскалация тревог невозможна: не задан телефон дежурного");
    if (sender_ == nullptr || !sender_->CanSend())
        return QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема");
    if (failed_) {
        // The next try shown is the one for the current phone, if one was scheduled.
        const auto next = nextTry_.find(phone_);
        return next == nextTry_.end()
            ? QStringLiteral("SMS дежурному не отправлено")
            : QStringLiteral("SMS дежурному не отправлено, следующая попытка в %1")
                  .arg(FormatTimeOrEmpty(next->second, "%H:%M"));
    }
    return {};
}

void CAlarmEscalation::Tick(std::int64_t now)
{
    // Only one message is in flight at a time.
    if (!Active() || pending_ || sender_ == nullptr || !sender_->CanSend())
        return;
    if (const auto next = nextTry_.find(phone_); next != nextTry_.end() && now < next->second)
        return;
    const std::int64_t delay = static_cast<std::int64_t>(delayMinutes_) * kSecondsPerMinute;
    std::vector<std::int64_t> due;
    const CAlarmListModel::Row* oldest = nullptr;
    for (const auto& row : book_.list().OpenRows()) {
        const T_ALARM& alarm = row.alarm;
        // The delay counts from the later of raise and switch-on: with a 5-minute delay, an alarm
        // raised at 10:00 and a switch-on at 10:03 make it due from 10:08.
        if (alarm.escalatedAt || now - std::max(alarm.raisedAt, switchedOnAt_) < delay)
            continue;
        due.push_back(alarm.id);
        if (oldest == nullptr || alarm.raisedAt < oldest->alarm.raisedAt)
            oldest = &row;
    }
    if (due.empty())
        return;
    const T_ALARM& first = oldest->alarm;
    // An unnamed point falls back to its serial name.
    const QString point = oldest->name.isEmpty() ? CPointBase::SerialName(first.serial) : oldest->name;
    const QString text = due.size() == 1
        ? Text(point, first.code, first.raisedAt)
        : SummaryText(static_cast<int>(due.size()), point, first.code, first.raisedAt, now);
    // The interval counts from every attempt: a message that fails is tried
    // again at the next one, not at every tick.
    nextTry_[phone_] = now + static_cast<std::int64_t>(intervalMinutes_) * kSecondsPerMinute;
    pending_ = true;
    // Alarms are marked with the time the send began. failed_ follows each result, so Problem
    // reports only the latest attempt.
    sender_->SendText(phone_, text, [this, due = std::move(due), now](bool sent) {
        pending_ = false;
        failed_ = !sent;
        if (sent)
            for (const std::int64_t id : due)
                book_.MarkEscalated(id, now);
    });
}
