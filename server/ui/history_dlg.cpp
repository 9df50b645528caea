/*
 * Shows one day's events, either from the day journal files in the base folder or from a station's
 * database through CStationJournal, and exports a day as text or CSV. ListDays fills the date box,
 * whose item data is the file's date text on a desk and a QDate on a station. LoadDay and
 * ExportDay each call ReadSelectedDay into a fresh CPointBase, get what became of each alarm from
 * Notes, and then either fill events_ or write chunks through a CWholeFileWriter. error_ carries
 * the last database error between ReadSelectedDay, ShowError and showEvent, so an error found
 * before the dialog shows is reported once it is on screen.
 */
#include "server/ui/history_dlg.h"

#include "server/alarms/alarm_notes.h"

#include "common/format_time.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/storage/whole_file_writer.h"
#include "server/store/station_journal.h"
#include "common/dialog_units.h"
#include "server/ui/report_list.h"
#include "server/ui/russian_date.h"
#include "server/ui/window_stretch.h"

#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

// The name given to events with serial 0, both in the list and in the CSV.
const QString kServiceName = QStringLiteral("Сервис");
// The month part of day file names in order; a match's position plus one is the month number used
// by DayFiles.
constexpr std::array<const char16_t*, 12> kMonths = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Day files dated before this year are skipped.
constexpr int kFirstYear = 1900;
// Export lines are gathered up to this many characters between writes.
constexpr qsizetype kExportChunk = 32768;

// The register for names only: read without the repairs the server's own
// load makes to a damaged file (those are the server's business at start-up).
void ReadRegister(CPointBase& points)
{
    // A register that cannot be opened leaves `points` as it was.
    QFile file(RegisterPath(points));
    if (!file.open(QIODevice::ReadOnly))
        return;
    RegisterParseResult parsed = ParseRegister(file.readAll());
    auto& c = parsed.contents;
    const std::size_t n = c.serials.size();
    // The other lists are resized to the serial count so that all four have one entry per serial;
    // with 10 serials and 8 names, the last two names are empty.
    c.names.resize(n);
    c.descriptions.resize(n);
    c.phones.resize(n);
    points.ReplaceRegister(std::move(c.serials), std::move(c.names), std::move(c.descriptions), std::move(c.phones));
}

bool WriteUtf16(CWholeFileWriter& file, const QString& text)
{
    // UTF-16 little-endian, the order the records keep in memory.
    return file.Write(reinterpret_cast<const char*>(text.utf16()), static_cast<qint64>(text.size()) * 2);
}

// Has the same signature as WriteUtf16, so ExportDay can choose either one as its `write`.
bool WriteUtf8(CWholeFileWriter& file, const QString& text) { return file.Write(text.toUtf8()); }

