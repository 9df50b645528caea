#include "server/alarms/alarm_escalation.h"

#include "common/format_time.h"
#include "server/alarms/alarm_book.h"
#include "server/alarms/escalation_sender.h"
#include "server/lists/alarm_list_model.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"


CAlarmEscalation::CAlarmEscalation(CAlarmBook& book, CEscalationSender* sender) : book_(book), sender_(sender) {}

QString CAlarmEscalation::Text(const QString& point, std::uint8_t code, std::int64_t raisedAt)
{
    const QString head = QStringLiteral("ТРЕВОГА ");
    const QString tail = QStringLiteral(": ") + EventText(code).text + QLatin1Char(' ')
        + FormatTimeOrEmpty(raisedAt, "%d.%m %H:%M");
    const int room = kMaxText - static_cast<int>(head.size() + tail.size());
    QString name = point.simplified();
    if (name.size() > room)
        name = name.left(room > 1 ? room - 1 : 0) + QChar(0x2026); // an ellipsis marks the cut
    return head + name + tail;
}

QString CAlarmEscalation::Problem() const
{
    if (!Enabled())
        return {};
    if (phone_.isEmpty())
        return QStringLiteral("Эскалация тревог невозможна: не задан телефон дежурного");
    if (sender_ == nullptr || !sender_->CanSend())
        return QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема");
    if (!failed_.empty())
        return QStringLiteral("SMS дежурному не отправлено");
    return {};
}

void CAlarmEscalation::Tick(std::int64_t now)
{
    if (!Enabled() || pending_ != 0 || phone_.isEmpty() || sender_ == nullptr || !sender_->CanSend())
        return;
    const std::int64_t delay = static_cast<std::int64_t>(delayMinutes_) * 60;
    for (const auto& row : book_.list().OpenRows()) {
        const T_ALARM& alarm = row.alarm;
        if (alarm.escalatedAt || failed_.count(alarm.id) || now - alarm.raisedAt < delay)
            continue;
        const QString point = row.name.isEmpty() ? CPointBase::SerialName(alarm.serial) : row.name;
        const std::int64_t id = alarm.id;
        pending_ = id;
        sender_->SendText(phone_, Text(point, alarm.code, alarm.raisedAt), [this, id, now](bool sent) {
            pending_ = 0;
            if (sent)
                book_.MarkEscalated(id, now);
            else
                failed_.insert(id);
        });
        return;
    }
}
