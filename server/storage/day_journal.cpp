/*
 * Keeps the per-date event files in step with the base's in-memory lists of today's and
 * yesterday's events. LoadJournals folds back events kept at an earlier stop, reads both files and
 * resets the per-day state. After that, each Append writes only the records past recordsOnDisk_
 * with pwrite and then stores the new count through a mapping of the file's first four bytes.
 * Whole-file writes (WriteToday, RollOver, the stop) replace the file through CWholeFileWriter and
 * drop the open descriptor first. Failures are remembered in appendBroken_, wholeWriteDue_,
 * todayRefused_ and endedDay_, so that a later Append, RollOver or SaveAtStop retries them.
 */
#include "server/storage/day_journal.h"

#include "common/clock.h"
#include "common/format_time.h"
#include "server/model/point_base.h"
#include "server/model/event_codes.h"
#include "server/storage/file_aside.h"
#include "server/storage/whole_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Yesterday's file is named from the moment exactly this many seconds before now.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr qint64 kCountSize = 4; // u32 record count at the start of the file
// Records are stored as the raw bytes of T_EVENT, so the file layout follows the struct's size and
// padding.
constexpr qint64 kRecordSize = sizeof(T_EVENT);
// IsEvent rejects any time at or past this.
constexpr std::int64_t kLatestTime = 32503680000; // 3000-01-01 00:00 UTC
// Bounds the read buffer: a day of 10,000 records is read as 4096, 4096 and 1808.
constexpr std::size_t kReadChunk = 4096;          // records read at a time

// pwrite may write less than asked, so the loop advances pointer, size and offset until all is
// written; the file offset itself is not moved.
bool WriteAll(int fd, const void* data, std::size_t size, off_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        // An interrupted call wrote nothing and is simply repeated.
        if (written < 0 && errno == EINTR)
            continue;
        // A zero-byte write sets no errno, so ENOSPC is set to give the caller a reason to report.
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// `kept` folded into `existing`: the records after their common beginning
// are added at the end, so that neither a record of the file nor one kept
// is lost, and a record both hold is not doubled.
std::vector<T_EVENT> Merged(std::vector<T_EVENT> existing, const std::vector<T_EVENT>& kept)
{
    // Counts leading records that are equal byte for byte: existing {A,B,C} and kept {A,B,D} share
    // 2, giving {A,B,C,D}; existing {A} and kept {A,B} give {A,B}.
    std::size_t common = 0;
    while (common < existing.size() && common < kept.size()
           && std::memcmp(&existing[common], &kept[common], sizeof(T_EVENT)) == 0)
        ++common;
    existing.insert(existing.end(), kept.begin() + static_cast<std::ptrdiff_t>(common), kept.end());
    return existing;
}

} // namespace

// Until LoadJournals runs, today is the date of construction.
CDayJournal::CDayJournal(CPointBase& base)
    : unsavedFolder(DefaultUnsavedFolder()), base_(base), todayMoment_(base.Clock().Now())
{
}

// Only releases the descriptor and mapping; the records are already on disk or left to SaveAtStop.
CDayJournal::~CDayJournal() { CloseToday(); }

QString CDayJournal::DefaultUnsavedFolder()
{
    return CPointBase::DefaultBaseFolder() + QStringLiteral("/Несохранённые события");
}

void CDayJournal::Warn(const QString& text) const
{
    if (onWarning)
        onWarning(text);
}

// When FormatTime rejects the moment, the date part stays empty and the name is just "Day.base" in
// the folder.
QString CDayJournal::DayFileName(const QString& folder, std::int64_t moment)
{
    QString date;
    try {
        date = FormatTime(moment, "%d%b%Y");
    } catch (const std::invalid_argument&) {
    }
    return folder + QLatin1Char('/') + date + QStringLiteral("Day.base");
}

QString CDayJournal::TodayFile() const { return DayFileName(base_.baseFolder(), todayMoment_); }