// A CSV field: quoted when it holds the separator, a quote or a line break,
// with its quotes doubled.
QString CsvField(const QString& text)
{
    // Text without `;`, a quote or a line break comes back as it is. Otherwise, for example, `say
    // "hi"` becomes `"say ""hi"""`.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

CHistoryDlg::CHistoryDlg(const CClock& clock, QWidget* parent)
    : QDialog(parent), clock_(clock), events_(true, nullptr)
{
    // openFile is public; ExportDay calls it only when it is set, so a caller may replace or clear
    // it.
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    CreateControls();
    ListDays();
}

// With station_ set, ListDays and ReadSelectedDay read the station's database instead of the base
// folder.
CHistoryDlg::CHistoryDlg(const CClock& clock, T_STORE_TARGET station, QWidget* parent)
    : QDialog(parent),
      clock_(clock),
      events_(true, nullptr),
      station_(std::make_unique<CStationJournal>(std::move(station)))
{
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    CreateControls();
    ListDays();
}

void CHistoryDlg::ListDays()
{
    if (station_) {
        // Each entry keeps its date.
        std::vector<QDate> days;
        // While the constructor runs the dialog is not visible yet, so ShowError only records the
        // error and showEvent reports it later; any days that did come back are still listed.
        if (!station_->Days(days))
            ShowError(station_->error());
        for (const QDate& date : days)
            dateBox_->addItem(RussianDate(date), date);
    } else {
        // A fresh CPointBase reads the base folder from the settings each time the dialog opens.
        const CPointBase points(clock_);
        const QStringList names = QDir(points.baseFolder()).entryList({QStringLiteral("*.base")}, QDir::Files);
        // Shown as a Russian date, each entry keeps its file's date text.
        for (const T_DAY& day : DayFiles(names))
            dateBox_->addItem(RussianDate(day.date), day.fileDate);
    }
    // Picks the first entry; on a desk DayFiles has put the newest day there.
    if (dateBox_->count() > 0)
        dateBox_->setCurrentIndex(0);
    // Connected only after filling, because adding the first item to an empty box changes its
    // current index and would load a day for it. The call below then loads once.
    connect(dateBox_, &QComboBox::currentIndexChanged, this, &CHistoryDlg::LoadDay);
    LoadDay();
}

CHistoryDlg::~CHistoryDlg() = default;

void CHistoryDlg::CreateControls()
{
    setObjectName(QStringLiteral("historyDlg"));
    setWindowTitle(QStringLiteral("Журнал событий"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    // Wider than the original template, so that "Дата" holds every date whole.
    resize(DialogRect(this, 0, 0, 570, 321).size());

    dateBox_ = new QComboBox(this);
    dateBox_->setObjectName(QStringLiteral("dateBox"));
    dateBox_->setEditable(false);
    PlaceControl(dateBox_, 1017, 7, 7, 145, 14);
    auto* save = MakePictureButton(this, QStringLiteral("Сохранить"), QStringLiteral("saveButton"), 3,
                                   QStringLiteral(":/server/buttons/save.svg"),
                                   QStringLiteral(":/server/buttons/save_hot.svg"), QRect(394, 7, 80, 25));
    auto* cancel = MakePictureButton(this, QStringLiteral("Отмена"), QStringLiteral("cancelButton"), 2,
                                     QStringLiteral(":/server/buttons/cancel.svg"),
                                     QStringLiteral(":/server/buttons/cancel_hot.svg"), QRect(483, 7, 80, 25));
    connect(save, &QPushButton::clicked, this, &CHistoryDlg::ExportDay);
    connect(cancel, &QPushButton::clicked, this, &CHistoryDlg::reject);

    eventList_ = MakeReportList(this, QStringLiteral("eventList"), 1005, DialogRect(this, 7, 39, 555, 275));
    // Wider than the template where the font needs it for the columns to
    // hold their widest texts; the window grows with the list.
    const int needed = WidthForShares(eventList_, {17, 41, 10, 7, 25},
                                      {DigitPatterns(QStringLiteral("XXXX - XXXX")), EventTextsForWidth(true, false),
                                       DigitPatterns(QStringLiteral("99.99.9999")), DigitPatterns(QStringLiteral("99:99"))},
                                      false);
    // For example, with the list 555 px wide and 620 px needed, `more` is 65: the list and the
    // window both grow by 65 px and the buttons shift 65 px right to stay at the right edge.
    if (const int more = needed - eventList_->width(); more > 0) {
        eventList_->resize(needed, eventList_->height());
        resize(width() + more, height());
        for (QPushButton* button : {save, cancel})
            button->move(button->x() + more, button->y());
    }
    events_.SetIcons(EventImageList());
    eventList_->setModel(&events_);
    eventList_->horizontalHeader()->setStretchLastSection(true);
    SetColumnWidths();

    // The list takes the room the window gains; the buttons stay at the right.
    stretch_ = std::make_unique<CWindowStretch>(this, QStringLiteral("Journal window"));
    stretch_->Add(eventList_, {0, 0, 1, 1});
    stretch_->Add(save, {1, 0, 0, 0});
    stretch_->Add(cancel, {1, 0, 0, 0});
    // Restore runs after every Add, so the saved size and place apply to the widgets already
    // registered.
    stretch_->Restore();
}

void CHistoryDlg::SetColumnWidths()
{
    // What became of an alarm takes the room left after the others.
    SetColumnShares(eventList_, {17, 41, 10, 7, 25});
}

void CHistoryDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // stretch_ is created only at the end of CreateControls, so resizes made before that have
    // nothing to apply.
    if (stretch_) {
        stretch_->Apply();
        SetColumnWidths();
    }
}

void CHistoryDlg::done(int result)
{
    // Both constructors run CreateControls, so stretch_ always exists here.
    stretch_->Save();
    QDialog::done(result);
}

// For "05Sep2011Day.base", the captures give day 5, month 8 + 1 = 9 and year 2011, so the date is
// 5 September 2011 and fileDate is "05Sep2011". The pattern admits only the listed months, so
// find_if always finds one.
std::vector<CHistoryDlg::T_DAY> CHistoryDlg::DayFiles(const QStringList& fileNames)
{
    // Day files are named by FormatTime's "%d%b%Y" of their date and "Day.base".
    static const QRegularExpression dayFile(
        QStringLiteral("^([0-9]{2})(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)([0-9]{4})Day\\.base$"));
    std::vector<T_DAY> days;
    for (const QString& name : fileNames) {
        const QRegularExpressionMatch match = dayFile.match(name);
        if (!match.hasMatch())
            continue;
        const int day = match.captured(1).toInt();
        const QString monthText = match.captured(2);
        const int month = static_cast<int>(
            std::find_if(kMonths.begin(), kMonths.end(), [&](const char16_t* m) { return monthText == QStringView(m); })
            - kMonths.begin() + 1);
        const int year = match.captured(3).toInt();
        const QDate date(year, month, day);
        // The pattern accepts any two digits for the day, so a name such as 31Feb2011Day.base
        // matches but gives an invalid QDate and is dropped.
        if (year < kFirstYear || !date.isValid())
            continue; // a name like 31Feb2011Day.base hides no other day
        days.push_back({date, match.captured(1) + monthText + match.captured(3)});
    }
    // Newest first; stable_sort keeps the input order of entries with the same date.
    std::stable_sort(days.begin(), days.end(), [](const T_DAY& a, const T_DAY& b) { return a.date > b.date; });
    return days;
}

QStringList CHistoryDlg::DateList(const QStringList& fileNames)
{
    QStringList dates;
    for (const T_DAY& day : DayFiles(fileNames))
        dates << RussianDate(day.date);
    return dates;
}

QString CHistoryDlg::SelectedDayFile(const CPointBase& points) const
{
    // An empty date box gives no data, so no path.
    const QString date = dateBox_->currentData().toString();
    if (date.isEmpty())
        return QString();
    return points.baseFolder() + QLatin1Char('/') + date + QStringLiteral("Day.base");
}

bool CHistoryDlg::ReadSelectedDay(CPointBase& points, std::vector<T_EVENT>& records,
                                  std::optional<std::vector<T_ALARM>>& alarms)
{
    // On a desk this always returns true; a missing or unreadable day file leaves `records` empty,
    // and `alarms` stays empty so that Notes reads them from the base folder.
    if (!station_) {
        const QString path = SelectedDayFile(points);
        if (!path.isEmpty())
            CDayJournal::ReadDayFile(path, records);
        ReadRegister(points);
        return true;
    }
    // Engaged even when no alarms follow, so that Notes uses the station's list and never the base
    // folder.
    alarms.emplace();
    const QDate date = dateBox_->currentData().toDate();
    // An invalid date means the box is empty; an error kept from ListDays is reported again and
    // reading fails, otherwise an empty day counts as read.
    if (!date.isValid()) {
        // No day has events, or the days could not be read.
        if (error_.isEmpty())
            return true;
        ShowError(error_);
        return false;
    }
    CStationJournal::T_DAY day;
    if (!station_->ReadDay(date, day)) {
        ShowError(station_->error());
        return false;
    }
    // Cleared only after a successful read, so error() reports the last failure until a read
    // works.
    error_.clear();
    RegisterContents& c = day.points;
    points.ReplaceRegister(std::move(c.serials), std::move(c.names), std::move(c.descriptions), std::move(c.phones));
    records = std::move(day.events);
    alarms = std::move(day.alarms);
    return true;
}

std::vector<QString> CHistoryDlg::Notes(const CPointBase& points, const std::vector<T_EVENT>& records,
                                        std::optional<std::vector<T_ALARM>> alarms)
{
    if (alarms)
        return AlarmNotes(records, std::move(*alarms));
    return AlarmNotes(points.baseFolder(), records);
}

// Records the error first, so showEvent can report it if the dialog is not on screen yet. An open
// box has its text replaced rather than a second box being stacked. errorBox_ becomes null once
// the box closes, because WA_DeleteOnClose deletes it.
void CHistoryDlg::ShowError(const QString& text)
{
    error_ = text;
    if (!isVisible())
        return; // said when the dialog shows
    const QString message = QStringLiteral("Журнал событий не прочитан: %1.").arg(text);
    if (errorBox_) {
        errorBox_->setText(message);
        return;
    }
    errorBox_ = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    errorBox_->setObjectName(QStringLiteral("journalError"));
    errorBox_->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box window-modal and returns at once.
    errorBox_->open();
}

void CHistoryDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!error_.isEmpty() && !errorBox_)
        QTimer::singleShot(0, this, [this] {
            if (!error_.isEmpty())
                ShowError(error_);
        });
}

