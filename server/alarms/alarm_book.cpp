/*
 * Keeps the server's alarms in step between CAlarmStore and CAlarmListModel. Start opens the
 * store, and LoadFromStore merges the store's rows, plus the day-file alarms it lacks, with what
 * is already listed. AlarmRecorded, Acknowledge and MarkEscalated write to the store and then to
 * the list. The store's signals update the notice, status and row ids. Once Close has run, every
 * entry point that writes returns early.
 */
#include "server/alarms/alarm_book.h"

#include "server/alarms/alarm_settings.h"
#include "server/lists/alarm_list_model.h"
#include "server/model/point_base.h"
#include "server/store/journal_reconciler.h"
#include "common/clock.h"

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace {

// Built once from the store's retry period in whole seconds, the milliseconds cut down by integer
// division.
const QString kRetryText = QStringLiteral("новая попытка каждые %1 с").arg(CAlarmStore::kRetryMs / 1000);

} // namespace

CAlarmBook::CAlarmBook(const CPointBase& base, CAlarmListModel& list, QObject* parent)
    : QObject(parent),
      base_(base),
      list_(list),
      store_(base.baseFolder(), base.Clock()),
      operator_(DefaultOperatorName()),
      workstation_(WorkstationName())
{
    // Falling behind only emits, because storeProblem builds that text itself; catching up also
    // leaves a notice for storeNotice.
    connect(&store_, &CAlarmStore::behindChanged, this, [this](bool behind) {
        if (!behind)
            storeNotice_ = QStringLiteral("Хранилище тревог снова записывается: все тревоги и квитирования сохранены.");
        emit storeStatusChanged();
    });
    // The list takes the id pairs the store reports, so its rows carry the ids the store gave
    // them.
    connect(&store_, &CAlarmStore::idsAssigned, this, &CAlarmBook::Renumber);
    countTimer_.setSingleShot(true);
    countTimer_.setInterval(kCountIntervalMs);
    // The single-shot timer is a window: if it expires with a count held back, the count is told
    // and a new window starts; otherwise it stops, and the next alarm is told at once.
    connect(&countTimer_, &QTimer::timeout, this, [this] {
        if (!countPending_)
            return;
        countPending_ = false;
        emit openCountChanged(OpenCount());
        countTimer_.start();
    });
    // A store opened after a failed start has its rows merged into the list. TellSetAside runs
    // after the caught-up notice, so a set-aside file's notice replaces it. After Close the
    // reopening is ignored.
    connect(&store_, &CAlarmStore::reopened, this, [this] {
        if (closed_)
            return;
        LoadFromStore();
        storeNotice_ = QStringLiteral("Хранилище тревог %1 снова записывается: все тревоги и квитирования сохранены.")
                           .arg(store_.Path());
        TellSetAside();
        emit storeStatusChanged();
    });
}

CAlarmBook::~CAlarmBook() = default;

std::int64_t CAlarmBook::StartOfYesterday(std::int64_t now)
{
    // Uses the local date, one day back, at local midnight: any moment of a Tuesday gives Monday
    // 00:00 local time.
    return QDateTime::fromSecsSinceEpoch(now).date().addDays(-1).startOfDay().toSecsSinceEpoch();
}

QString CAlarmBook::PointName(std::uint32_t serial) const
{
    const int index = base_.FindPoint(serial);
    // An unknown serial gives an empty name.
    return index < 0 ? QString() : base_.names()[static_cast<std::size_t>(index)];
}

QString CAlarmBook::storeProblem() const
{
    // Before the start nothing was asked of the store, after the stop nothing is.
    if (!started_ || closed_)
        return {};
    // Closed and ReadOnly always give a problem; Writable gives one only while the store is
    // behind.
    switch (store_.state()) {
    case CAlarmStore::State::Closed:
        return QStringLiteral("Хранилище тревог недоступно (%1). Тревоги ведутся в памяти и в журнале дня; %2.")
            .arg(store_.Error(), kRetryText);
    case CAlarmStore::State::ReadOnly:
        return QStringLiteral("Хранилище тревог не записывается (%1). Его тревоги показаны; новые тревоги и "
                              "квитирования ждут записи (%2); %3.")
            .arg(store_.Error())
            .arg(store_.Queued())
            .arg(kRetryText);
    case CAlarmStore::State::Writable:
        if (!store_.Behind())
            return {};
        return QStringLiteral("Хранилище тревог отстаёт (%1). Ждут записи: %2; %3.")
            .arg(store_.Error())
            .arg(store_.Queued())
            .arg(kRetryText);
    }
    // Reached only for a state outside the three cases.
    return {};
}

