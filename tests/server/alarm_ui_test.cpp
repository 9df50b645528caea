#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/core/base_folder_lock.h"
#include "server/store/alarm_store.h"
#include "server/model/event_codes.h"
#include "server/model/report_frame.h"
#include "server/ui/ack_dlg.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/alarm_status.h"
#include "server/ui/alert_window.h"
#include "server/ui/desktop_alert.h"
#include "server/ui/setup_dlg.h"
#include "server/ui/varkon_dlg.h"
#include "server/ui/status_line.h"
#include "tests/server/modal_answers.h"
#include "tests/server/server_fixture.h"
#include "tests/support/temp_env.h"

#include "server/link/gprs_link.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QHeaderView>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include <QDir>
#include <QSettings>

#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kShock = QStringLiteral("Сработал датчик удара");
const QString kSafe = QStringLiteral("Сработал датчик открытия сейфа");

class AlarmWindowTest : public ::testing::Test
{
protected:
    AlarmWindowTest()
    {
        folder = MakeTempFolder();
        CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
        const QString ip = QString::fromUtf16(Settings::kIpSection);
        store.WriteString(ip, QString::fromUtf16(Settings::kIpPort), QStringLiteral("0"));
        store.WriteString(ip, QStringLiteral("IP service"), QStringLiteral("http://127.0.0.1:1/ip"));
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          folder);
        store.WriteString(QStringLiteral("Alarms"), QStringLiteral("Operator"), QStringLiteral("Сидорова А. В."));
        MapModemPorts({});
        Start();
    }

    void Start() { window = std::make_unique<CVarkonDlg>(clock, &sound); }

    void Alarm(std::uint32_t serial, std::uint16_t flags, std::uint8_t source = SRC_SMS)
    {
        window->core().pipeline().AcceptReport(MakeFrame(serial, flags), source);
        // As when the list's next announcement is due.
        window->core().alarms().Flush();
    }

    QTableView* View() { return window->alarmPanel().view(); }
    QStringList Shown() { return ListRows(*View()->model()); }
    int OpenCount() { return window->core().alarmBook().OpenCount(); }

    std::vector<T_ALARM> Stored()
    {
        return CAlarmStore::ReadRaisedBetween(folder, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
    }

    QString folder;
    CManualClock clock{kNoon};
    CRecordingSound sound;
    std::unique_ptr<CVarkonDlg> window;
};

} // namespace

TEST_F(AlarmWindowTest, AcknowledgingByEnterAndForAWholePointWithTheAlertFollowing)
{
    Alarm(1, RF_SHOCK);
    clock.Advance(60);
    Alarm(1, RF_SHOCK);
    clock.Advance(60);
    Alarm(2, RF_SAFE_OPEN);
    // Alarms in quick succession reach the window a few times a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 3 && window->windowTitle().endsWith(u'3'); }, 5000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 3"));
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->Text(), QStringLiteral("Открытых тревог: 3\n0000 - 0002\n") + kSafe
                                 + QStringLiteral("\n10.12.2025 12:02"));
    EXPECT_EQ(Shown().front(), QStringLiteral("0000 - 0002 | ") + kSafe + QStringLiteral(" | 10.12 12:02 | "));

    // Enter on the newest row: the dialog takes a comment.
    View()->setFocus();
    View()->selectRow(0);
    QString asked;
    WhenModal([&](QWidget* dialog) {
        asked = dialog->findChild<QLabel*>(QStringLiteral("ackWhat"))->text();
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("ackOperator"))->text(),
                  QStringLiteral("Оператор: Сидорова А. В."));
        dialog->findChild<QLineEdit*>(QStringLiteral("ackComment"))->setText(QStringLiteral("наряд выехал"));
        dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    });
    QTest::keyClick(View(), Qt::Key_Return);
    EXPECT_EQ(asked, QStringLiteral("0000 - 0002: ") + kSafe + QStringLiteral(", 10.12 12:02"));
    EXPECT_EQ(OpenCount(), 2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 2"));
    EXPECT_TRUE(alert->Text().startsWith(QStringLiteral("Открытых тревог: 2\n0000 - 0001\n") + kShock));
    EXPECT_EQ(Shown().back(), QStringLiteral("0000 - 0002 | ") + kSafe
                                  + QStringLiteral(" | 10.12 12:02 | 10.12 12:02 Сидорова А. В."));

    // A cancelled dialog acknowledges nothing.
    View()->selectRow(0);
    WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    window->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    EXPECT_EQ(OpenCount(), 2);

    // Every open alarm of point 1 at once; the alert closes with the last.
    View()->selectRow(1);
    View()->setCurrentIndex(View()->model()->index(1, 0));
    WhenModal([&](QWidget* dialog) {
        asked = dialog->findChild<QLabel*>(QStringLiteral("ackWhat"))->text();
        dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
    });
    window->alarmPanel().AcknowledgePoint();
    EXPECT_EQ(asked, QStringLiteral("Все тревоги точки 0000 - 0001: 2"));
    EXPECT_EQ(OpenCount(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->desktopAlert().Current() == nullptr; }, 5000));

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 3u);
    for (const T_ALARM& alarm : stored) {
        EXPECT_FALSE(alarm.IsOpen());
        EXPECT_EQ(alarm.ackedBy, QStringLiteral("Сидорова А. В."));
        EXPECT_FALSE(alarm.ackedHost.isEmpty());
    }
    EXPECT_EQ(stored[2].comment, QStringLiteral("наряд выехал"));
    EXPECT_TRUE(window->alarmStatus().operatorLabel()->text().endsWith(QStringLiteral("Сидорова А. В.")));
}

