#pragma once

#include "server/store/store_target.h"

#include <QString>

#include <cstdint>
#include <functional>

// "Varkon --import": a desk's base folder into a station's PostgreSQL
// database. The register file goes to `point`, every day file
// ("<date>Day.base") to `event`, and "Alarms.sqlite" to `alarm`. Rows are
// matched on content (a point on its serial, an event on serial, code,
// source and time, an alarm on serial, code, source and raise time, as many
// rows as records), so a second run adds nothing, and an import into a
// database the service already writes doubles nothing.
class CStationImport
{
public:
    struct T_COUNT
    {
        std::int64_t read = 0;  // found in the folder
        std::int64_t added = 0; // written to the database
    };
    struct T_SUMMARY
    {
        T_COUNT points;
        T_COUNT events;
        T_COUNT alarms;
        int dayFiles = 0;
    };

    CStationImport(QString folder, T_STORE_TARGET target);

    // Runs the import, each step in a transaction of its own; `progress`
    // gets one line per step in Russian. False with the reason in error().
    bool Run(const std::function<void(const QString&)>& progress);

    const T_SUMMARY& summary() const { return summary_; }
    const QString& error() const { return error_; }
    // The closing line: what was read and what was added.
    QString SummaryText() const;

private:
    bool ImportPoints(const std::function<void(const QString&)>& progress);
    bool ImportDays(const std::function<void(const QString&)>& progress);
    bool ImportAlarms(const std::function<void(const QString&)>& progress);
    bool Fail(const QString& what);

    QString folder_;
    T_STORE_TARGET target_;
    QString connection_;
    T_SUMMARY summary_;
    QString error_;
};
