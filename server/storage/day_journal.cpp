#include "server/storage/day_journal.h"

#include "common/clock.h"
#include "common/format_time.h"
#include "common/stop_signal.h"
#include "server/model/point_base.h"
#include "server/model/event_codes.h"
#include "server/storage/file_aside.h"
#include "server/storage/whole_file_writer.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr qint64 kCountSize = 4; // u32 record count at the start of the file
constexpr qint64 kRecordSize = sizeof(T_EVENT);
constexpr std::int64_t kLatestTime = 32503680000; // 3000-01-01 00:00 UTC
constexpr std::size_t kReadChunk = 4096;          // records read at a time

bool WriteAll(int fd, const void* data, std::size_t size, off_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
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

// `kept` folded into `existing`. A record is recognised by its content,
// wherever it stands in either: a record of `kept` is added only when
// `existing` holds fewer records of the same content than `kept` does (so a
// file shifted by some records, or holding them in another order, doubles
// nothing). The added records take their place by time, each list keeping its
// own order, the existing records first among equal times.
std::vector<T_EVENT> Merged(std::vector<T_EVENT> existing, const std::vector<T_EVENT>& kept)
{
    const auto less = [](const T_EVENT& a, const T_EVENT& b) { return std::memcmp(&a, &b, sizeof(T_EVENT)) < 0; };
    std::vector<T_EVENT> sorted = existing;
    std::sort(sorted.begin(), sorted.end(), less);
    // How many records of the run of equal ones starting at each index have
    // been matched by a kept record.
    std::vector<std::uint32_t> matched(sorted.size(), 0);
    std::vector<T_EVENT> fresh;
    for (const T_EVENT& record : kept) {
        const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), record, less);
        const auto run = static_cast<std::size_t>(first - sorted.begin());
        if (first != last && matched[run] < static_cast<std::size_t>(last - first))
            ++matched[run];
        else
            fresh.push_back(record);
    }
    if (fresh.empty())
        return existing;
    std::vector<T_EVENT> merged;
    merged.reserve(existing.size() + fresh.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < existing.size() || j < fresh.size()) {
        const bool fromExisting = j == fresh.size()
            || (i < existing.size() && static_cast<std::int64_t>(existing[i].time) <= fresh[j].time);
        merged.push_back(fromExisting ? existing[i++] : fresh[j++]);
    }
    return merged;
}

// What the fold did with each file of the kept events, for the one message
// the operator gets about it.
struct T_FOLD_REPORT
{
    static constexpr int kListed = 10; // names listed per kind; the rest are counted

    QStringList added;
    int addedCount = 0;
    QStringList refused;
    int refusedCount = 0;

    void Added(const QString& line)
    {
        if (addedCount++ < kListed)
            added << line;
    }
    void Refused(const QString& line)
    {
        if (refusedCount++ < kListed)
            refused << line;
    }
};

QString MoreText(int listed, int count)
{
    return count > listed ? QStringLiteral("\n… и ещё %1").arg(count - listed) : QString();
}

} // namespace

CDayJournal::CDayJournal(CPointBase& base)
    : unsavedFolder(DefaultUnsavedFolder()), stopRequested(&CStopSignal::Asked), base_(base),
      todayMoment_(base.Clock().Now())
{
}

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

bool CDayJournal::IsEvent(const T_EVENT& event)
{
    return event.source <= SRC_SMS && (event.code == EV_NONE || !EventText(event.code).text.isEmpty())
        && event.time >= 0 && event.time < kLatestTime;
}

CDayJournal::T_DAY_READ CDayJournal::ReadDay(const QString& path, std::vector<T_EVENT>& events, bool followLinks)
{
    T_DAY_READ result;
    events.clear();
    // Never waits in open (a FIFO would hold it until a writer came), and
    // reads nothing but a regular file.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = -1;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.openError = errno;
        return result;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.openError = errno;
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.notRegular = true;
        return result;
    }
    result.opened = true;
    const qint64 size = status.st_size;
    if (size < kCountSize)
        return result;
    // The records the file holds decide, not the count it declares: a count
    // beyond the file is not believed, and records written after the count
    // was last updated are not lost.
    const auto records = static_cast<std::size_t>((size - kCountSize) / kRecordSize);
    if (records > kMaxDayRecords) {
        result.tooLarge = true;
        return result;
    }
    events.reserve(records);
    std::vector<T_EVENT> chunk(std::min(records, kReadChunk));
    off_t offset = kCountSize;
    for (std::size_t done = 0; done < records;) {
        const std::size_t wanted = std::min(records - done, kReadChunk);
        const std::size_t bytes = wanted * sizeof(T_EVENT);
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(fd, reinterpret_cast<char*>(chunk.data()) + got, bytes - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        const std::size_t whole = got / sizeof(T_EVENT);
        for (std::size_t i = 0; i < whole; ++i) {
            if (IsEvent(chunk[i]))
                events.push_back(chunk[i]);
            else
                ++result.leftOut;
        }
        if (whole < wanted)
            break;
        done += whole;
        offset += static_cast<off_t>(bytes);
    }
    return result;
}