// Accepts a source up to SRC_SMS, a code that is EV_NONE or has an event text, and a time in [0,
// kLatestTime).
bool CDayJournal::IsEvent(const T_EVENT& event)
{
    return event.source <= SRC_SMS && (event.code == EV_NONE || !EventText(event.code).text.isEmpty())
        && event.time >= 0 && event.time < kLatestTime;
}

CDayJournal::T_DAY_READ CDayJournal::ReadDay(const QString& path, std::vector<T_EVENT>& events)
{
    // A file that cannot be opened returns opened false and no events; one shorter than the count
    // field is opened and empty.
    T_DAY_READ result;
    events.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.opened = true;
    const qint64 size = file.size();
    if (size < kCountSize)
        return result;
    // The records the file holds decide, not the count it declares: a count
    // beyond the file is not believed, and records written after the count
    // was last updated are not lost.
    const auto records = static_cast<std::size_t>((size - kCountSize) / kRecordSize);
    // Checked before anything is reserved, so a huge file costs no memory.
    if (records > kMaxDayRecords) {
        result.tooLarge = true;
        return result;
    }
    events.reserve(records);
    file.seek(kCountSize);
    std::vector<T_EVENT> chunk(std::min(records, kReadChunk));
    for (std::size_t done = 0; done < records;) {
        const std::size_t wanted = std::min(records - done, kReadChunk);
        const qint64 got = file.read(reinterpret_cast<char*>(chunk.data()), static_cast<qint64>(wanted) * kRecordSize);
        // Only whole records are used; a short read ends the loop after keeping what it got.
        const std::size_t whole = got > 0 ? static_cast<std::size_t>(got / kRecordSize) : 0;
        for (std::size_t i = 0; i < whole; ++i) {
            if (IsEvent(chunk[i]))
                events.push_back(chunk[i]);
            else
                ++result.leftOut;
        }
        if (whole < wanted)
            break;
        done += whole;
    }
    return result;
}

bool CDayJournal::ReadDayFile(const QString& path, std::vector<T_EVENT>& events)
{
    const T_DAY_READ read = ReadDay(path, events);
    return read.opened && !read.tooLarge;
}

bool CDayJournal::WriteDayFile(const QString& path, const std::vector<T_EVENT>& events, QString* error)
{
    CWholeFileWriter writer(path);
    // The count is truncated to 32 bits, but ReadDay trusts the file size rather than this value.
    const auto count = static_cast<std::uint32_t>(events.size());
    writer.Write(reinterpret_cast<const char*>(&count), kCountSize);
    writer.Write(reinterpret_cast<const char*>(events.data()), static_cast<qint64>(events.size()) * kRecordSize);
    // Commit decides the result; the error text is filled in either way.
    const bool written = writer.Commit();
    if (error)
        *error = writer.Error();
    return written;
}

