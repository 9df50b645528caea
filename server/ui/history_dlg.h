#pragma once

#include "server/lists/event_list_model.h"
#include "server/model/alarm_record.h"
#include "server/store/store_target.h"

#include <QDate>
#include <QDialog>
#include <QStringList>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CClock;
class CPointBase;
class CStationJournal;
class CWindowStretch;
class QComboBox;
class QMessageBox;
class QTableView;

// "Журнал событий": the events of any day that has a day journal file in the
// base folder, newest first, and the export of a day to a text file.
//
// It works on the files alone: each step reads the base folder from the
// settings store, the day file and the point register afresh (into a
// CPointBase of its own), so it sees a base folder changed in the settings
// before the server itself does.
//
// On a station's console it reads the station's PostgreSQL database instead
// (CStationJournal): the dates that have events in `event`, a day's events,
// the names in `point` and the alarms in `alarm`. A database that cannot be
// read is said in a message box over the dialog; the list stays empty.
class CHistoryDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CHistoryDlg(const CClock& clock, QWidget* parent = nullptr);
    // The journal of the station that `station` names.
    CHistoryDlg(const CClock& clock, T_STORE_TARGET station, QWidget* parent = nullptr);
    ~CHistoryDlg() override;

    // Closing keeps the window's size and place for the next time.
    void done(int result) override;

    // Opens an exported file with the user's default application for it.
    std::function<void(const QString& path)> openFile;

    // A day file: its date, and the date text of its name ("05Sep2011").
    struct T_DAY
    {
        QDate date;
        QString fileDate;
    };
    // The day files among `fileNames`, newest first. A name that does not
    // give a valid date is skipped.
    static std::vector<T_DAY> DayFiles(const QStringList& fileNames);
    // Their dates as the date box shows them: "5 сентября 2011".
    static QStringList DateList(const QStringList& fileNames);
    // One line of the export: date, time, point name, event text.
    static QString ExportLine(const T_EVENT& event, const QString& name);

    // The export's two formats: the journal's own text file (UTF-16LE, no
    // byte-order mark), and a table for spreadsheets (CSV, UTF-8).
    enum class ExportFormat { Text, Csv };
    static const QString kTextFilter;
    static const QString kCsvFilter;
    // The CSV's first line, then one per event: point, serial number,
    // source, event, date (ISO 8601), time, and what became of an alarm;
    // fields separated by ";".
    static QString CsvHeader();
    static QString CsvLine(const T_EVENT& event, const QString& name, const QString& acknowledgement = QString());
    // The name the save dialog proposes for the selected day, without suffix.
    QString ProposedName() const;

    // Lists the events of the selected date.
    void LoadDay();
    // Asks for a file and writes the selected date's events to it as text
    // or as CSV, says where it went (or why it did not), then opens it.
    void ExportDay();

    CEventListModel& events() { return events_; }
    // Why the station's database could not be read the last time; empty
    // when it could (and on a desk).
    const QString& error() const { return error_; }

protected:
    // The list takes the room the window gains.
    void resizeEvent(QResizeEvent* event) override;
    // A database error found before the dialog showed is said once it shows.
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    // Fills the date box, newest first, and shows the newest day.
    void ListDays();
    // The selected day's events in the order recorded, and the points for
    // their names; on a station also the alarms raised that day. False when
    // the station's database could not be read (the operator is told).
    bool ReadSelectedDay(CPointBase& points, std::vector<T_EVENT>& records,
                         std::optional<std::vector<T_ALARM>>& alarms);
    // What became of each alarm of the records.
    static std::vector<QString> Notes(const CPointBase& points, const std::vector<T_EVENT>& records,
                                      std::optional<std::vector<T_ALARM>> alarms);
    void ShowError(const QString& text);
    void SetColumnWidths();
    // The day file of the selected date, in the base folder of `points`.
    QString SelectedDayFile(const CPointBase& points) const;
    // Tells the operator where the export went, or why it failed.
    void ReportExport(bool saved, const QString& path, const QString& reason);

    const CClock& clock_;
    CEventListModel events_;
    std::unique_ptr<CStationJournal> station_;
    QString error_;
    QPointer<QMessageBox> errorBox_;
    QComboBox* dateBox_ = nullptr;
    QTableView* eventList_ = nullptr;
    std::unique_ptr<CWindowStretch> stretch_;
};