bool CDayJournal::IsDayFileName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{2})(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)([0-9]{4})Day\\.base$"));
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    const int year = match.captured(3).toInt();
    return year >= 1970 && year <= 2999
        && QDate(year, static_cast<int>(months.indexOf(match.captured(2))) + 1, match.captured(1).toInt()).isValid();
}

bool CDayJournal::ReadDayFile(const QString& path, std::vector<T_EVENT>& events)
{
    const T_DAY_READ read = ReadDay(path, events);
    return read.opened && !read.tooLarge;
}

bool CDayJournal::WriteDayFile(const QString& path, const std::vector<T_EVENT>& events, QString* error, bool sync)
{
    CWholeFileWriter writer(path, sync);
    const auto count = static_cast<std::uint32_t>(events.size());
    writer.Write(reinterpret_cast<const char*>(&count), kCountSize);
    writer.Write(reinterpret_cast<const char*>(events.data()), static_cast<qint64>(events.size()) * kRecordSize);
    const bool written = writer.Commit();
    if (error)
        *error = writer.Error();
    return written;
}

void CDayJournal::CloseToday()
{
    if (count_ != nullptr)
        ::munmap(count_, kCountSize);
    count_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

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
            wholeWriteDue_ = todayRefused_;
        }
        Warn(text);
        return {};
    }
    if (!read.opened) {
        if (today && QFile::exists(path))
            KeepAside(path, QStringLiteral("old"), now, AsideMode::Move); // unreadable: keep it, start anew
        return events;
    }
    if (read.leftOut > 0) {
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
    recordsOnDisk_ = wholeWriteDue_ ? 0 : today.size();
    base_.SetJournals(std::move(today), std::move(yesterday));
}

bool CDayJournal::OpenToday()
{
    if (fd_ >= 0)
        return true;
    const QByteArray path = QFile::encodeName(TodayFile());
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return false;
    // The count is updated through a shared mapping of the file's first
    // bytes: a store into the page cache, which outlives the process like a
    // write would, without a second system call per event.
    struct stat status {};
    const std::uint32_t none = 0;
    const auto fail = [this] {
        const int reason = errno; // for the operator, past the clean-up
        CloseToday();
        errno = reason;
        return false;
    };
    if (::fstat(fd_, &status) != 0 || (status.st_size < kCountSize && !WriteAll(fd_, &none, sizeof none, 0)))
        return fail();
    void* mapped = ::mmap(nullptr, kCountSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED)
        return fail();
    count_ = static_cast<std::uint8_t*>(mapped);
    return true;
}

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
    const auto& events = base_.todayEvents();
    if (todayRefused_) {
        error = QStringLiteral("журнал дня слишком велик и не перенесён");
        return false;
    }
    if (events.size() < recordsOnDisk_) {
        error = QStringLiteral("в памяти событий меньше, чем в файле");
        return false; // never replace the file with fewer events than it holds
    }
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
    if (recordsOnDisk_ >= events.size() && !wholeWriteDue_)
        return;
    const std::int64_t now = base_.Clock().Now();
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
    if (!WriteDayFile(endedDay_, base_.yesterdayEvents(), &error))
        return false;
    endedDay_.clear();
    return true;
}

bool CDayJournal::SaveToday()
{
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
    // Kept at an earlier stop and not folded back yet. One that cannot be
    // read (too large, not a regular file) is moved aside, not overwritten.
    const T_DAY_READ read = ReadDay(kept, earlier, false);
    if (read.tooLarge || read.notRegular || read.openError == ELOOP)
        KeepAside(kept, QStringLiteral("old"), base_.Clock().Now(), AsideMode::Move);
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
    if (!endedDay_.isEmpty() && !SaveEndedDay())
        KeepUnsaved(endedDay_, base_.yesterdayEvents());
    endedDay_.clear();
    if (!SaveToday())
        KeepUnsaved(TodayFile(), base_.todayEvents());
}

