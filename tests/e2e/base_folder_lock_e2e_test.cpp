// One server per base folder, with the program as processes: a second
// Varkon on the folder of a running one is refused, says who holds the
// folder and writes nothing there; the first one's day file survives its
// kill -9, and the next start needs no clearing of a stale lock.
#include "server/core/base_folder_lock.h"
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "tests/support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include <signal.h>

namespace {

constexpr int kDeadlineMs = 20000;

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a folder with its size, time of change and bytes.
using Snapshot = std::map<QString, std::tuple<qint64, qint64, QByteArray>>;

Snapshot Take(const QString& folder)
{
    Snapshot files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        files[info.fileName()] = {info.size(), info.lastModified().toMSecsSinceEpoch(),
                                  ReadAll(info.absoluteFilePath())};
    return files;
}

class BaseFolderLockProcess : public ::testing::Test
{
protected:
    BaseFolderLockProcess()
    {
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        EXPECT_TRUE(WriteServerSettings(home, port, folder));
    }

    ~BaseFolderLockProcess() override
    {
        for (QProcess* server : {&first, &second})
            if (server->state() != QProcess::NotRunning) {
                server->kill();
                server->waitForFinished(kDeadlineMs);
            }
    }

    void Start(QProcess& server, bool captureErrors = false)
    {
        PrepareProgram(server, home);
        if (captureErrors)
            server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral(VARKON), {});
        ASSERT_TRUE(server.waitForStarted(kDeadlineMs));
    }

    QString TodayFile() const { return CDayJournal::DayFileName(folder, QDateTime::currentSecsSinceEpoch()); }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> events;
        CDayJournal::ReadDayFile(TodayFile(), events);
        return events;
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QProcess first;
    QProcess second;
};

} // namespace

TEST_F(BaseFolderLockProcess, ASecondServerIsRefusedAndTheFirstOnesJournalSurvivesItsKill)
{
    Start(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Journal().empty(); }, kDeadlineMs));
    QProcess emulator;
    emulator.start(QStringLiteral(GPRS_SIM),
                   {QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial"), QStringLiteral("700001"),
                    QStringLiteral("--controllers"), QStringLiteral("2"), QStringLiteral("--count"), QStringLiteral("4"),
                    QStringLiteral("--interval"), QStringLiteral("50"), QStringLiteral("--alternate")});
    ASSERT_TRUE(emulator.waitForFinished(30000));
    ASSERT_EQ(emulator.exitCode(), 0);
    // The start, and per point: new point, found, shock, found, shock.
    constexpr std::size_t kEvents = 1 + 2 * 5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal().size() >= kEvents; }, kDeadlineMs)) << Journal().size();
    // The new points reach the register about a second after they came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder + QStringLiteral("/SerialBase.base")); },
                                kDeadlineMs));
    const std::vector<T_EVENT> recorded = Journal();
    const Snapshot before = Take(folder);
    ASSERT_TRUE(before.count(QString::fromUtf16(CBaseFolderLock::kFileName)));

    // The second server, for the same user and folder.
    Start(second, true);
    ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("уже использует другой сервер мониторинга: процесс %1")
                                  .arg(first.processId())))
        << said.toStdString();
    EXPECT_TRUE(said.contains(folder)) << said.toStdString();
    EXPECT_EQ(Take(folder), before); // nothing written, nothing added
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first dies without its stop: what it journaled stays.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(kDeadlineMs));
    const std::vector<T_EVENT> left = Journal();
    ASSERT_EQ(left.size(), recorded.size());
    std::size_t shocks = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(left[i].code, recorded[i].code) << i;
        EXPECT_EQ(left[i].serial, recorded[i].serial) << i;
        shocks += left[i].code == EV_SHOCK ? 1 : 0;
    }
    EXPECT_EQ(shocks, 4u);

    // The kernel let the lock go with the process: the next server starts
    // (its start follows the killed one's without a stop between, so it is
    // not journaled again) and receives.
    Start(second);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        kDeadlineMs));
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
    EXPECT_EQ(second.exitCode(), 0);
    const std::vector<T_EVENT> after = Journal();
    ASSERT_EQ(after.size(), left.size() + 1);
    EXPECT_EQ(after.back().code, EV_SERVER_STOPPED);
    for (std::size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(after[i].code, left[i].code) << i;
}
