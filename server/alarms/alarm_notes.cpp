/*
 * Turns each alarm event of a journal into a note from the alarm store. The folder form reads only
 * the alarms raised within the time span of those events. The vector form then pairs events with
 * records by key, in order, and a record once used is not used again.
 */
#include "server/alarms/alarm_notes.h"

#include "common/format_time.h"
#include "server/store/alarm_store.h"
#include "server/model/event_codes.h"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

// An open alarm gives the fixed text. Otherwise the operator and acknowledgement time are given,
// followed by the comment only when it is non-empty.
QString AlarmNote(const T_ALARM& alarm)
{
    if (alarm.IsOpen())
        return QStringLiteral("не квитирована");
    QString note = QStringLiteral("квитировал %1 %2")
                       .arg(alarm.ackedBy, FormatTimeOrEmpty(*alarm.ackedAt, "%d.%m.%Y %H:%M"));
    if (!alarm.comment.isEmpty())
        note += QStringLiteral(": ") + alarm.comment;
    return note;
}

namespace {

// The span of the alarm events' times; false when there is none.
bool AlarmSpan(const std::vector<T_EVENT>& events, std::int64_t& from, std::int64_t& to)
{
    // The first qualifying event seeds both bounds, so from and to keep the caller's values when
    // no event qualifies; the filter is the same as the one in matching.
    bool any = false;
    for (const T_EVENT& event : events) {
        if (!IsAlarm(event.code) || event.source == SRC_SYSTEM)
            continue;
        // The record is packed: its time is copied out, never referred to.
        const std::int64_t time = event.time;
        from = any ? std::min(from, time) : time;
        to = any ? std::max(to, time) : time;
        any = true;
    }
    return any;
}

} // namespace

std::vector<QString> AlarmNotes(const QString& folder, const std::vector<T_EVENT>& events)
{
    std::int64_t from = 0;
    std::int64_t to = 0;
    // With no alarm event the store is not read, and every event gets an empty note.
    if (!AlarmSpan(events, from, to))
        return std::vector<QString>(events.size());
    // ReadRaisedBetween excludes its upper bound, hence to + 1: events at 100 and 160 read
    // raised_at in [100, 161).
    return AlarmNotes(events, CAlarmStore::ReadRaisedBetween(folder, from, to + 1));
}

std::vector<QString> AlarmNotes(const std::vector<T_EVENT>& events, std::vector<T_ALARM> raised)
{
    std::vector<QString> notes(events.size());
    using Key = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t, std::int64_t>;
    // Records with the same point, code, source and time queue up in the store's order (raised_at,
    // id), so the first such event gets the first record, the second the second.
    std::map<Key, std::deque<T_ALARM>> alarms;
    for (T_ALARM& alarm : raised)
        alarms[Key{alarm.serial, alarm.code, alarm.source, alarm.raisedAt}].push_back(std::move(alarm));
    // Keys are never erased, so the map is empty only when no alarms were given at all.
    for (std::size_t i = 0; i < events.size() && !alarms.empty(); ++i) {
        const T_EVENT& event = events[i];
        if (!IsAlarm(event.code) || event.source == SRC_SYSTEM)
            continue;
        const std::uint32_t serial = event.serial;
        const std::int64_t time = event.time;
        auto it = alarms.find(Key{serial, event.code, event.source, time});
        // An event whose key has no record left keeps its empty note, e.g. a second identical
        // event when the store holds one record.
        if (it == alarms.end() || it->second.empty())
            continue;
        notes[i] = AlarmNote(it->second.front());
        it->second.pop_front();
    }
    return notes;
}
