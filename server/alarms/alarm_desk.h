#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class CAlarmListModel;
class CAlarmSound;

// What the alarm panel works on: the alarm list, who the operator is, and
// what the operator does to the alarms. The receiver's own window and a
// station's console each give the panel theirs.
class CAlarmDesk
{
public:
    virtual ~CAlarmDesk() = default;

    virtual CAlarmListModel& alarms() = 0;
    virtual CAlarmSound& alarmSound() = 0;
    // The name acknowledgements are made under.
    virtual QString OperatorName() const = 0;
    // False once the desk has stopped: commands are then ignored.
    virtual bool TakesCommands() const = 0;
    // Acknowledges those of the alarms that are still open.
    virtual void AcknowledgeAlarms(const std::vector<std::int64_t>& ids, const QString& comment) = 0;
    // "Выключить звук": the sound stops until the mute ends or a new alarm comes.
    virtual void MuteAlarmSound() = 0;
    // The desk's clock, in seconds since 1970.
    virtual std::int64_t Now() const = 0;
};
