/*
 * Turns each valid report into at most one recorded event and spreads it out. AcceptReport
 * registers an unknown serial and stores the frame as the point's last report, then ProcessReport
 * derives the code and RecordEvent decides whether it is a repeat, sounds and alerts, appends to
 * today's events, writes the day file (at once, or on the last ReleaseJournal), hands alarms to
 * the recorder and updates the point and event lists. SuperviseGprs feeds system events through
 * the same RecordEvent, and RefreshLists rebuilds both lists from the register and journals.
 */
#include "server/link/event_pipeline.h"

#include "common/clock.h"
#include "server/link/alarm_recorder.h"
#include "server/link/alert_presenter.h"
#include "server/link/sound_player.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/report_frame.h"
#include "server/storage/day_journal.h"
#include "server/lists/event_list_model.h"
#include "server/lists/point_list_model.h"

#include <algorithm>

namespace {

// Compared with whole minutes, so silence of 359 seconds counts as 5 and is not yet a loss, 360
// seconds is.
constexpr std::int64_t kGprsSilenceMinutes = 6;

const QString kServiceName = QStringLiteral("Сервис");
const QString kAlarmSound = QStringLiteral("alarm.wav");
const QString kPowerSound = QStringLiteral("event.mp3");

// Sensor bit and event code, lowest precedence first: the last bit set wins.
struct Precedence
{
    std::uint16_t bit;
    std::uint8_t code;
};
// Walked in order with each set bit overwriting the code: flags holding RF_LIGHT and RF_SHOCK give
// EV_SHOCK.
constexpr Precedence kPrecedence[] = {
    {RF_LIGHT, EV_LIGHT},
    {RF_POWER_LOST, EV_POWER_LOST},
    {RF_TILT_X, EV_TILT_X},
    {RF_TILT_Y, EV_TILT_Y},
    {RF_TILT_Z, EV_TILT_Z},
    {RF_TEMPERATURE_1, EV_TEMPERATURE_1},
    {RF_TEMPERATURE_2, EV_TEMPERATURE_2},
    {RF_SHOCK, EV_SHOCK},
    {RF_CABINET_OPEN, EV_CABINET_OPEN},
    {RF_SAFE_OPEN, EV_SAFE_OPEN},
};

// Whole minutes between two moments, rounded towards zero.
std::int64_t MinutesBetween(std::int64_t from, std::int64_t to) { return (to - from) / 60; }

} // namespace

const QString CEventPipeline::kAlertCaption = QStringLiteral(" \"ТРЕВОГА\"!!!");

CEventPipeline::CEventPipeline(CPointBase& base, CDayJournal& journal, Lists lists, CSoundPlayer& sound,
                               CAlertPresenter& alert, CAlarmRecorder& alarms)
    : base_(base), journal_(journal), lists_(lists), sound_(sound), alert_(alert), alarms_(alarms)
{
}

// A nonzero key byte overrides every sensor bit; no bit and a zero key byte leave EV_NONE.
std::uint8_t CEventPipeline::DeriveCode(const std::uint8_t* frame)
{
    const std::uint16_t flags = CReportFrame::WordOf(frame, CReportFrame::kFlagsOffset);
    std::uint8_t code = EV_NONE;
    for (const auto& p : kPrecedence)
        if (flags & p.bit)
            code = p.code;
    if (frame[CReportFrame::kKeyOffset] != 0)
        code = EV_KEY_OPEN;
    return code;
}

void CEventPipeline::AcceptReport(std::span<const std::uint8_t, CReportFrame::kSize> frame, std::uint8_t source)
{
    if (closed_)
        return;
    const std::uint32_t serial = FrameSerial(frame.data());
    int i = base_.FindPoint(serial);
    bool isNew = false;
    // The new point is appended, so its index is the last one; onPointAdded runs before its report
    // is stored.
    if (i < 0) {
        base_.AddPoint(serial);
        i = base_.count() - 1;
        isNew = true;
        if (onPointAdded)
            onPointAdded();
    }
    T_PKTINFO info;
    std::copy(frame.begin(), frame.end(), info.report.begin());
    info.received = base_.Clock().Now();
    info.source = source;
    base_.SetLastReport(i, info);
    ProcessReport(serial, source, isNew);
}

void CEventPipeline::ProcessReport(std::uint32_t serial, std::uint8_t source, bool isNew)
{
    const int row = lists_.points.FindRow(serial);
    if (row >= 0)
        lists_.points.SetIcon(row, ICON_REPORT);
    const int j = base_.FindPoint(serial);
    if (j < 0)
        return;
    // A new point gets EV_NEW_POINT first, then the event of its first report.
    if (isNew)
        RecordEvent(serial, source, EV_NEW_POINT);
    const std::uint8_t code = DeriveCode(base_.lastReports()[static_cast<std::size_t>(j)].report.data());
    RecordEvent(serial, source, code);
}

