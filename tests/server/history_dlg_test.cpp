/*
 * Tests for CHistoryDlg. The fixture stores a base folder in the server settings, a register
 * holding points 123456 (named "Склад 1") and 5 (unnamed), and day files for 05 Sep 2011 and 28
 * Aug 2011. The dialog is built after that, so it reads the folder, lists the days and loads the
 * newest one. The export tests answer the file dialog through WhenModal before clicking the save
 * button, since the button opens the dialog modally. They swap openFile for a recorder, so they
 * can check what would be opened without starting another program.
 */
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/store/alarm_store.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/ui/history_dlg.h"
#include "tests/server/modal_answers.h"
#include "tests/server/qstring_printer.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

namespace {

// 05 Sep 2011 at hh:mm in the tests' time zone.
std::int64_t At(int day, int month, int hour, int minute)
{
    // The year is fixed at 2011, so At(28, 8, 23, 59) is 28 Aug 2011 at 23:59 local time, in
    // seconds since the epoch as events store it.
    return QDateTime(QDate(2011, month, day), QTime(hour, minute)).toSecsSinceEpoch();
}

QByteArray Utf16Le(const QString& text)
{
    // Writes the low byte then the high byte of each UTF-16 unit with no byte-order mark. "A"
    // (0x0041) becomes 41 00, as the plain-text export is expected to be written.
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

class HistoryDlgTest : public ::testing::Test
{
protected:
    HistoryDlgTest()
    {
        // The base folder goes into the settings before any dialog is built, so each dialog reads
        // this test's folder.
        CSettingsStore(QString::fromUtf16(Settings::kServerProgram))
            .WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                         folder);
        CPointBase points(clock, folder);
        // Point 123456 gets index 0 and the name "Склад 1"; point 5 gets index 1 and stays
        // unnamed.
        points.AddPoint(123456);
        points.SetName(0, QStringLiteral("Склад 1"));
        points.AddPoint(5);
        EXPECT_TRUE(SaveRegister(points));
        // Serial 0 stands for the server itself. Serial 777 has no point in the register, so its
        // rows show no name.
        WriteDay(QStringLiteral("05Sep2011"), {
                                                  MakeEvent(0, SRC_SYSTEM, EV_SERVER_STARTED, At(5, 9, 8, 30)),
                                                  MakeEvent(123456, SRC_GPRS, EV_SHOCK, At(5, 9, 9, 5)),
                                                  MakeEvent(777, SRC_SMS, EV_SAFE_OPEN, At(5, 9, 10, 0)), // deleted since
                                              });
        WriteDay(QStringLiteral("28Aug2011"), {MakeEvent(5, SRC_GPRS, EV_ARMED, At(28, 8, 23, 59))});
    }

    void WriteDay(const QString& date, const std::vector<T_EVENT>& events)
    {
        // The file name is the date followed by "Day.base", such as "05Sep2011Day.base", inside
        // the base folder.
        EXPECT_TRUE(CDayJournal::WriteDayFile(folder + QLatin1Char('/') + date + QStringLiteral("Day.base"), events));
    }

    static QStringList Dates(QComboBox* box)
    {
        QStringList dates;
        for (int i = 0; i < box->count(); ++i)
            dates << box->itemText(i);
        return dates;
    }

    // Member initialisers run before the constructor body, so the folder exists before the
    // settings and register are written.
    QString folder = MakeTempFolder();
    CManualClock clock{kNoon};
};

} // namespace

TEST(HistoryDates, DayFilesNewestFirstAndMalformedNamesSkipped)
{
    const QStringList names = {
        QStringLiteral("28Aug2011Day.base"), QStringLiteral("SerialBase.base"),   QStringLiteral("05Sep2011Day.base"),
        QStringLiteral("5Sep2011Day.base"),  QStringLiteral("31Feb2011Day.base"), QStringLiteral("05Sep1899Day.base"),
        QStringLiteral("05sep2011Day.base"), QStringLiteral("05Sep2011day.base"), QStringLiteral("Day.base"),
        QStringLiteral("05Sep2011XDay.base"), QStringLiteral("29Feb2012Day.base"), QStringLiteral("12Mar2010Day.base"),
    };
    // Only names of the form two-digit day, capitalised month abbreviation, four-digit year and
    // "Day.base" that form a real date are listed, newest first. 31 Feb is rejected and 29 Feb
    // 2012 is kept; 1899 is rejected as well.
    EXPECT_EQ(CHistoryDlg::DateList(names), (QStringList{QStringLiteral("29 Feb 2012"), QStringLiteral("05 Sep 2011"),
                                                         QStringLiteral("28 Aug 2011"), QStringLiteral("12 Mar 2010")}));
    EXPECT_EQ(CHistoryDlg::DateList({}), QStringList());
}