void CHistoryDlg::LoadDay()
{
    events_.Clear();
    CPointBase points(clock_);
    std::vector<T_EVENT> records;
    std::optional<std::vector<T_ALARM>> alarms;
    // The result is not needed here: a failed read leaves `records` empty, so the list stays
    // empty.
    ReadSelectedDay(points, records, alarms);
    // What became of each alarm, from the alarm store.
    const std::vector<QString> notes = Notes(points, records, std::move(alarms));
    events_.Reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const T_EVENT& event = records[i];
        if (event.serial == 0) {
            events_.InsertTop(kServiceName, event);
            continue;
        }
        const int first = events_.Size();
        // Each point carrying this serial gets its own row, so a serial that two points share
        // gives two rows for the one event.
        points.ForEachIndex(event.serial, [&](int index) { events_.InsertTop(points.DisplayName(index), event); });
        // A point deleted since is shown by its serial number.
        if (events_.Size() == first)
            events_.InsertTop(QString(), event);
        // Every row added for the record gets the same note; the loop stops at once when the note
        // is empty.
        for (int row = first; row < events_.Size() && !notes[i].isEmpty(); ++row)
            events_.SetNote(row, notes[i]);
    }
    events_.Flush();
}

QString CHistoryDlg::ExportLine(const T_EVENT& event, const QString& name)
{
    // Date and time from FormatTimeOrEmpty, then the name, separated by spaces; a tab comes before
    // the event text and each line ends in CRLF.
    return QStringLiteral("%1 %2 %3 \t%4\r\n")
        .arg(FormatTimeOrEmpty(event.time, "%d-%b-%Y"), FormatTimeOrEmpty(event.time, "%H:%M"), name,
             EventText(event.code).text);
}

