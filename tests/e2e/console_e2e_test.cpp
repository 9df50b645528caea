// Operators' consoles at a station: Varkon --service on a private
// PostgreSQL fed by the controller emulator, two console windows following
// it (one taking and acknowledging an alarm, the other seeing that), and
// console processes that lose the database and find it again.
#include "server/alarms/alarm_settings.h"
#include "server/lists/alarm_list_model.h"
#include "server/service/database_check.h"
#include "server/storage/register_file.h"
#include "server/service/database_settings.h"
#include "server/ui/alarm_panel.h"
#include "server/ui/console_dlg.h"
#include "server/ui/history_dlg.h"
#include "server/ui/station_point_dlg.h"
#include "tests/e2e/station_fixture.h"

#include "common/clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTableView>

#include <cstdio>
#include <memory>

namespace {

class Console : public CStationFixture
{
protected:
    T_STORE_TARGET Target() const
    {
        T_DATABASE_SETTINGS settings;
        settings.driver = QString::fromUtf16(T_DATABASE_SETTINGS::kPostgres);
        settings.host = cluster->socketFolder();
        settings.port = cluster->port();
        settings.name = name;
        settings.user = CPgCluster::superUser();
        return StoreTargetOf(settings);
    }

    // A console window of this process under the operator's name.
    std::unique_ptr<CConsoleDlg> OpenConsole(const QString& operatorName)
    {
        T_ALARM_SETTINGS settings = LoadAlarmSettings();
        settings.operatorName = operatorName;
        SaveAlarmSettings(settings);
        auto console = std::make_unique<CConsoleDlg>(CClock::System(), Target(), &silence);
        console->show();
        return console;
    }

    class CSilence final : public CSoundPlayer
    {
    public:
        void Play(const QString&) override { ++played; }
        int played = 0;
    } silence;
};

// With OSTREL_SCREENSHOT_DIR set, the screen is saved there for a person to
// look at (run under tests/ui/run_under_openbox.sh to see it as a desktop).
void Shot(const char* name)
{
    QTest::qWait(500);
    const QString folder = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("console_%1.png").arg(QLatin1StringView(name)));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

QString TakenShown(CConsoleDlg& console, std::int64_t id)
{
    const int row = console.alarms().RowOf(id);
    return row < 0 ? QString() : console.alarms().Text(row, 3);
}

} // namespace

