#include "server/alarms/alarm_book.h"

#include "server/alarms/alarm_settings.h"
#include "server/lists/alarm_list_model.h"
#include "server/model/point_base.h"
#include "common/clock.h"

#include <QDateTime>

#include <algorithm>

CAlarmBook::CAlarmBook(const CPointBase& base, CAlarmListModel& list, QObject* parent)
    : QObject(parent),
      base_(base),
      list_(list),
      store_(base.baseFolder()),
      operator_(DefaultOperatorName()),
      workstation_(WorkstationName())
{
}

CAlarmBook::~CAlarmBook() = default;

std::int64_t CAlarmBook::StartOfYesterday(std::int64_t now)
{
    return QDateTime::fromSecsSinceEpoch(now).date().addDays(-1).startOfDay().toSecsSinceEpoch();
}

QString CAlarmBook::PointName(std::uint32_t serial) const
{
    const int index = base_.FindPoint(serial);
    return index < 0 ? QString() : base_.names()[static_cast<std::size_t>(index)];
}

void CAlarmBook::ReportStoreFailure()
{
    if (failureReported_)
        return;
    failureReported_ = true;
    storeProblem_ = QStringLiteral("Тревоги не сохраняются (%1), они ведутся в памяти").arg(store_.Error());
    emit storeFailed(storeProblem_);
}

void CAlarmBook::Start()
{
    const std::int64_t now = base_.Clock().Now();
    std::vector<T_ALARM> open;
    std::vector<T_ALARM> acked;
    if (!store_.Open(now) || !store_.LoadOpen(open) || !store_.LoadAcknowledgedSince(StartOfYesterday(now), acked)) {
        ReportStoreFailure();
        // Whatever was open in memory stays so.
        RefreshAlarmList();
        return;
    }
    if (!store_.AsidePath().isEmpty()) {
        storeProblem_ = QStringLiteral("Файл тревог был повреждён: он сохранён как %1, начат новый")
                            .arg(store_.AsidePath());
        emit storeFailed(storeProblem_);
    }
    std::stable_sort(acked.begin(), acked.end(),
                     [](const T_ALARM& a, const T_ALARM& b) { return *a.ackedAt < *b.ackedAt; });
    std::vector<CAlarmListModel::Row> openRows;
    std::vector<CAlarmListModel::Row> ackedRows;
    openRows.reserve(open.size());
    for (T_ALARM& alarm : open)
        openRows.push_back({alarm, PointName(alarm.serial)});
    for (T_ALARM& alarm : acked)
        ackedRows.push_back({alarm, PointName(alarm.serial)});
    list_.Reset(std::move(openRows), std::move(ackedRows));
    emit openCountChanged(OpenCount());
}

void CAlarmBook::Close()
{
    closed_ = true;
    store_.Close();
}

void CAlarmBook::AlarmRecorded(const T_EVENT& event)
{
    if (closed_)
        return;
    T_ALARM alarm;
    alarm.serial = event.serial;
    alarm.code = event.code;
    alarm.source = event.source;
    alarm.raisedAt = event.time;
    if (store_.Broken() || !store_.Insert(alarm)) {
        ReportStoreFailure();
        alarm.id = nextMemoryId_--;
    }
    list_.AddOpen({alarm, PointName(alarm.serial)});
    emit raised(alarm);
    emit openCountChanged(OpenCount());
}

void CAlarmBook::RefreshAlarmList()
{
    // Names may have changed and a day may have passed: open alarms stay
    // whatever their age, acknowledged ones only from yesterday on.
    const std::int64_t since = StartOfYesterday(base_.Clock().Now());
    std::vector<CAlarmListModel::Row> open = list_.OpenRows();
    std::vector<CAlarmListModel::Row> acked;
    for (const auto& row : list_.AcknowledgedRows())
        if (row.alarm.raisedAt >= since)
            acked.push_back(row);
    for (auto* rows : {&open, &acked})
        for (auto& row : *rows)
            row.name = PointName(row.alarm.serial);
    list_.Reset(std::move(open), std::move(acked));
}

int CAlarmBook::Acknowledge(const std::vector<std::int64_t>& ids, const QString& comment)
{
    if (closed_)
        return 0;
    std::vector<std::int64_t> open;
    std::vector<std::int64_t> stored;
    for (const std::int64_t id : ids) {
        if (list_.FindOpen(id) && std::find(open.begin(), open.end(), id) == open.end()) {
            open.push_back(id);
            if (id > 0)
                stored.push_back(id);
        }
    }
    if (open.empty())
        return 0;
    const std::int64_t now = base_.Clock().Now();
    const QString by = operator_.trimmed().isEmpty() ? DefaultOperatorName() : operator_.trimmed();
    const QString text = comment.trimmed();
    if (!stored.empty() && (store_.Broken() || !store_.Acknowledge(stored, now, by, workstation_, text)))
        ReportStoreFailure();
    for (const std::int64_t id : open) {
        T_ALARM alarm = *list_.FindOpen(id);
        alarm.ackedAt = now;
        alarm.ackedBy = by;
        alarm.ackedHost = workstation_;
        alarm.comment = text;
        list_.Acknowledge(alarm);
    }
    const int count = static_cast<int>(open.size());
    emit acknowledged(count);
    emit openCountChanged(OpenCount());
    return count;
}

int CAlarmBook::AcknowledgePoint(std::uint32_t serial, const QString& comment)
{
    std::vector<std::int64_t> ids;
    for (const auto& row : list_.OpenRows())
        if (row.alarm.serial == serial)
            ids.push_back(row.alarm.id);
    return Acknowledge(ids, comment);
}

void CAlarmBook::MarkEscalated(std::int64_t id, std::int64_t at)
{
    if (closed_)
        return;
    if (id > 0 && !store_.Broken() && !store_.MarkEscalated(id, at))
        ReportStoreFailure();
    list_.UpdateOpen(id, [at](T_ALARM& alarm) { alarm.escalatedAt = at; });
}

int CAlarmBook::OpenCount() const { return list_.OpenCount(); }

const T_ALARM* CAlarmBook::NewestOpen() const
{
    return list_.OpenRows().empty() ? nullptr : &list_.OpenRows().back().alarm;
}