const QString CHistoryDlg::kTextFilter = QStringLiteral("Текстовый файл (*.txt)");
const QString CHistoryDlg::kCsvFilter = QStringLiteral("Таблица CSV для Excel и LibreOffice (*.csv)");

QString CHistoryDlg::CsvHeader()
{
    return QStringLiteral("Точка;Серийный номер;Источник;Событие;Дата;Время;Квитирование\r\n");
}

QString CHistoryDlg::CsvLine(const T_EVENT& event, const QString& name, const QString& acknowledgement)
{
    QString source = SourcePrefix(event.source);
    // chop(2) removes the last two characters and leaves an empty prefix empty.
    source.chop(2); // "GPRS: " -> "GPRS"
    // Only the name, the event text and the acknowledgement go through CsvField; a service event
    // gets kServiceName and an empty serial.
    const QStringList fields = {
        CsvField(event.serial == 0 ? kServiceName : name),
        event.serial == 0 ? QString() : CPointBase::SerialName(event.serial),
        source,
        CsvField(EventText(event.code).text),
        FormatTimeOrEmpty(event.time, "%Y-%m-%d"),
        FormatTimeOrEmpty(event.time, "%H:%M"),
        CsvField(acknowledgement),
    };
    return fields.join(QLatin1Char(';')) + QStringLiteral("\r\n");
}