TEST_F(Console, TwoConsolesShowEachAlarmAndSeeTheOtherTakeAndAcknowledgeIt)
{
    UsePostgres();
    QProcess service;
    StartService(service);
    // The service has made its tables before a console looks for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("alarm")) >= 0; }, 30000));
    std::unique_ptr<CConsoleDlg> first = OpenConsole(QStringLiteral("Иванов"));
    std::unique_ptr<CConsoleDlg> second = OpenConsole(QStringLiteral("Петров"));
    ASSERT_FALSE(first->IsStale()) << first->DatabaseStatus().toStdString();
    ASSERT_FALSE(second->IsStale()) << second->DatabaseStatus().toStdString();

    QProcess emulator;
    RunEmulator(emulator, 3, 4, 100);
    ASSERT_TRUE(emulator.waitForFinished(60000));
    // 3 controllers, 4 reports each, every other one a shock alarm.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("alarm")) == 6; }, 30000))
        << service.readAllStandardError().toStdString();
    for (CConsoleDlg* console : {first.get(), second.get()}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return console->alarms().OpenCount() == 6; }, 10000))
            << console->alarms().OpenCount();
        EXPECT_EQ(console->points().Size(), 3);
        EXPECT_TRUE(console->windowTitle().contains(QStringLiteral("открытых тревог: 6")))
            << console->windowTitle().toStdString();
    }
    EXPECT_GT(silence.played, 0);

    // The first operator takes the newest alarm; the second sees who has it.
    QTableView* view = first->alarmPanel().view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == 6; }, 5000));
    view->setCurrentIndex(view->model()->index(0, 0));
    const std::int64_t id = view->currentIndex().data(CAlarmListModel::AlarmIdRole).toLongLong();
    QElapsedTimer seen;
    seen.start();
    first->TakeSelected();
    const QString taken = CConsoleDlg::TakenText(QStringLiteral("Иванов"), WorkstationName());
    ASSERT_TRUE(QTest::qWaitFor([&] { return TakenShown(*second, id) == taken; }, 5000))
        << TakenShown(*second, id).toStdString();
    std::printf("taken alarm shown on the other console after %lld ms\n", static_cast<long long>(seen.elapsed()));
    EXPECT_EQ(TakenShown(*first, id), taken);
    second->hide();
    first->resize(1200, 700);
    Shot("taken");

    // The second operator is asked before taking it over, and may decline.
    QString asked;
    second->confirmTakeOver = [&](const QString& question) {
        asked = question;
        return false;
    };
    QTableView* other = second->alarmPanel().view();
    other->setCurrentIndex(other->model()->index(second->alarms().RowOf(id), 0));
    second->TakeSelected();
    EXPECT_TRUE(asked.contains(QStringLiteral("Иванов"))) << asked.toStdString();
    QTest::qWait(300);
    EXPECT_EQ(TakenShown(*second, id), taken);

    // The first acknowledges it: gone from the open alarms everywhere, and
    // the receiver itself hears it, so it escalates nothing for it.
    seen.restart();
    first->AcknowledgeAlarms({id}, QStringLiteral("выехала группа"));
    // At once on the console that acknowledged it.
    EXPECT_EQ(first->alarms().FindOpen(id), nullptr);
    EXPECT_EQ(first->alarms().OpenCount(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->alarms().OpenCount() == 5; }, 5000));
    std::printf("acknowledgement shown on the other console after %lld ms\n",
                static_cast<long long>(seen.elapsed()));
    EXPECT_EQ(second->alarms().FindOpen(id), nullptr);
    const int row = second->alarms().RowOf(id);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(second->alarms().Text(row, 3).contains(QStringLiteral("Иванов")));
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += service.readAllStandardError();
            return QString::fromUtf8(said).contains(QStringLiteral("Тревога %1 квитирована").arg(id));
        },
        10000))
        << said.toStdString();

    // The first operator names a point: the other console and the
    // receiver's register file take the name.
    const std::uint32_t serial = second->alarms().RowAt(row).alarm.serial;
    QTimer::singleShot(0, first.get(), [] {
        auto* dialog = qobject_cast<CStationPointDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->nameEdit()->setText(QStringLiteral("Банкомат у вокзала"));
        dialog->accept();
    });
    QTableView* points = first->findChild<QTableView*>(QStringLiteral("pointList"));
    ASSERT_NE(points, nullptr);
    QModelIndex pointRow;
    for (int i = 0; i < points->model()->rowCount(); ++i)
        if (points->model()->index(i, 0).data(Qt::UserRole).toUInt() == serial)
            pointRow = points->model()->index(i, 0);
    ASSERT_TRUE(pointRow.isValid());
    first->OpenPoint(pointRow);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return second->alarms().Text(second->alarms().RowOf(id), 0) == QStringLiteral("Банкомат у вокзала"); },
        5000));
    const auto registered = [&] {
        QFile file(folder + QStringLiteral("/SerialBase.base"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const RegisterContents contents = ParseRegister(file.readAll()).contents;
        for (std::size_t i = 0; i < contents.serials.size() && i < contents.names.size(); ++i)
            if (contents.serials[i] == serial)
                return contents.names[i];
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return registered() == QStringLiteral("Банкомат у вокзала"); }, 10000))
        << registered().toStdString();

    // The journal browser shows the station's events of today.
    QTimer::singleShot(0, first.get(), [] {
        auto* journal = qobject_cast<CHistoryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(journal, nullptr);
        EXPECT_GT(journal->events().Size(), 12);
        journal->reject();
    });
    first->OpenJournal();

    // The database goes away: the lists stay, marked, and come back fresh.
    StopService(service);
    cluster->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->IsStale(); }, 10000));
    EXPECT_TRUE(first->windowTitle().contains(QStringLiteral("нет связи с базой данных")));
    EXPECT_TRUE(first->DatabaseStatus().startsWith(QStringLiteral("Нет связи с базой данных")))
        << first->DatabaseStatus().toStdString();
    EXPECT_EQ(first->alarms().OpenCount(), 5);
    Shot("stale");
    ASSERT_TRUE(cluster->Start()) << cluster->error().toStdString();
    Reconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->IsStale(); }, 30000)) << first->DatabaseStatus().toStdString();
    EXPECT_EQ(first->alarms().OpenCount(), 5);
}

TEST_F(Console, ConsoleProcessesMarkWhatTheyShowAsStaleWhileTheDatabaseIsAwayAndComeBack)
{
    UsePostgres();
    QProcess service;
    StartService(service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("alarm")) >= 0; }, 30000));

    // Two consoles as their own processes, each with settings of its own.
    QProcess consoles[2];
    QByteArray said[2];
    for (int i = 0; i < 2; ++i) {
        const QString consoleHome = MakeTempFolder();
        ASSERT_TRUE(WriteServerSettings(consoleHome, FreePort(), MakeTempFolder()));
        UsePostgres(consoleHome);
        PrepareProgram(consoles[i], consoleHome);
        consoles[i].setProcessChannelMode(QProcess::SeparateChannels);
        consoles[i].start(QStringLiteral(VARKON), {QStringLiteral("--console")});
        ASSERT_TRUE(consoles[i].waitForStarted(10000));
    }
    const auto saidBy = [&](int i, const QString& text) {
        said[i] += consoles[i].readAllStandardError();
        return QString::fromUtf8(said[i]).contains(text);
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QTest::qWaitFor([&] { return saidBy(i, QStringLiteral("База данных станции:")); }, 30000))
            << said[i].toStdString();

    cluster->Stop();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QTest::qWaitFor([&] { return saidBy(i, QStringLiteral("Нет связи с базой данных")); }, 30000))
            << said[i].toStdString();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(consoles[i].state(), QProcess::Running);
    ASSERT_TRUE(cluster->Start()) << cluster->error().toStdString();
    for (int i = 0; i < 2; ++i) {
        said[i].clear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return saidBy(i, QStringLiteral("База данных станции:")); }, 60000))
            << said[i].toStdString();
    }
    for (QProcess& console : consoles) {
        console.terminate();
        ASSERT_TRUE(console.waitForFinished(30000));
        EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(console.exitCode(), 0);
    }
    StopService(service);
}