TEST_F(AlarmWindowTest, TheFilterFindsByNameOrSerialAndTheAlertBringsTheNewestUp)
{
    Alarm(0x0001E240, RF_SHOCK);
    Alarm(7, RF_TILT_X);
    Alarm(0x0001E240, RF_SAFE_OPEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 3; }, 5000));
    QLineEdit* filter = window->alarmPanel().filterEdit();
    struct Case { const char* text; int rows; };
    const Case cases[] = {{"0001 - e240", 2}, {"0001E240", 2}, {"123456", 2}, {"0007", 1}, {"нет такой", 0}, {"", 3}};
    for (const auto& c : cases) {
        filter->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(View()->model()->rowCount(), c.rows) << c.text;
    }

    // A click on the alert: the newest alarm selected, even past a filter.
    filter->setText(QStringLiteral("0007"));
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    alert->show();
    QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(40, 60));
    EXPECT_TRUE(filter->text().isEmpty());
    const QModelIndexList selected = View()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), QStringLiteral("0001 - E240"));
    EXPECT_EQ(selected[0].siblingAtColumn(1).data().toString(), kSafe);

    // Closing the alert acknowledges nothing.
    alert->close();
    EXPECT_EQ(OpenCount(), 3);
}

TEST_F(AlarmWindowTest, MuteShowsInTheStatusLineAndSettingsApplyAtOnce)
{
    Alarm(3, RF_SHOCK);
    window->findChild<QPushButton*>(QStringLiteral("muteButton"))->click();
    EXPECT_EQ(window->alarmStatus().soundLabel()->text(), QStringLiteral("Звук выключен ещё на 5:00"));
    clock.Advance(61);
    window->alarmStatus().Refresh();
    EXPECT_EQ(window->alarmStatus().soundLabel()->text(), QStringLiteral("Звук выключен ещё на 3:59"));
    EXPECT_EQ(OpenCount(), 1);

    const quint16 port = window->core().link().ListeningPort();
    WhenModal([port](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QString::number(port));
        dialog->findChild<QLineEdit*>(QStringLiteral("operatorEdit"))->setText(QStringLiteral("Петров П. П."));
        dialog->findChild<QSpinBox*>(QStringLiteral("repeatEdit"))->setValue(0);
        dialog->findChild<QSpinBox*>(QStringLiteral("escalationEdit"))->setValue(15);
        auto* interval = dialog->findChild<QSpinBox*>(QStringLiteral("escalationIntervalEdit"));
        EXPECT_EQ(interval->value(), 5); // the default
        interval->setValue(20);
        auto* phone = dialog->findChild<QLineEdit*>(QStringLiteral("dutyPhoneEdit"));
        phone->setFocus();
        phone->home(false);
        QTest::keyClicks(phone, QStringLiteral("9161234567"));
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    window->findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
    const T_ALARM_SETTINGS saved = LoadAlarmSettings();
    EXPECT_EQ(saved.operatorName, QStringLiteral("Петров П. П."));
    EXPECT_EQ(saved.repeatSeconds, 0);
    EXPECT_EQ(saved.escalationMinutes, 15);
    EXPECT_EQ(saved.escalationIntervalMinutes, 20);
    EXPECT_EQ(window->core().escalation().intervalMinutes(), 20);
    EXPECT_EQ(saved.dutyPhone, QStringLiteral("9161234567"));
    EXPECT_EQ(window->core().alarmBook().operatorName(), QStringLiteral("Петров П. П."));
    EXPECT_EQ(window->core().alarmSound().RepeatSeconds(), 0);
    EXPECT_EQ(window->alarmStatus().operatorLabel()->text(), QStringLiteral("Оператор: Петров П. П."));
    // No modem answered: escalation cannot be sent, and the status says so.
    EXPECT_EQ(window->alarmStatus().problemLabel()->text(),
              QStringLiteral("Эскалация тревог не может быть отправлена: нет GSM модема"));
}

TEST_F(AlarmWindowTest, OpenAlarmsAreBackAfterARestartOnce)
{
    Alarm(5, RF_SHOCK);
    Alarm(6, RF_TILT_Z);
    window->core().alarmBook().AcknowledgePoint(6, QStringLiteral("проверка"));
    window.reset();
    clock.Advance(3600);
    Start();
    EXPECT_EQ(OpenCount(), 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Сервер мониторинга — открытых тревог: 1"));
    const QStringList rows = Shown();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringLiteral("0000 - 0005 | ") + kShock + QStringLiteral(" | 10.12 12:00 | "));
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("12:00 Сидорова А. В.")));
    EXPECT_EQ(Stored().size(), 2u);
    // The alarm left open raises the alert at start-up, with the count.
    CAlertWindow* alert = window->desktopAlert().Current();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->Text().startsWith(QStringLiteral("Открытых тревог: 1\n0000 - 0005\n") + kShock));
    EXPECT_TRUE(window->core().pipeline().alertOpen());
}