TEST_F(HistoryDlgTest, TheNewestDayIsShownNewestEventFirst)
{
    // A file whose name gives no date hides no other day.
    WriteDay(QStringLiteral("5Sep2011"), {});
    WriteDay(QStringLiteral("31Feb2011"), {});
    CHistoryDlg dialog(clock);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Журнал событий"));
    // Each control carries a numeric controlId property, checked here by object name.
    for (auto [name, id] : {std::pair{"dateBox", 1017}, {"saveButton", 3}, {"cancelButton", 2}, {"eventList", 1005}})
        EXPECT_EQ(dialog.findChild<QWidget*>(QString::fromLatin1(name))->property("controlId").toInt(), id) << name;
    auto* box = dialog.findChild<QComboBox*>(QStringLiteral("dateBox"));
    EXPECT_EQ(Dates(box), (QStringList{QStringLiteral("05 Sep 2011"), QStringLiteral("28 Aug 2011")}));
    EXPECT_EQ(box->currentIndex(), 0);
    // Rows are newest first. A point without a name shows its serial as two groups of four hex
    // digits: 777 is 0x309, shown "0000 - 0309". The server row shows "Сервис".
    EXPECT_EQ(ListRows(dialog.events()), (QStringList{
                                             QStringLiteral("0000 - 0309 | SMS: Сработал датчик открытия сейфа | 05-Sep-2011 | 10:00 | "),
                                             QStringLiteral("Склад 1 | GPRS: Сработал датчик удара | 05-Sep-2011 | 09:05 | "),
                                             QStringLiteral("Сервис | СИСТЕМА: Сервер запущен | 05-Sep-2011 | 08:30 | "),
                                         }));
    EXPECT_EQ(dialog.events().index(2, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_SYSTEM);
    EXPECT_EQ(dialog.events().index(1, 0).data(CTopInsertModel::IconIndexRole).toInt(), ICON_ALARM);

    auto* view = dialog.findChild<QTableView*>(QStringLiteral("eventList"));
    EXPECT_EQ(view->model(), &dialog.events());
    // The five shares add up to 100. With 600 usable pixels the columns would be 102, 258, 66, 48
    // and 126 wide, each rounded down by integer division.
    const int usable = view->contentsRect().width() - 16;
    const int shares[] = {17, 43, 11, 8, 21};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(view->columnWidth(column), usable * shares[column] / 100) << column;

    // The other day; the register is read afresh for it.
    CPointBase points(clock, folder);
    ASSERT_EQ(LoadRegister(points).status, RegisterLoadResult::Loaded);
    points.SetName(1, QStringLiteral("Касса"));
    ASSERT_TRUE(SaveRegister(points));
    box->setCurrentIndex(1);
    EXPECT_EQ(ListRows(dialog.events()),
              QStringList{QStringLiteral("Касса | GPRS: Точка на охране | 28-Aug-2011 | 23:59 | ")});
}

TEST_F(HistoryDlgTest, AFolderWithoutDayFilesShowsNothing)
{
    // Points the settings at a fresh empty folder, replacing the fixture's folder before the
    // dialog reads it.
    CSettingsStore(QString::fromUtf16(Settings::kServerProgram))
        .WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                     MakeTempFolder());
    CHistoryDlg dialog(clock);
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("dateBox"))->count(), 0);
    EXPECT_EQ(dialog.events().rowCount(), 0);
}