// Safe to call repeatedly; the next Append reopens and remaps.
void CDayJournal::CloseToday()
{
    if (count_ != nullptr)
        ::munmap(count_, kCountSize);
    count_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Per-day state is reset; appendBroken_ and its retry time carry across dates.
void CDayJournal::StartDay(std::int64_t moment)
{
    CloseToday();
    todayMoment_ = moment;
    recordsOnDisk_ = 0;
    wholeWriteDue_ = false;
    todayRefused_ = false;
}

std::vector<T_EVENT> CDayJournal::Load(const QString& path, bool today)
{
    std::vector<T_EVENT> events;
    const T_DAY_READ read = ReadDay(path, events);
    const std::int64_t now = base_.Clock().Now();
    if (read.tooLarge) {
        QString text = QStringLiteral("Журнал дня %1 слишком велик: в нём более %2 записей. Он не загружен.")
                           .arg(path)
                           .arg(kMaxDayRecords);
        if (today) {
            // Appending to it would make it larger still: today starts anew.
            const QString aside = KeepAside(path, QStringLiteral("large"), now, AsideMode::Move);
            text += aside.isEmpty() ? QStringLiteral("\nЖурнал дня не удалось перенести; новые события в него не пишутся.")
                                    : QStringLiteral("\nФайл перенесён: %1. Журнал дня начат заново.").arg(aside);
            // While it stays in place, nothing is written over it.
            todayRefused_ = aside.isEmpty();
            // Marking a whole write due sends every Append to WriteToday, which refuses and
            // reports through AppendFailed at most once per retry pause.
            wholeWriteDue_ = todayRefused_;
        }
        Warn(text);
        return {};
    }
    // A missing file is simply an empty day; an unreadable one is moved aside so that today can be
    // written anew.
    if (!read.opened) {
        if (today && QFile::exists(path))
            KeepAside(path, QStringLiteral("old"), now, AsideMode::Move); // unreadable: keep it, start anew
        return events;
    }
    if (read.leftOut > 0) {
        // A copy is preferred; only for today is the file moved when copying fails, since today's
        // file will be rewritten anyway.
        QString aside = KeepAside(path, QStringLiteral("damaged"), now, AsideMode::Copy);
        if (aside.isEmpty() && today)
            aside = KeepAside(path, QStringLiteral("damaged"), now, AsideMode::Move);
        // Today's file is written anew from the events alone before anything
        // is appended to it.
        if (today)
            wholeWriteDue_ = true;
        QString text = QStringLiteral("В журнале дня %1 есть записи, которые не могут быть событиями: %2. "
                                      "Загружены только события (%3).")
                           .arg(path)
                           .arg(read.leftOut)
                           .arg(events.size());
        text += aside.isEmpty() ? QStringLiteral("\nКопию файла сохранить не удалось.")
                                : QStringLiteral("\nКопия файла сохранена: %1").arg(aside);
        Warn(text);
    }
    return events;
}

void CDayJournal::LoadJournals()
{
    const std::int64_t now = base_.Clock().Now();
    StartDay(now);
    // The journals are read for this moment's date; the date the minute timer
    // compares against must be the same one.
    base_.today = CPointBase::DayOfMonth(now);
    FoldUnsaved();
    std::vector<T_EVENT> today = Load(TodayFile(), true);
    std::vector<T_EVENT> yesterday = Load(DayFileName(base_.baseFolder(), now - kSecondsPerDay), false);
    // Appending continues after the loaded records; when the file must be rewritten whole, none of
    // it counts as written.
    recordsOnDisk_ = wholeWriteDue_ ? 0 : today.size();
    base_.SetJournals(std::move(today), std::move(yesterday));
}

bool CDayJournal::OpenToday()
{
    if (fd_ >= 0)
        return true;
    const QByteArray path = QFile::encodeName(TodayFile());
    // Without O_TRUNC an existing file keeps its records; appending writes at explicit offsets.
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return false;
    // The count is updated through a shared mapping of the file's first
    // bytes: a store into the page cache, which outlives the process like a
    // write would, without a second system call per event.
    struct stat status {};
    const std::uint32_t none = 0;
    const auto fail = [this] {
        // close can overwrite errno, and Append reads errno for the message after a failed open.
        const int reason = errno; // for the operator, past the clean-up
        CloseToday();
        errno = reason;
        return false;
    };
    // A new or short file gets a zero count first, because touching a mapped page beyond the end
    // of the file faults.
    if (::fstat(fd_, &status) != 0 || (status.st_size < kCountSize && !WriteAll(fd_, &none, sizeof none, 0)))
        return fail();
    void* mapped = ::mmap(nullptr, kCountSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED)
        return fail();
    count_ = static_cast<std::uint8_t*>(mapped);
    return true;
}

// Each failure restarts the retry pause; only the first failure of a run warns.
void CDayJournal::AppendFailed(const QString& reason)
{
    CloseToday();
    appendFailedAt_ = base_.Clock().Now();
    if (appendBroken_)
        return;
    appendBroken_ = true;
    Warn(QStringLiteral("Журнал дня %1 не удаётся дописывать: %2.\n"
                        "События хранятся в памяти; запись повторяется при следующих событиях.")
             .arg(TodayFile(), reason));
}

void CDayJournal::Written()
{
    if (!appendBroken_)
        return;
    appendBroken_ = false;
    Warn(QStringLiteral("Журнал дня %1 снова записывается: все события дня сохранены.").arg(TodayFile()));
}

bool CDayJournal::WriteToday(QString& error)
{
    // Rewriting the file from memory would drop whatever the file holds beyond the events.
    const auto& events = base_.todayEvents();
    if (todayRefused_) {
        error = QStringLiteral("журнал дня слишком велик и не перенесён");
        return false;
    }
    if (events.size() < recordsOnDisk_) {
        error = QStringLiteral("в памяти событий меньше, чем в файле");
        return false; // never replace the file with fewer events than it holds
    }
    // The descriptor and mapping are dropped first, so the next Append reopens whatever file the
    // whole write left at the path.
    CloseToday();
    if (!WriteDayFile(TodayFile(), events, &error))
        return false;
    recordsOnDisk_ = events.size();
    wholeWriteDue_ = false;
    return true;
}

bool CDayJournal::UpToDate() const
{
    return !wholeWriteDue_ && !todayRefused_ && recordsOnDisk_ >= base_.todayEvents().size();
}

void CDayJournal::Append()
{
    const auto& events = base_.todayEvents();
    // Nothing new and no rewrite pending: no system call at all.
    if (recordsOnDisk_ >= events.size() && !wholeWriteDue_)
        return;
    const std::int64_t now = base_.Clock().Now();
    // Example: a failure at 100 skips tries at 103 and retries at 105; if the clock went back
    // before the failure time, the pause is skipped.
    if (appendBroken_ && now >= appendFailedAt_ && now - appendFailedAt_ < kAppendRetryS)
        return; // a short pause before the next try
    if (wholeWriteDue_) {
        QString error;
        if (!WriteToday(error))
            return AppendFailed(error);
        return Written();
    }
    if (!OpenToday())
        return AppendFailed(CWholeFileWriter::ReasonText(errno));
    // Example: 10 records on disk, 13 in memory: 3 records go at offset 4 + 10 × record size, then
    // the count becomes 13.
    const std::size_t fresh = events.size() - recordsOnDisk_;
    const auto count = static_cast<std::uint32_t>(events.size());
    if (!WriteAll(fd_, events.data() + recordsOnDisk_, fresh * sizeof(T_EVENT),
                  static_cast<off_t>(kCountSize + static_cast<qint64>(recordsOnDisk_) * kRecordSize)))
        return AppendFailed(CWholeFileWriter::ReasonText(errno));
    // The records are in the file before the count says so.
    std::memcpy(count_, &count, sizeof count);
    recordsOnDisk_ = events.size();
    Written();
}

bool CDayJournal::SaveEndedDay()
{
    if (endedDay_.isEmpty())
        return true;
    QString error;
    // Retried until it succeeds; the path is cleared only then.
    if (!WriteDayFile(endedDay_, base_.yesterdayEvents(), &error))
        return false;
    endedDay_.clear();
    return true;
}

bool CDayJournal::SaveToday()
{
    // Its result is not checked here; endedDay_ stays set for a later try.
    SaveEndedDay();
    QString error;
    if (!WriteToday(error)) {
        Warn(QStringLiteral("Журнал дня %1 не удалось записать: %2. Прежний файл оставлен как был.")
                 .arg(TodayFile(), error));
        return false;
    }
    Written();
    return true;
}

bool CDayJournal::KeepUnsaved(const QString& dayFile, const std::vector<T_EVENT>& events)
{
    QDir().mkpath(unsavedFolder);
    const QString kept = unsavedFolder + QLatin1Char('/') + QFileInfo(dayFile).fileName();
    std::vector<T_EVENT> earlier;
    // Merging with an earlier kept file of the same day means two failed stops in a row lose
    // neither set of events.
    ReadDayFile(kept, earlier); // kept at an earlier stop and not folded back yet
    QString error;
    if (WriteDayFile(kept, Merged(std::move(earlier), events), &error)) {
        Warn(QStringLiteral("События не удалось записать в журнал дня %1. Они сохранены в %2 и будут "
                            "добавлены в журнал при следующем запуске сервера.")
                 .arg(dayFile, kept));
        return true;
    }
    const QString text = QStringLiteral("События не удалось записать ни в журнал дня %1, ни в %2 (%3). "
                                        "События, не попавшие в журнал, потеряны.")
                             .arg(dayFile, kept, error);
    qWarning("%s", qUtf8Printable(text));
    Warn(text);
    return false;
}

void CDayJournal::SaveAtStop()
{
    // The ended day is tried again, and its events are kept aside when that still fails; the path
    // is cleared either way.
    if (!endedDay_.isEmpty() && !SaveEndedDay())
        KeepUnsaved(endedDay_, base_.yesterdayEvents());
    endedDay_.clear();
    if (!SaveToday())
        KeepUnsaved(TodayFile(), base_.todayEvents());
}

void CDayJournal::FoldUnsaved()
{
    const QDir folder(unsavedFolder);
    // Only kept files whose names end in "Day.base" are looked at, in name order, each folded into
    // the file of the same name.
    const QStringList names = folder.entryList({QStringLiteral("*Day.base")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString kept = folder.filePath(name);
        const QString target = base_.baseFolder() + QLatin1Char('/') + name;
        std::vector<T_EVENT> events;
        std::vector<T_EVENT> existing;
        ReadDayFile(kept, events);
        // A missing target reads as empty, so the merge creates it from the kept events alone.
        const T_DAY_READ read = ReadDay(target, existing);
        QString error;
        // A damaged target is copied aside first, because its non-event records were dropped by
        // ReadDay and the write replaces them; the kept file is removed only after the merged
        // write succeeds.
        if (read.tooLarge)
            error = QStringLiteral("журнал дня слишком велик");
        else if (read.leftOut > 0
                 && KeepAside(target, QStringLiteral("damaged"), base_.Clock().Now(), AsideMode::Copy).isEmpty())
            error = QStringLiteral("не удалось сохранить копию повреждённого журнала");
        else if (WriteDayFile(target, Merged(std::move(existing), events), &error))
            QFile::remove(kept);
        if (error.isEmpty())
            Warn(QStringLiteral("При прошлой остановке сервера события не удалось записать в журнал, они были "
                                "сохранены в %1.\nТеперь они добавлены в журнал дня %2.")
                     .arg(kept, target));
        else
            Warn(QStringLiteral("События, сохранённые при прошлой остановке сервера в %1, не удалось добавить "
                                "в журнал дня %2 (%3). Они остаются там до следующего запуска.")
                     .arg(kept, target, error));
    }
}

void CDayJournal::RollOver()
{
    const QString endedDay = TodayFile();
    // File names are compared, so only a change of the formatted date rolls over, whichever way
    // the clock moved.
    if (DayFileName(base_.baseFolder(), base_.Clock().Now()) == endedDay)
        return; // still the same date on the calendar: nothing to roll over
    // The previous ended day's events are about to be replaced by today's, so its pending write
    // gets one last try.
    SaveEndedDay(); // the day before, if its write failed: it leaves memory now
    base_.MoveTodayToYesterday();
    StartDay(base_.Clock().Now());
    // Written even when the day had no events: a day the server ran through
    // has its file, and the journal browser lists it.
    endedDay_ = endedDay;
    QString error;
    if (WriteDayFile(endedDay, base_.yesterdayEvents(), &error))
        endedDay_.clear();
    else
        Warn(QStringLiteral("Журнал дня %1 не удалось записать: %2. Прежний файл оставлен как был; запись "
                            "повторится при открытии журнала и при остановке сервера.")
                 .arg(endedDay, error));
    // A file of the new date can only exist when the clock went back; keep it.
    const QString newDay = TodayFile();
    // Moving it aside keeps the new day's file consistent with the empty list in memory.
    if (newDay != endedDay && QFile::exists(newDay))
        KeepAside(newDay, QStringLiteral("old"), base_.Clock().Now(), AsideMode::Move);
}
