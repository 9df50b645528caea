#pragma once

#include "server/alarms/alarm_store.h"
#include "server/link/alarm_recorder.h"
#include "server/model/alarm_record.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class CAlarmListModel;
class CPointBase;

// The server's alarms: every alarm event becomes an open alarm, kept in the
// alarm store and in the alarm list, until an operator acknowledges it with
// their name, workstation and a comment. Open alarms of any age come back
// from the store at start-up, with the acknowledged ones of today and
// yesterday. A store that cannot be opened or written is reported once;
// alarms then go on in memory.
//
// The acknowledgement reaches the store before the list shows it.
class CAlarmBook final : public QObject, public CAlarmRecorder
{
    Q_OBJECT

public:
    CAlarmBook(const CPointBase& base, CAlarmListModel& list, QObject* parent = nullptr);
    ~CAlarmBook() override;

    // Opens the store in the base folder and fills the list from it.
    void Start();
    // Nothing is recorded or written from now on.
    void Close();

    void AlarmRecorded(const T_EVENT& event) override;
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
    // Why the store is not kept, or that a damaged one was set aside; empty
    // while all is well.
    const QString& storeProblem() const { return storeProblem_; }

    // Alarms raised at `since` or later are listed once acknowledged: the
    // start of yesterday's local date for a moment of today.
    static std::int64_t StartOfYesterday(std::int64_t now);

signals:
    void raised(const T_ALARM& alarm);
    void acknowledged(int count);
    void openCountChanged(int count);
    // The store failed (once per run), or a damaged one was set aside: the
    // text for the status line.
    void storeFailed(const QString& text);

private:
    void ReportStoreFailure();

    const CPointBase& base_;
    CAlarmListModel& list_;
    CAlarmStore store_;
    QString operator_;
    QString workstation_;
    QString storeProblem_;
    std::int64_t nextMemoryId_ = -1;
    bool failureReported_ = false;
    bool closed_ = false;
};
