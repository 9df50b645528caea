#pragma once

#include "server/model/alarm_record.h"
#include "server/model/records.h"

#include <cstdint>
#include <vector>

class CPointBase;

// The day files are the truth for events; the register and the store are
// brought back in line with them at start-up (today's and yesterday's
// events, as CDayJournal loaded them):
//  - a point whose "new point" event is in the journals but which the
//    register lacks (the server died before its register was written) is
//    added back, so that its next report does not make it new again;
//  - an alarm event that the store has no row for (the server died between
//    the day-file write and the row, or the store lost its log file) gets
//    its row, open. Rows and events are matched on serial, code, source and
//    time, as many rows as events, so a replay never doubles one.
class CJournalReconciler
{
public:
    // Serial numbers to add back to the register, in the order their
    // "new point" events were recorded: those recorded at `since` or later
    // (the register file's last write; nothing earlier, since a point the
    // operator deleted must stay deleted) that the register lacks.
    static std::vector<std::uint32_t> LostPoints(const CPointBase& base, std::int64_t since);

    // The alarm events at `since` or later, of registered points, that the
    // rows `stored` (every row raised at `since` or later) do not account
    // for, oldest first.
    static std::vector<T_EVENT> UnstoredAlarms(const CPointBase& base, std::int64_t since,
                                               const std::vector<T_ALARM>& stored);

    // Whether the pipeline made an alarm of this event.
    static bool RaisesAlarm(const CPointBase& base, const T_EVENT& event);
};
