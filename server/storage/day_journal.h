#pragma once

#include "server/model/records.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CPointBase;

// The day journal files: one per local date, "<base>/<dd><Mon><yyyy>Day.base",
// holding u32 N and N records T_EVENT, oldest first.
//
// Today's file is kept up to date with every recorded event: Append writes
// the new records after those already in the file and then the count, so a
// process killed at any moment loses nothing it recorded, and no event costs
// a rewrite of the whole file. Whole-file writes (SaveToday, RollOver) go
// through CWholeFileWriter: a full disk leaves the old file as it was.
//
// When appending fails (a full disk, a read-only folder), the operator is
// told once; the next event after kAppendRetryS seconds tries again, and the
// operator is told once more when writing works again. When even the stop
// cannot write today's file, the events are kept in the user's data folder
// (unsavedFolder) and folded back into their day file at the next start.
//
// A day file is read record by record: records that cannot be events (an
// unknown code or source, a time outside years 1970..2999) are left out, the
// file is copied aside and the operator is told. A file of more than
// kMaxDayRecords records is not loaded at all (it would cost hundreds of
// megabytes and minutes): it is moved aside when it is today's, and the
// operator is told.
//
// Today's events are always written to the file of the date they were
// recorded under, even when the clock has passed midnight before the minute
// timer noticed the change of date.
class CDayJournal
{
public:
    static constexpr std::int64_t kAppendRetryS = 5;
    // Five times the busiest day the server is built for (200,000 events).
    static constexpr std::size_t kMaxDayRecords = 1000000;

    explicit CDayJournal(CPointBase& base);
    ~CDayJournal();
    CDayJournal(const CDayJournal&) = delete;
    CDayJournal& operator=(const CDayJournal&) = delete;

    // Folds events kept at an earlier stop back into their day files, then
    // reads today's and yesterday's (now − 86400 s) files into the base.
    void LoadJournals();
    // Brings today's file up to date with every event of todayEvents.
    void Append();
    // Writes today's events whole to their file. False when it could not.
    bool SaveToday();
    // The stop: SaveToday, and when that fails, today's events are kept in
    // unsavedFolder so that nothing is lost silently.
    void SaveAtStop();
    // The change of date: today's events become yesterday's and are written
    // whole to the file of the day that ended; today starts empty.
    void RollOver();

    QString TodayFile() const;
    // Where the events go that the stop could not write into the base folder.
    QString unsavedFolder;

    // Texts the operator must read: a journal that cannot be written, or
    // can be again; events kept aside or folded back; damaged day files.
    std::function<void(const QString& text)> onWarning;
    bool AppendBroken() const { return appendBroken_; }
    // Every event of todayEvents is in today's file.
    bool UpToDate() const;
    static QString DayFileName(const QString& folder, std::int64_t moment);
    static QString DefaultUnsavedFolder();

    // Whether a record can be an event at all.
    static bool IsEvent(const T_EVENT& event);

    struct T_DAY_READ
    {
        bool opened = false;          // false: the file could not be opened
        bool tooLarge = false;        // more than kMaxDayRecords records: nothing read
        std::size_t leftOut = 0;      // records that cannot be events
    };
    // Reads the whole records a day file holds that can be events, whatever
    // count the file declares, allocating nothing beyond kMaxDayRecords.
    static T_DAY_READ ReadDay(const QString& path, std::vector<T_EVENT>& events);
    // The same, true when the file could be opened and was not too large.
    static bool ReadDayFile(const QString& path, std::vector<T_EVENT>& events);
    static bool WriteDayFile(const QString& path, const std::vector<T_EVENT>& events, QString* error = nullptr);

private:
    void CloseToday();
    void AppendFailed(const QString& reason);
    // Today's file is up to date again: the operator hears it once after a failure.
    void Written();
    bool OpenToday();
    void StartDay(std::int64_t moment);
    bool WriteToday(QString& error);
    bool SaveEndedDay();
    bool KeepUnsaved(const QString& dayFile, const std::vector<T_EVENT>& events);
    void Warn(const QString& text) const;
    void FoldUnsaved();
    // Reads a day file for loading, telling the operator what was wrong with it.
    std::vector<T_EVENT> Load(const QString& path, bool today);

    CPointBase& base_;
    std::int64_t todayMoment_ = 0;  // a moment of the date todayEvents belongs to
    std::size_t recordsOnDisk_ = 0; // records of todayEvents already in today's file
    int fd_ = -1;                   // today's file, open for appending
    std::uint8_t* count_ = nullptr; // its record count, mapped
    bool appendBroken_ = false;
    std::int64_t appendFailedAt_ = 0;
    // Today's file holds records that are not those of todayEvents (left
    // out as damaged): it must be written whole before anything is appended.
    bool wholeWriteDue_ = false;
    // Today's file is too large to load and could not be moved aside.
    bool todayRefused_ = false;
    // The file of the day that ended, while its write at the change of date
    // has not succeeded (its events are yesterdayEvents).
    QString endedDay_;
};