// What an operator needs in a storm: nothing hidden by the filter, the
// keyboard working through the alarms, the lists arranged and kept.
TEST_F(AlarmWindowTest, TheDeskInAStorm)
{
    const auto hiddenText = [&] {
        QPushButton* line = window->alarmPanel().hiddenLine();
        return line->isVisibleTo(window.get()) ? line->text() : QString();
    };
    const auto selectedSerial = [&] {
        const QModelIndexList rows = View()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows[0].data(CAlarmListModel::SerialRole).toUInt() : 0u;
    };
    const struct
    {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"the filter counts the open alarms it hides, in red, and Esc or a click clears it",
         [&] {
             Alarm(1, RF_SHOCK);
             Alarm(2, RF_SHOCK);
             Alarm(3, RF_SAFE_OPEN);
             window->show();
             QLineEdit* filter = window->alarmPanel().filterEdit();
             filter->setText(QStringLiteral("0000 - 0001"));
             EXPECT_EQ(View()->model()->rowCount(), 1);
             EXPECT_EQ(hiddenText(), QStringLiteral("Скрыто фильтром открытых тревог: 2"));
             EXPECT_EQ(window->alarmPanel().hiddenLine()->palette().color(QPalette::ButtonText),
                       CStatusLine::kWarningColour);
             // A new alarm the filter hides is counted at once.
             Alarm(4, RF_TILT_X);
             EXPECT_EQ(hiddenText(), QStringLiteral("Скрыто фильтром открытых тревог: 3"));
             // Esc clears the filter and asks nothing.
             CModalAnswerer answerer(window.get(), [](QWidget* modal) { modal->close(); });
             filter->setFocus();
             QTest::keyClick(filter, Qt::Key_Escape);
             QTest::qWait(50);
             EXPECT_TRUE(answerer.seen.isEmpty()) << answerer.seen.join(u' ').toStdString();
             EXPECT_TRUE(filter->text().isEmpty());
             EXPECT_EQ(View()->model()->rowCount(), 4);
             EXPECT_EQ(hiddenText(), QString());
             // So does a click on the line.
             filter->setText(QStringLiteral("0000 - 0004"));
             EXPECT_EQ(hiddenText(), QStringLiteral("Скрыто фильтром открытых тревог: 3"));
             window->alarmPanel().hiddenLine()->click();
             EXPECT_TRUE(filter->text().isEmpty());
             EXPECT_EQ(hiddenText(), QString());
             EXPECT_FALSE(window->isHidden()); // still running
         }},
        {"Enter, Enter, Enter: the selection moves on to the next open alarm",
         [&] {
             for (std::uint32_t serial = 1; serial <= 3; ++serial) {
                 Alarm(serial, RF_SHOCK);
                 clock.Advance(1);
             }
             View()->setFocus();
             View()->selectRow(0);
             for (std::uint32_t expected : {3u, 2u, 1u}) {
                 EXPECT_EQ(selectedSerial(), expected);
                 WhenModal([](QWidget* dialog) {
                     QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("ackComment")), Qt::Key_Return);
                 });
                 QTest::keyClick(View(), Qt::Key_Return);
             }
             EXPECT_EQ(OpenCount(), 0);
         }},
        {"Квитировать все тревоги точки acknowledges what was open when asked",
         [&] {
             Alarm(1, RF_SHOCK);
             View()->selectRow(0);
             View()->setCurrentIndex(View()->model()->index(0, 0));
             WhenModal([&](QWidget* dialog) {
                 // Another alarm of the point comes while the comment is written.
                 clock.Advance(5);
                 Alarm(1, RF_SAFE_OPEN);
                 dialog->findChild<QPushButton*>(QStringLiteral("ackButton"))->click();
             });
             window->alarmPanel().AcknowledgePoint();
             EXPECT_EQ(OpenCount(), 1);
             EXPECT_EQ(window->core().alarmBook().NewestOpen()->code, EV_SAFE_OPEN);
         }},
        {"the splitters are kept across a restart",
         [&] {
             window->resize(1500, 950);
             window->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
             window->mainSplitter().setSizes({200, 500});
             window->upperSplitter().setSizes({300, 800});
             const QList<int> main = window->mainSplitter().sizes();
             const QList<int> upper = window->upperSplitter().sizes();
             window->done(QDialog::Rejected);
             Start();
             window->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
             EXPECT_EQ(window->size(), QSize(1500, 950));
             EXPECT_EQ(window->mainSplitter().sizes(), main);
             EXPECT_EQ(window->upperSplitter().sizes(), upper);
             // The alarm list can be dragged large.
             EXPECT_GT(window->mainSplitter().sizes().value(1), window->mainSplitter().sizes().value(0));
             QSettings(QString::fromUtf16(Settings::kOrganisation), QString::fromUtf16(Settings::kServerProgram))
                 .remove(QStringLiteral("Windows"));
         }},
        {"the points sort by a header click, those with open alarms first and marked",
         [&] {
             const std::pair<std::uint32_t, const char*> points[] = {{1, "Бета"}, {2, "Гамма"}, {3, "Альфа"}};
             for (const auto& [serial, name] : points) {
                 window->core().pipeline().AcceptReport(MakeFrame(serial, 0), SRC_GPRS);
                 CPointBase& base = window->core().pointBase();
                 base.SetName(base.FindPoint(serial), QString::fromUtf8(name));
             }
             window->core().pipeline().RefreshLists();
             QTableView* list = window->findChild<QTableView*>(QStringLiteral("pointList"));
             ASSERT_NE(list, nullptr);
             const auto names = [&] {
                 QStringList shown;
                 for (int row = 0; row < list->model()->rowCount(); ++row)
                     shown << list->model()->index(row, 0).data().toString();
                 return shown;
             };
             QHeaderView* header = list->horizontalHeader();
             QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                               QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
             EXPECT_EQ(names(), (QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Гамма")}));
             QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                               QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
             EXPECT_EQ(names(), (QStringList{QStringLiteral("Гамма"), QStringLiteral("Бета"), QStringLiteral("Альфа")}));
             // An alarm of Бета puts it on top, in bold red, whatever the order.
             Alarm(1, RF_SHOCK);
             ASSERT_TRUE(QTest::qWaitFor([&] { return names().value(0) == QStringLiteral("Бета"); }, 5000))
                 << names().join(u' ').toStdString();
             EXPECT_EQ(names(), (QStringList{QStringLiteral("Бета"), QStringLiteral("Гамма"), QStringLiteral("Альфа")}));
             const QModelIndex top = list->model()->index(0, 0);
             EXPECT_TRUE(top.data(Qt::FontRole).value<QFont>().bold());
             EXPECT_EQ(top.data(Qt::ForegroundRole).value<QColor>(), CPointListModel::kAlarmColour);
             EXPECT_EQ(top.data(Qt::ToolTipRole).toString(), QStringLiteral("Бета\nОткрытых тревог: 1"));
             EXPECT_FALSE(list->model()->index(1, 0).data(Qt::FontRole).isValid());
             // The point opened from a sorted row is that row's point.
             QString opened;
             WhenModal([&](QWidget* dialog) {
                 opened = dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text();
                 static_cast<QDialog*>(dialog)->reject();
             });
             window->OpenPoint(list->model()->index(2, 0));
             EXPECT_EQ(opened, QStringLiteral("Альфа"));
             // Acknowledged, it goes back to its place.
             window->core().alarmBook().AcknowledgePoint(1, QString());
             ASSERT_TRUE(QTest::qWaitFor([&] { return names().value(0) == QStringLiteral("Гамма"); }, 5000));
         }},
        {"the alert clicked: the maximised window stays so, the keyboard on that alarm",
         [&] {
             Alarm(1, RF_SHOCK);
             Alarm(2, RF_SAFE_OPEN);
             window->showMaximized();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
             window->findChild<QLineEdit*>(QStringLiteral("alarmFilter"))->setFocus();
             CAlertWindow* alert = window->desktopAlert().Current();
             ASSERT_NE(alert, nullptr);
             QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(40, 60));
             EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
             EXPECT_EQ(window->focusWidget(), View());
             EXPECT_EQ(selectedSerial(), 2u);
         }},
        {"the sound is muted by F8 or the button, and can be switched on again",
         [&] {
             Alarm(1, RF_SHOCK);
             QPushButton* mute = window->alarmPanel().muteButton();
             EXPECT_EQ(mute->text(), CAlarmPanel::kMuteText);
             mute->click();
             EXPECT_TRUE(window->core().alarmSound().IsMuted(clock.Now()));
             EXPECT_EQ(mute->text(), QStringLiteral("Включить звук (F8)"));
             mute->click();
             EXPECT_FALSE(window->core().alarmSound().IsMuted(clock.Now()));
             EXPECT_EQ(mute->text(), QStringLiteral("Выключить звук (F8)"));
             EXPECT_EQ(window->alarmStatus().soundLabel()->text(), QString());
             EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("journalButton"))->text(),
                       QStringLiteral("Журнал (F3)"));
             EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("ackButton"))->text(),
                       QStringLiteral("&Квитировать"));
             // The keys, which desk_screens_test presses on a real display.
             QStringList keys;
             for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
                 keys << shortcut->key().toString();
             keys.sort();
             EXPECT_EQ(keys, (QStringList{QStringLiteral("Alt+R"), QStringLiteral("F3"), QStringLiteral("F8")}));
             EXPECT_EQ(QKeySequence::mnemonic(window->alarmPanel().findChild<QPushButton*>(QStringLiteral("ackButton"))->text()),
                       QKeySequence(Qt::ALT | static_cast<Qt::Key>(0x041A)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        Start();
        c.run();
    }
}