void CAlarmBook::TellSetAside()
{
    // An empty aside path means no damaged file was set aside. Otherwise the notice is kept in
    // storeNotice_ and the warning is emitted each time this runs: at Start and at every
    // reopening.
    if (store_.AsidePath().isEmpty())
        return;
    const CAlarmStore::T_SALVAGE& salvage = store_.salvage();
    storeNotice_ = QStringLiteral("Файл тревог %1 был повреждён: он сохранён как %2, начат новый. Из повреждённого "
                                  "файла перенесено тревог: %3, из них открытых: %4; не удалось прочитать записей: %5.")
                       .arg(store_.Path(), store_.AsidePath())
                       .arg(salvage.recovered)
                       .arg(salvage.recoveredOpen)
                       .arg(salvage.unreadable);
    emit storeWarning(storeNotice_);
}

void CAlarmBook::Start()
{
    // started_ is set before the store opens, so storeProblem reports from here on.
    started_ = true;
    store_.Open(base_.Clock().Now());
    LoadFromStore();
    TellSetAside();
    // storeStatusChanged is emitted only when there is a problem or a set-aside file to show.
    if (!storeProblem().isEmpty() || !store_.AsidePath().isEmpty())
        emit storeStatusChanged();
}

void CAlarmBook::Reconcile(std::vector<T_ALARM>& open)
{
    // Since the newest row: what the store lost, it lost last (a process
    // killed before its rows, a log file gone). An empty store takes every
    // alarm of the day files.
    const std::int64_t since = store_.NewestAtOpen().value_or(std::numeric_limits<std::int64_t>::min());
    std::vector<T_ALARM> stored;
    // If the store's raised rows cannot be read, nothing is added, since the missing ones could
    // not be told apart.
    if (!store_.LoadRaisedSince(since, stored))
        return;
    for (const T_EVENT& event : CJournalReconciler::UnstoredAlarms(base_, since, stored)) {
        T_ALARM alarm;
        alarm.serial = event.serial;
        alarm.code = event.code;
        alarm.source = event.source;
        alarm.raisedAt = event.time;
        store_.Insert(alarm);
        // Appended to open as well, so that LoadFromStore lists each alarm it adds.
        open.push_back(alarm);
    }
    // Written at once rather than at the next pass's commit.
    store_.CommitNow();
}

void CAlarmBook::LoadFromStore()
{
    const std::int64_t now = base_.Clock().Now();
    std::vector<T_ALARM> open;
    std::vector<T_ALARM> acked;
    // Any failed read leaves the listed alarms as they are, with names refreshed and old
    // acknowledged rows dropped.
    if (!store_.IsReadable() || !store_.LoadOpen(open) || !store_.LoadAcknowledgedSince(StartOfYesterday(now), acked)) {
        // Whatever is listed stays so.
        RefreshAlarmList();
        emit openCountChanged(OpenCount());
        return;
    }
    // Runs before the merge, so that day-file alarms added to the store join the open rows.
    Reconcile(open);
    // What is listed already (this run's alarms, an earlier read of a store
    // that could not be written) stands; the store adds what is not.
    std::unordered_set<std::int64_t> listed;
    // The order of insertion decides duplicates. Listed open rows come first, then listed
    // acknowledged, then stored open, then stored acknowledged, and the first row with an id wins.
    // So an id in both store vectors stays open.
    std::vector<T_ALARM> openAll;
    std::vector<T_ALARM> ackedAll;
    for (const auto& row : list_.OpenRows()) {
        listed.insert(row.alarm.id);
        openAll.push_back(row.alarm);
    }
    for (const auto& row : list_.AcknowledgedRows()) {
        listed.insert(row.alarm.id);
        ackedAll.push_back(row.alarm);
    }
    for (T_ALARM& alarm : open)
        if (listed.insert(alarm.id).second)
            openAll.push_back(std::move(alarm));
    for (T_ALARM& alarm : acked)
        if (listed.insert(alarm.id).second)
            ackedAll.push_back(std::move(alarm));
    // Sorted by raise time, with ties broken by id: two alarms of the same second with ids 7 and 5
    // list 5 first.
    std::stable_sort(openAll.begin(), openAll.end(), [](const T_ALARM& a, const T_ALARM& b) {
        return a.raisedAt != b.raisedAt ? a.raisedAt < b.raisedAt : a.id < b.id;
    });
    // Sorted by acknowledgement time, dereferenced on every row. Equal times keep the merge order,
    // so listed rows come first.
    std::stable_sort(ackedAll.begin(), ackedAll.end(),
                     [](const T_ALARM& a, const T_ALARM& b) { return *a.ackedAt < *b.ackedAt; });
    std::vector<CAlarmListModel::Row> openRows;
    std::vector<CAlarmListModel::Row> ackedRows;
    openRows.reserve(openAll.size());
    ackedRows.reserve(ackedAll.size());
    for (T_ALARM& alarm : openAll)
        openRows.push_back({alarm, PointName(alarm.serial), {}});
    for (T_ALARM& alarm : ackedAll)
        ackedRows.push_back({alarm, PointName(alarm.serial), {}});
    list_.Reset(std::move(openRows), std::move(ackedRows));
    // Told at once, outside the timer window.
    emit openCountChanged(OpenCount());
}

