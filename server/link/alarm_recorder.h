#pragma once

#include "server/model/records.h"

// Keeps the alarms: the pipeline hands it every alarm event it records,
// tells it when the events recorded so far are in the day file (the alarms
// are then written to the store, all of one pass together), and asks it to
// rebuild the alarm list whenever the lists are rebuilt.
class CAlarmRecorder
{
public:
    virtual ~CAlarmRecorder() = default;
    virtual void AlarmRecorded(const T_EVENT& event) = 0;
    virtual void CommitAlarms() = 0;
    virtual void RefreshAlarmList() = 0;
};