QString CDayJournal::FoldOne(const QString& kept, const QString& name, std::size_t& added, bool& removeAfterSync)
{
    removeAfterSync = false;
    if (!IsDayFileName(name))
        return QStringLiteral("имя не похоже на имя журнала дня (ддМесГГГГDay.base)");
    std::vector<T_EVENT> events;
    const T_DAY_READ own = ReadDay(kept, events, false);
    if (own.openError == ELOOP)
        return QStringLiteral("это символическая ссылка");
    if (own.notRegular)
        return QStringLiteral("это не обычный файл");
    if (!own.opened)
        return QStringLiteral("файл не удалось открыть: %1").arg(QString::fromLocal8Bit(std::strerror(own.openError)));
    if (own.tooLarge)
        return QStringLiteral("в нём более %1 записей").arg(kMaxDayRecords);
    const QString target = base_.baseFolder() + QLatin1Char('/') + name;
    std::vector<T_EVENT> existing;
    const T_DAY_READ read = ReadDay(target, existing);
    if (read.tooLarge)
        return QStringLiteral("журнал дня %1 слишком велик").arg(target);
    // A day file that is there but cannot be read is not replaced.
    if (!read.opened && read.openError != ENOENT)
        return QStringLiteral("журнал дня %1 не удалось прочитать").arg(target);
    const std::size_t before = existing.size();
    std::vector<T_EVENT> merged = Merged(std::move(existing), events);
    if (merged.size() > kMaxDayRecords)
        return QStringLiteral("журнал дня %1 стал бы больше %2 записей").arg(target).arg(kMaxDayRecords);
    if (read.leftOut > 0
        && KeepAside(target, QStringLiteral("damaged"), base_.Clock().Now(), AsideMode::Copy).isEmpty())
        return QStringLiteral("не удалось сохранить копию повреждённого журнала дня %1").arg(target);
    QString error;
    // A new day file replaces nothing: it need not reach the disk before the
    // next one is written, only before its kept file goes.
    const bool fresh = !read.opened;
    if (merged.size() != before || !read.opened || read.leftOut > 0) {
        if (!WriteDayFile(target, merged, &error, !fresh))
            return QStringLiteral("журнал дня %1 не удалось записать: %2").arg(target, error);
    }
    added = merged.size() - before;
    if (fresh)
        removeAfterSync = true;
    else
        QFile::remove(kept);
    return {};
}

void CDayJournal::FoldUnsaved()
{
    // Every entry is looked at, whatever it is, so that the operator learns
    // of what lies there; nothing is followed or opened by the listing.
    QDirIterator entries(unsavedFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    T_FOLD_REPORT report;
    int left = 0; // entries not looked at: a stop came first
    QStringList removeAfterSync;
    while (entries.hasNext()) {
        const QString kept = entries.next();
        if (left > 0 || (stopRequested && stopRequested())) {
            ++left;
            continue;
        }
        std::size_t added = 0;
        bool later = false;
        const QString why = FoldOne(kept, entries.fileName(), added, later);
        if (later)
            removeAfterSync << kept;
        if (why.isEmpty())
            report.Added(QStringLiteral("%1 → %2 (новых событий: %3)")
                             .arg(kept, base_.baseFolder() + QLatin1Char('/') + entries.fileName())
                             .arg(added));
        else
            report.Refused(QStringLiteral("%1: %2").arg(kept, why));
    }
    // The new day files reach the disk in one go; only then do their kept
    // files go. Should that fail, they stay and are found already folded
    // (by content) at the next start.
    bool synced = true;
    if (!removeAfterSync.isEmpty()) {
        const int folder = ::open(QFile::encodeName(base_.baseFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        synced = folder >= 0 && ::syncfs(folder) == 0;
        if (folder >= 0)
            ::close(folder);
        if (synced)
            for (const QString& kept : removeAfterSync)
                QFile::remove(kept);
    }
    if (report.addedCount == 0 && report.refusedCount == 0 && left == 0)
        return;
    QStringList text;
    if (report.addedCount > 0)
        text << QStringLiteral("При прошлой остановке сервера события не удалось записать в журнал, они были "
                               "сохранены в папке %1. Теперь они добавлены в журналы дней (файлов: %2):\n%3%4")
                    .arg(unsavedFolder)
                    .arg(report.addedCount)
                    .arg(report.added.join(QLatin1Char('\n')), MoreText(T_FOLD_REPORT::kListed, report.addedCount));
    if (report.refusedCount > 0)
        text << QStringLiteral("В папке %1 есть файлы, которые не добавлены в журнал (%2). Они оставлены там, где "
                               "лежат:\n%3%4")
                    .arg(unsavedFolder)
                    .arg(report.refusedCount)
                    .arg(report.refused.join(QLatin1Char('\n')), MoreText(T_FOLD_REPORT::kListed, report.refusedCount));
    if (!synced)
        text << QStringLiteral("Запись новых журналов дней на диск не подтверждена, поэтому сохранённые файлы "
                               "оставлены в папке %1; при следующем запуске они будут сверены с журналами.")
                    .arg(unsavedFolder);
    if (left > 0)
        text << QStringLiteral("Сервер остановлен раньше, чем была просмотрена вся папка %1. Файлы, до которых "
                               "не дошла очередь (%2), будут добавлены в журнал при следующем запуске.")
                    .arg(unsavedFolder)
                    .arg(left);
    Warn(text.join(QStringLiteral("\n\n")));
}

void CDayJournal::RollOver()
{
    const QString endedDay = TodayFile();
    if (DayFileName(base_.baseFolder(), base_.Clock().Now()) == endedDay)
        return; // still the same date on the calendar: nothing to roll over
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
    if (newDay != endedDay && QFile::exists(newDay))
        KeepAside(newDay, QStringLiteral("old"), base_.Clock().Now(), AsideMode::Move);
}
