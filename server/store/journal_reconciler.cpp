/*
 * Brings the day-file events in line with the register and the stored alarm rows. ForEachEvent
 * walks yesterday's events, then today's, skipping those before `since`. LostPoints keeps "new
 * point" serials the register lacks, and UnstoredAlarms returns the alarm events that no stored
 * row accounts for.
 */
#include "server/store/journal_reconciler.h"

#include "server/model/event_codes.h"
#include "server/model/point_base.h"

#include <map>
#include <set>
#include <tuple>

namespace {

using Key = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t, std::int64_t>;

// Yesterday's list is walked before today's, so callers see events in day order.
template <typename F> void ForEachEvent(const CPointBase& base, std::int64_t since, F&& f)
{
    for (const auto* day : {&base.yesterdayEvents(), &base.todayEvents()})
        for (const T_EVENT& event : *day)
            if (event.time >= since)
                f(event);
}

} // namespace

bool CJournalReconciler::RaisesAlarm(const CPointBase& base, const T_EVENT& event)
{
    return event.source != SRC_SYSTEM && IsAlarm(event.code) && base.FindPoint(event.serial) >= 0;
}

std::vector<std::uint32_t> CJournalReconciler::LostPoints(const CPointBase& base, std::int64_t since)
{
    std::vector<std::uint32_t> lost;
    // A serial whose "new point" event appears twice is still listed once.
    std::set<std::uint32_t> seen;
    ForEachEvent(base, since, [&](const T_EVENT& event) {
        if (event.code == EV_NEW_POINT && event.serial != 0 && base.FindPoint(event.serial) < 0
            && seen.insert(event.serial).second)
            lost.push_back(event.serial);
    });
    return lost;
}

std::vector<T_EVENT> CJournalReconciler::UnstoredAlarms(const CPointBase& base, std::int64_t since,
                                                        const std::vector<T_ALARM>& stored)
{
    // Counts the rows per key, so duplicates match one-for-one. For example, two rows and three
    // identical events leave one event missing.
    std::map<Key, int> rows;
    for (const T_ALARM& alarm : stored)
        if (alarm.raisedAt >= since)
            ++rows[Key{alarm.serial, alarm.code, alarm.source, alarm.raisedAt}];
    std::vector<T_EVENT> missing;
    ForEachEvent(base, since, [&](const T_EVENT& event) {
        if (!RaisesAlarm(base, event))
            return;
        // The record is packed: its fields are copied out, never bound by reference.
        const std::int64_t time = event.time;
        const auto it = rows.find(Key{static_cast<std::uint32_t>(event.serial), event.code, event.source, time});
        // Once a key's count reaches zero, further equal events are reported.
        if (it != rows.end() && it->second > 0)
            --it->second;
        else
            missing.push_back(event);
    });
    return missing;
}
