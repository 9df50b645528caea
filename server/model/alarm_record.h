#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// One alarm: an alarm event of a point (GPRS or SMS) from the moment it was
// recorded until an operator acknowledges it, and after that. Kept in the
// alarm store (table `alarm`) and in memory while it is open or was raised
// today or yesterday.
struct T_ALARM
{
    // Row id in the store; negative for an alarm the store could not take,
    // which lives in memory only.
    std::int64_t id = 0;
    std::uint32_t serial = 0;
    std::uint8_t code = 0;
    std::uint8_t source = 0;
    std::int64_t raisedAt = 0;               // the event's time
    std::optional<std::int64_t> ackedAt;     // empty while the alarm is open
    QString ackedBy;                         // operator
    QString ackedHost;                       // workstation
    QString comment;
    std::optional<std::int64_t> escalatedAt; // when the duty phone was told

    bool IsOpen() const { return !ackedAt.has_value(); }
};