// A base folder another server works in cannot be chosen; the one chosen is
// kept for this server until its next start.
TEST(SetupDlgFolder, AFolderAnotherServerHoldsIsRefusedAndTheChosenOneIsKept)
{
    const QString busy = MakeTempFolder();
    const QString free = MakeTempFolder();
    // Another server's lock: a descriptor of its own, naming another process.
    const QByteArray path = QFile::encodeName(CBaseFolderLock::FilePath(busy));
    const int other = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const QByteArray holder = "4242\nпульт-2\n";
    ASSERT_EQ(::write(other, holder.constData(), static_cast<size_t>(holder.size())), holder.size());

    CSetupDlg dialog;
    dialog.findChild<QLineEdit*>(QStringLiteral("portEdit"))->setText(QStringLiteral("49275"));
    auto* folder = dialog.findChild<QLineEdit*>(QStringLiteral("folderEdit"));
    folder->setText(busy);
    QString shown;
    WhenModal([&](QWidget* box) {
        shown = qobject_cast<QMessageBox*>(box)->text();
        qobject_cast<QMessageBox*>(box)->accept();
    });
    dialog.accept();
    EXPECT_EQ(shown, QStringLiteral("Каталог %1 уже использует другой сервер мониторинга: процесс 4242 на компьютере "
                                    "пульт-2. Выберите другой каталог.")
                         .arg(busy));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_NE(CBaseFolderLock::ConfiguredFolder(), busy);

    // A free folder is taken, and from now on held for this server.
    folder->setText(free);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(CBaseFolderLock::ConfiguredFolder(), free);
    CBaseFolderLock second;
    EXPECT_EQ(second.Take(free), CBaseFolderLock::Outcome::Held);
    EXPECT_EQ(second.holderPid(), ::getpid());
    ::close(other);
    // Once the other server is gone its folder can be had.
    EXPECT_EQ(second.Take(busy), CBaseFolderLock::Outcome::Locked);
}
