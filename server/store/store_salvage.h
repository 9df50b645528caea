#pragma once

#include "server/model/alarm_record.h"

#include <QString>

#include <cstdint>
#include <vector>

// Reads what can still be read out of a damaged store: the open alarms of
// any age and those raised at `recentSince` or later. The table is walked
// by row id, past the indexes (a damaged index page loses nothing); a
// damaged stretch of the table is stepped over, and the row ids it covers
// are counted as unreadable.
class CStoreSalvage
{
public:
    struct T_RESULT
    {
        bool opened = false;         // the file could be read at all
        std::vector<T_ALARM> rows;   // oldest id first
        std::int64_t unreadable = 0; // rows that could not be read
    };

    static T_RESULT Read(const QString& path, std::int64_t recentSince);
};