TEST_F(HistoryDlgTest, ExportWritesTheDayAsUtf16TextAndOpensIt)
{
    CHistoryDlg dialog(clock);
    QStringList opened;
    // The recorder replaces opening the file, so the test sees the path without starting another
    // program.
    dialog.openFile = [&](const QString& path) { opened << path; };
    const QString target = MakeTempFolder() + QStringLiteral("/день.txt");

    // Cancelled: nothing written, nothing opened.
    WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    EXPECT_TRUE(opened.isEmpty());

    WhenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(files->nameFilters(), (QStringList{QStringLiteral("Text file (*.txt)"), CHistoryDlg::kCsvFilter}));
        files->selectFile(target);
        static_cast<QDialog*>(files)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_EQ(opened, QStringList{target});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // File order, no source prefix; the server and the deleted point have no name.
    const QByteArray expected = Utf16Le(QStringLiteral("05-Sep-2011 08:30  \tСервер запущен\r\n"
                                                       "05-Sep-2011 09:05 Склад 1 \tСработал датчик удара\r\n"
                                                       "05-Sep-2011 10:00  \tСработал датчик открытия сейфа\r\n"));
    // Compared as spaced hex so a mismatch shows the differing bytes.
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
    // The file starts with "05" as UTF-16LE, 30 00 35 00, so no byte-order mark comes first.
    EXPECT_EQ(bytes.left(4), QByteArray("0\0005\000", 4)); // no byte-order mark
    auto* result = dialog.findChild<QMessageBox*>(QStringLiteral("exportResult"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text(), QStringLiteral("Журнал за 05 Sep 2011 сохранён в файл\n") + target);
}

TEST_F(HistoryDlgTest, ExportOffersCsvForSpreadsheetsNamedAfterTheDay)
{
    CHistoryDlg dialog(clock);
    QStringList opened;
    dialog.openFile = [&](const QString& path) { opened << path; };
    const QString out = MakeTempFolder();
    QString proposed;
    QString asCsv;
    WhenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(files, nullptr);
        // The name proposed before any change is "Журнал" with the date as in the day file names,
        // ending in ".txt".
        proposed = QFileInfo(files->selectedFiles().value(0)).fileName();
        // The operator picks the CSV type in the dialog.
        files->selectNameFilter(CHistoryDlg::kCsvFilter);
        // The signal is emitted by hand so the dialog reacts as to the operator's choice; the
        // proposed name then ends in ".csv".
        emit files->filterSelected(CHistoryDlg::kCsvFilter);
        asCsv = QFileInfo(files->selectedFiles().value(0)).fileName();
        files->selectFile(out + QLatin1Char('/') + asCsv);
        static_cast<QDialog*>(files)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    EXPECT_EQ(proposed, QStringLiteral("Журнал 05Sep2011.txt"));
    EXPECT_EQ(asCsv, QStringLiteral("Журнал 05Sep2011.csv"));
    const QString target = out + QStringLiteral("/Журнал 05Sep2011.csv");
    ASSERT_EQ(opened, QStringList{target});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // UTF-8 with its byte-order mark, by which spreadsheets know it; ";"
    // between fields, as a spreadsheet in a Russian locale expects; dates in
    // ISO form, which any locale reads as dates.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF")
        + QStringLiteral("Точка;Серийный номер;Источник;Событие;Дата;Время;Квитирование\r\n"
                         "Сервис;;СИСТЕМА;Сервер запущен;2011-09-05;08:30;\r\n"
                         "Склад 1;0001 - E240;GPRS;Сработал датчик удара;2011-09-05;09:05;\r\n"
                         ";0000 - 0309;SMS;Сработал датчик открытия сейфа;2011-09-05;10:00;\r\n")
              .toUtf8();
    EXPECT_EQ(file.readAll(), expected);
    auto* result = dialog.findChild<QMessageBox*>(QStringLiteral("exportResult"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text(), QStringLiteral("Журнал за 05 Sep 2011 сохранён в файл\n") + target);
    result->close();

    // A name typed with ".csv" is a table whatever the type chosen.
    const QString typed = out + QStringLiteral("/свой.csv");
    // The filter is left at its default; only the typed ".csv" ending makes this export a table.
    WhenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        files->selectFile(typed);
        static_cast<QDialog*>(files)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QFile typedFile(typed);
    ASSERT_TRUE(typedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(typedFile.readAll(), expected);
}

TEST_F(HistoryDlgTest, AnExportThatCannotBeWrittenSaysWhy)
{
    CHistoryDlg dialog(clock);
    QStringList opened;
    dialog.openFile = [&](const QString& path) { opened << path; };
    QString target;
    WhenModal([&](QWidget* modal) {
        auto* files = qobject_cast<QFileDialog*>(modal);
        // The target's parent folder does not exist, so writing has to fail.
        files->selectFile(MakeTempFolder() + QStringLiteral("/нет такой папки/день.txt"));
        target = files->selectedFiles().value(0);
        static_cast<QDialog*>(modal)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    EXPECT_TRUE(opened.isEmpty());
    auto* result = dialog.findChild<QMessageBox*>(QStringLiteral("exportResult"));
    ASSERT_NE(result, nullptr);
    // The failure is shown with a warning icon, and the recorder stays empty because nothing was
    // written to open.
    EXPECT_EQ(result->icon(), QMessageBox::Warning);
    EXPECT_EQ(result->text(), QStringLiteral("Журнал за 05 Sep 2011 не сохранён в файл\n%1:\n"
                                             "папка не существует.")
                                  .arg(target));
}

TEST(HistoryExport, CsvFieldsWithSeparatorsOrQuotesAreQuoted)
{
    T_EVENT event;
    event.code = EV_SAFE_OPEN;
    event.source = SRC_SMS;
    event.time = QDateTime(QDate(2011, 9, 5), QTime(14, 7)).toSecsSinceEpoch();
    event.serial = 123456;
    // A field holding ";" or a quote is wrapped in quotes, with inner quotes doubled: "Юг" inside
    // becomes ""Юг"".
    EXPECT_EQ(CHistoryDlg::CsvLine(event, QStringLiteral("Склад \"Юг\"; касса")),
              QStringLiteral("\"Склад \"\"Юг\"\"; касса\";0001 - E240;SMS;Сработал датчик открытия сейфа;2011-09-05;14:07;\r\n"));
    // The third argument fills the last field; it contains ";" and so is quoted too.
    EXPECT_EQ(CHistoryDlg::CsvLine(event, QStringLiteral("Склад"), QStringLiteral("квитировал Иванов 05.09.2011 14:10: ложная; ушли")),
              QStringLiteral("Склад;0001 - E240;SMS;Сработал датчик открытия сейфа;2011-09-05;14:07;"
                             "\"квитировал Иванов 05.09.2011 14:10: ложная; ушли\"\r\n"));
}

TEST(HistoryExport, OneLineOfAPointNamedSklad1)
{
    T_EVENT event;
    event.code = EV_SAFE_OPEN;
    event.source = SRC_GPRS;
    event.time = QDateTime(QDate(2011, 9, 5), QTime(14, 7)).toSecsSinceEpoch();
    event.serial = 123456;
    // One line is the date and time, the name, a space and a tab, then the event text without its
    // source, ended by CR LF.
    EXPECT_EQ(CHistoryDlg::ExportLine(event, QStringLiteral("Склад 1")),
              QStringLiteral("05-Sep-2011 14:07 Склад 1 \tСработал датчик открытия сейфа\r\n"));
}

TEST_F(HistoryDlgTest, AlarmRowsTellWhetherAndByWhomTheyWereAcknowledged)
{
    // The store is committed and closed before the dialog opens, so the dialog reads these alarms
    // from disk.
    CAlarmStore store(folder, clock);
    ASSERT_TRUE(store.Open(kNoon));
    T_ALARM shock;
    shock.serial = 123456;
    shock.code = EV_SHOCK;
    shock.source = SRC_GPRS;
    shock.raisedAt = At(5, 9, 9, 5);
    store.Insert(shock);
    T_ALARM safe = shock;
    safe.serial = 777;
    safe.code = EV_SAFE_OPEN;
    safe.source = SRC_SMS;
    safe.raisedAt = At(5, 9, 10, 0);
    store.Insert(safe);
    // Only the shock alarm is acknowledged, at 09:12 by this operator with the comment "ложная";
    // the safe alarm stays open.
    store.Acknowledge({shock.id}, At(5, 9, 9, 12), QStringLiteral("Иванов И. И."), QStringLiteral("пульт-1"),
                      QStringLiteral("ложная"));
    ASSERT_TRUE(store.Commit());
    store.Close();

    CHistoryDlg dialog(clock);
    EXPECT_EQ(dialog.events().headerData(4, Qt::Horizontal).toString(), QStringLiteral("Квитирование"));
    const QStringList rows = ListRows(dialog.events());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("10:00 | не квитирована"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("09:05 | квитировал Иванов И. И. 05.09.2011 09:12: ложная")))
        << rows[1].toStdString();
    // The server start is not an alarm, so its acknowledgement column stays empty.
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral("08:30 | "))); // not an alarm

    // The table export carries the same.
    dialog.openFile = [](const QString&) {};
    const QString target = MakeTempFolder() + QStringLiteral("/день.csv");
    WhenModal([&](QWidget* modal) {
        qobject_cast<QFileDialog*>(modal)->selectFile(target);
        static_cast<QDialog*>(modal)->accept();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";09:05;квитировал Иванов И. И. 05.09.2011 09:12: ложная")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(";10:00;не квитирована"))) << lines[3].toStdString();
    // Closes the result box when one was shown, so it does not outlive the test.
    if (auto* result = dialog.findChild<QMessageBox*>(QStringLiteral("exportResult")))
        result->close();
}
