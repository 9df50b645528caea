#pragma once

#include "server/model/records.h"

// Keeps the alarms: the pipeline hands it every alarm event it records
// (after the event is in the day journal) and asks it to rebuild the alarm
// list whenever the lists are rebuilt.
class CAlarmRecorder
{
public:
    virtual ~CAlarmRecorder() = default;
    virtual void AlarmRecorded(const T_EVENT& event) = 0;
    virtual void RefreshAlarmList() = 0;
};