void CEventPipeline::RecordEvent(std::uint32_t serial, std::uint8_t source, std::uint8_t code)
{
    if (closed_)
        return;
    T_EVENT event;
    event.code = code;
    event.source = source;
    event.time = base_.Clock().Now();
    event.serial = serial;

    std::uint8_t last = 0;
    bool differs = true;
    // SMS events are never compared with the point's latest event; from other sources an event
    // equal to the latest only refreshes the point's row and is not recorded.
    if (source != SRC_SMS) {
        if (const T_EVENT* previous = base_.LatestEvent(serial)) {
            last = previous->code;
            differs = last != code;
        }
    }
    if (!differs) {
        UpdatePointRow(event);
        return;
    }

    // A report without sensor bits or key: over GPRS it becomes restored after a GPRS loss,
    // nothing new after found or restored, armed after a key opening, else found; over SMS it is
    // armed.
    if (event.code == EV_NONE) {
        if (source == SRC_GPRS) {
            if (last == EV_GPRS_LOST) {
                event.code = EV_GPRS_RESTORED;
            } else if (last == EV_POINT_FOUND || last == EV_GPRS_RESTORED) {
                UpdatePointRow(event);
                return;
            } else {
                event.code = last == EV_KEY_OPEN ? EV_ARMED : EV_POINT_FOUND;
            }
        } else if (source == SRC_SMS) {
            event.code = EV_ARMED;
        }
    } else if (source != SRC_SYSTEM && IsSounding(event.code)) {
        sound_.Play(event.code == EV_POWER_LOST ? kPowerSound : kAlarmSound);
        ShowAlert(event);
    }

    base_.AppendToday(event);
    if (onEventRecorded)
        onEventRecorded(event);
    if (source != SRC_SYSTEM)
        AddAlarmRow(event);
    // The day file first, then the alarms' rows: the day file is the truth
    // the store is reconciled with at the next start.
    if (journalHolds_ == 0) {
        // Only with no hold is each event written on its own; under a hold ReleaseJournal writes
        // them together.
        journal_.Append();
        alarms_.CommitAlarms();
    }
    AddEventRow(event);
    UpdatePointRow(event);
}

void CEventPipeline::ReleaseJournal()
{
    // A release without a hold does nothing; only the release that brings the count to zero
    // writes.
    if (journalHolds_ > 0 && --journalHolds_ == 0) {
        journal_.Append();
        alarms_.CommitAlarms();
    }
}

void CEventPipeline::UpdatePointRow(const T_EVENT& event)
{
    // Of system events only the GPRS loss reaches the point list, so supervision shows there.
    if (event.code == EV_NONE || (event.source == SRC_SYSTEM && event.code != EV_GPRS_LOST))
        return;
    base_.ForEachIndex(event.serial, [&](int index) {
        int row = lists_.points.FindRow(event.serial);
        if (row < 0) {
            // Serial 0 never gets a new row of its own.
            if (event.serial == 0)
                return;
            row = lists_.points.InsertTop(base_.DisplayName(index), event.serial);
        }
        lists_.points.SetEvent(row, event.code);
    });
}

void CEventPipeline::AddEventRow(const T_EVENT& event)
{
    // Serial 0 events are listed under the service name; others once per register index
    // ForEachIndex yields for the serial.
    if (event.serial == 0) {
        lists_.events.InsertTop(kServiceName, event);
        return;
    }
    base_.ForEachIndex(event.serial,
                       [&](int index) { lists_.events.InsertTop(base_.names()[static_cast<std::size_t>(index)], event); });
}

void CEventPipeline::AddAlarmRow(const T_EVENT& event)
{
    // Only alarm codes of serials present in the register reach the recorder.
    if (IsAlarm(event.code) && base_.FindPoint(event.serial) >= 0)
        alarms_.AlarmRecorded(event);
}

void CEventPipeline::ShowAlert(const T_EVENT& event)
{
    // One alert window at a time: alarms arriving while it is open still sound but show nothing.
    if (alertOpen_ || !IsAlarm(event.code))
        return;
    const QString text = base_.DisplayName(base_.FindLastPoint(event.serial)) + QStringLiteral("\r\n")
        + EventText(event.code).text;
    alertOpen_ = true;
    alert_.Show(alertPosition_, kAlertCaption, text);
}

void CEventPipeline::AlertClosed(const QPoint& lastPosition)
{
    // The next alert opens where this one was closed; before any, the position is (-1, -1).
    alertPosition_ = lastPosition;
    alertOpen_ = false;
}

void CEventPipeline::SuperviseGprs(std::int64_t now)
{
    // Recording never changes the register, so walking it by index is safe.
    for (int i = 0; i < base_.count(); ++i) {
        const T_PKTINFO& info = base_.lastReports()[static_cast<std::size_t>(i)];
        // Received at 1000 and checked at 1360 gives 6 minutes, a loss; later ticks find
        // EV_GPRS_LOST as the latest event and only refresh the row.
        if (info.source == SRC_GPRS && MinutesBetween(info.received, now) >= kGprsSilenceMinutes)
            RecordEvent(base_.serials()[static_cast<std::size_t>(i)], SRC_SYSTEM, EV_GPRS_LOST);
    }
}

void CEventPipeline::RefreshLists()
{
    lists_.events.BeginRebuild();
    lists_.points.BeginRebuild();
    lists_.events.Reserve(base_.yesterdayEvents().size() + base_.todayEvents().size());

    // Each event is inserted at the top, yesterday before today, so the newest ends first.
    for (const auto* journal : {&base_.yesterdayEvents(), &base_.todayEvents()}) {
        for (const T_EVENT& event : *journal) {
            base_.ForEachIndex(event.serial, [&](int index) {
                lists_.events.InsertTop(base_.names()[static_cast<std::size_t>(index)], event);
            });
        }
    }

    for (int i = 0; i < base_.count(); ++i) {
        const std::uint32_t serial = base_.serials()[static_cast<std::size_t>(i)];
        // Points are inserted at the top in register order, so the last registered is shown first;
        // a point without events is marked silent.
        const int row = lists_.points.InsertTop(base_.DisplayName(i), serial);
        if (const T_EVENT* latest = base_.LatestEvent(serial))
            lists_.points.SetEvent(row, latest->code);
        else
            lists_.points.SetSilent(row);
    }

    lists_.points.EndRebuild();
    lists_.events.EndRebuild();
    alarms_.RefreshAlarmList();
}
