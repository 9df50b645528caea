#pragma once

#include "server/link/alarm_recorder.h"
#include "server/model/alarm_record.h"
#include "server/store/alarm_store.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

class CAlarmListModel;
class CPointBase;

// The server's alarms: every alarm event becomes an open alarm, kept in the
// store and in the alarm list, until an operator acknowledges it with
// their name, workstation and a comment. Open alarms of any age come back
// from the store at start-up, with the acknowledged ones of today and
// yesterday, and the alarm events of the day files that the store has no
// row for are added to it, open.
//
// The rows of new alarms are written together when the pass that recorded
// them has written its day file (CommitAlarms). An acknowledgement is
// written before the list shows it. A store that falls behind or cannot be
// opened is told once in the status line, and once more when it has caught
// up; nothing is dropped meanwhile.
class CAlarmBook final : public QObject, public CAlarmRecorder
{
    Q_OBJECT

public:
    // New alarms change the open count told by openCountChanged at most
    // this often (the window's title and alert follow it); the first after
    // a quiet spell is told at once, an acknowledgement always is.
    static constexpr int kCountIntervalMs = 250;

    CAlarmBook(const CPointBase& base, CAlarmListModel& list, QObject* parent = nullptr);
    ~CAlarmBook() override;

    // Opens the store in the base folder, fills the list from it and adds
    // the alarms of the day files that it lacks.
    void Start();
    // A last write of what is queued; nothing is recorded or written from
    // now on.
    void Close();

    void AlarmRecorded(const T_EVENT& event) override;
    void CommitAlarms() override;
    void RefreshAlarmList() override;

    // Acknowledges those of the listed alarms that are open, as the current
    // operator at this workstation; returns how many were.
    int Acknowledge(const std::vector<std::int64_t>& ids, const QString& comment);
    // Every open alarm of a point.
    int AcknowledgePoint(std::uint32_t serial, const QString& comment);
    // The duty phone was told about an open alarm.
    void MarkEscalated(std::int64_t id, std::int64_t at);

    void SetOperator(const QString& name) { operator_ = name; }
    const QString& operatorName() const { return operator_; }
    void SetWorkstation(const QString& name) { workstation_ = name; }
    const QString& workstation() const { return workstation_; }

    int OpenCount() const;
    // The newest open alarm, or nullptr.
    const T_ALARM* NewestOpen() const;
    // The name a point is shown by in the list and the alert.
    QString PointName(std::uint32_t serial) const;

    CAlarmStore& store() { return store_; }
    CAlarmListModel& list() { return list_; }
    // Why alarms are not all in the store yet, for the status line; empty
    // while all is well.
    QString storeProblem() const;
    // The last news of the store that is not a problem: it has caught up,
    // or a damaged one was set aside and what was carried over.
    const QString& storeNotice() const { return storeNotice_; }

    // Alarms raised at `since` or later are listed once acknowledged: the
    // start of yesterday's local date for a moment of today.
    static std::int64_t StartOfYesterday(std::int64_t now);

signals:
    void raised(const T_ALARM& alarm);
    void acknowledged(int count);
    void openCountChanged(int count);
    // The store fell behind, caught up, could not be opened or was opened
    // after all: storeProblem and storeNotice say how things stand.
    void storeStatusChanged();
    // Something the operator must read once: a damaged store set aside,
    // with what could be carried over from it.
    void storeWarning(const QString& text);

private:
    // Lists what the store holds beside the alarms listed already, and
    // gives the alarms of the day files that it lacks their rows.
    void LoadFromStore();
    void Reconcile(std::vector<T_ALARM>& open);
    void TellSetAside();
    void Renumber(const std::vector<std::pair<std::int64_t, std::int64_t>>& ids);
    // Tells the open count now, or at the end of the current interval.
    void AnnounceCount(bool now);

    const CPointBase& base_;
    CAlarmListModel& list_;
    CAlarmStore store_;
    QString operator_;
    QString workstation_;
    QString storeNotice_;
    QTimer countTimer_;
    bool countPending_ = false;
    bool started_ = false;
    bool closed_ = false;
};
