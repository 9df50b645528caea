#pragma once

#include "server/model/alarm_record.h"
#include "server/model/records.h"
#include "server/storage/register_file.h"
#include "server/store/store_target.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The journal of a station, read from its PostgreSQL database for the
// journal browser: the local dates that have events in `event`, and one
// day's events with the points' names and the alarms raised that day. Each
// query keeps to the index on `at`, a range per day; nothing is scanned row
// by row here. One connection serves every read and is opened again after
// a failure.
class CStationJournal
{
public:
    // The days looked at end with the newest event and go back at most
    // this far: a hundred years.
    static constexpr int kMaxDays = 36525;

    explicit CStationJournal(T_STORE_TARGET target);
    ~CStationJournal();
    CStationJournal(const CStationJournal&) = delete;
    CStationJournal& operator=(const CStationJournal&) = delete;

    // The local dates with at least one event, newest first. False with
    // the reason, in the operator's words, in error().
    bool Days(std::vector<QDate>& days);

    struct T_DAY
    {
        // Oldest first, in the order they were recorded.
        std::vector<T_EVENT> events;
        // The points of those events that `point` holds.
        RegisterContents points;
        // The alarms raised that day, oldest first.
        std::vector<T_ALARM> alarms;
    };
    // The events of a local date.
    bool ReadDay(const QDate& date, T_DAY& day);

    const QString& error() const { return error_; }

    // The first moment of a local date and of the next one, in seconds
    // since 1970.
    static std::int64_t StartOf(const QDate& date);

private:
    bool Read(const std::function<bool()>& read);
    bool TryDays(std::vector<QDate>& days);
    bool TryReadDay(const QDate& date, T_DAY& day);
    bool Connect();
    bool Fail(const QString& what, const QString& driverText);

    T_STORE_TARGET target_;
    QString connection_;
    QString error_;
};