void CAlarmBook::Renumber(const std::vector<std::pair<std::int64_t, std::int64_t>>& ids)
{
    list_.Renumber(ids);
}

void CAlarmBook::Close()
{
    if (closed_)
        return;
    // Set before the last commit, so that no record or acknowledgement arrives after it.
    closed_ = true;
    store_.CommitNow();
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
    // Queued only; CommitAlarms writes it after the pass has written its day file.
    store_.Insert(alarm);
    list_.AddOpen({alarm, PointName(alarm.serial), {}});
    emit raised(alarm);
    // Goes through the window: alarms at 0, 100 and 200 ms tell the count at 0 ms and once more at
    // 250 ms.
    AnnounceCount(false);
}

void CAlarmBook::AnnounceCount(bool now)
{
    // Inside an active window the count is only marked pending, and the timer's timeout tells it.
    if (!now && countTimer_.isActive()) {
        countPending_ = true; // a storm: told with the next announcement
        return;
    }
    // Told immediately, and a fresh window is started.
    countPending_ = false;
    emit openCountChanged(OpenCount());
    countTimer_.start();
}

void CAlarmBook::CommitAlarms()
{
    if (!closed_)
        store_.Commit();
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
    // Keeps only ids open in the list, each once: [4, 4, 9] with 9 not open gives [4].
    for (const std::int64_t id : ids)
        if (list_.FindOpen(id) && std::find(open.begin(), open.end(), id) == open.end())
            open.push_back(id);
    if (open.empty())
        return 0;
    const std::int64_t now = base_.Clock().Now();
    // A blank operator name falls back to the default name.
    const QString by = operator_.trimmed().isEmpty() ? DefaultOperatorName() : operator_.trimmed();
    const QString text = comment.trimmed();
    // Written before the list shows it; a store that cannot take it keeps
    // it queued and says so.
    store_.Acknowledge(open, now, by, workstation_, text);
    // Committed at once, so the acknowledgement is written before the list shows it.
    store_.CommitNow();
    for (const std::int64_t id : open) {
        // A copy of the open row, filled in and handed to the list as acknowledged.
        T_ALARM alarm = *list_.FindOpen(id);
        alarm.ackedAt = now;
        alarm.ackedBy = by;
        alarm.ackedHost = workstation_;
        alarm.comment = text;
        list_.Acknowledge(alarm);
    }
    const int count = static_cast<int>(open.size());
    emit acknowledged(count);
    // An acknowledgement always tells the count at once.
    AnnounceCount(true);
    return count;
}

int CAlarmBook::AcknowledgePoint(std::uint32_t serial, const QString& comment)
{
    std::vector<std::int64_t> ids;
    // Acknowledge drops the ids when the book is closed and returns 0 when none are found.
    for (const auto& row : list_.OpenRows())
        if (row.alarm.serial == serial)
            ids.push_back(row.alarm.id);
    return Acknowledge(ids, comment);
}

void CAlarmBook::MarkEscalated(std::int64_t id, std::int64_t at)
{
    if (closed_)
        return;
    store_.MarkEscalated(id, at);
    // Uses Commit, as CommitAlarms does, rather than CommitNow.
    store_.Commit();
    list_.UpdateOpen(id, [at](T_ALARM& alarm) { alarm.escalatedAt = at; });
}

int CAlarmBook::OpenCount() const { return list_.OpenCount(); }

const T_ALARM* CAlarmBook::NewestOpen() const
{
    // Points into the list's last open row, so it is valid only until the list changes.
    return list_.OpenRows().empty() ? nullptr : &list_.OpenRows().back().alarm;
}