QString CHistoryDlg::ProposedName() const
{
    const QString date = dateBox_->currentText();
    // When the box is empty the name is "Журнал" with no date.
    return date.isEmpty() ? QStringLiteral("Журнал") : QStringLiteral("Журнал за ") + date;
}

void CHistoryDlg::ExportDay()
{
    CPointBase points(clock_);
    std::vector<T_EVENT> records;
    std::optional<std::vector<T_ALARM>> alarms;
    // The day is read before the save dialog opens, so a read failure never asks for a file.
    if (!ReadSelectedDay(points, records, alarms))
        return; // nothing to write: the operator has been told why

    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({kTextFilter, kCsvFilter});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog.setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    dialog.selectFile(ProposedName() + QStringLiteral(".txt"));
    // The proposed name follows the chosen format.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, this](const QString& filter) {
        const QString suffix = filter == kCsvFilter ? QStringLiteral("csv") : QStringLiteral("txt");
        dialog.setDefaultSuffix(suffix);
        dialog.selectFile(ProposedName() + QLatin1Char('.') + suffix);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().front();
    // A name typed with its suffix says the format; otherwise the filter does.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "log.CSV" is written as CSV even under the text filter; "log.dat" takes the selected
    // filter's format.
    const ExportFormat format = suffix == u"csv" ? ExportFormat::Csv
        : suffix == u"txt"                       ? ExportFormat::Text
        : dialog.selectedNameFilter() == kCsvFilter ? ExportFormat::Csv
                                                    : ExportFormat::Text;

    CWholeFileWriter file(path);
    // `write` points to WriteUtf8 or WriteUtf16, chosen once for the whole file.
    const auto write = format == ExportFormat::Csv ? WriteUtf8 : WriteUtf16;
    // Spreadsheets take a CSV file for UTF-8 by its byte-order mark (Excel
    // reads it in the system's code page otherwise); the text file has none.
    QString chunk = format == ExportFormat::Csv ? QChar(0xFEFF) + CsvHeader() : QString();
    bool written = true;
    // The table also says what became of each alarm; the text file keeps
    // the journal's own lines.
    const std::vector<QString> notes =
        format == ExportFormat::Csv ? Notes(points, records, std::move(alarms)) : std::vector<QString>();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const T_EVENT& event = records[i];
        // For a serial shared by several points, the export gives one line named by FindLastPoint,
        // while the list gives a row per point.
        const QString name = points.DisplayName(points.FindLastPoint(event.serial));
        chunk += format == ExportFormat::Csv ? CsvLine(event, name, notes[i]) : ExportLine(event, name);
        // Writing in chunks bounds memory: lines build up until the chunk reaches 32768
        // characters, it is written, and then it starts empty again.
        if (chunk.size() >= kExportChunk) {
            // After the first failed write, the && skips all later writes, and the loop still runs
            // to its end.
            written = written && write(file, chunk);
            chunk.clear();
        }
    }
    // The last chunk is written even when it is empty, and Commit runs only when every write has
    // succeeded.
    written = written && write(file, chunk) && file.Commit();
    if (!written) {
        ReportExport(false, path, file.Error());
        return;
    }
    ReportExport(true, path, QString());
    // The file is opened only after a successful save, and only when openFile is set.
    if (openFile)
        openFile(path);
}

void CHistoryDlg::ReportExport(bool saved, const QString& path, const QString& reason)
{
    const QString day = dateBox_->currentText();
    // Both messages name the day shown in the date box; the failure message also gives the
    // writer's reason.
    auto* box = saved ? new QMessageBox(QMessageBox::Information, windowTitle(),
                                        QStringLiteral("Журнал за %1 сохранён в файл\n%2").arg(day, path),
                                        QMessageBox::Ok, this)
                      : new QMessageBox(QMessageBox::Warning, windowTitle(),
                                        QStringLiteral("Журнал за %1 не сохранён в файл\n%2:\n%3.")
                                            .arg(day, path, reason),
                                        QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("exportResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is window-modal, returns at once and deletes itself when closed.
    box->open();
}
