// Varkon --service as systemd runs it: no display, settings from a file of
// its own, readiness, status and the watchdog through NOTIFY_SOCKET, fed by
// the controller emulator, stopped by SIGTERM; and --status, --console and
// the command line's refusals.
#include "server/model/event_codes.h"
#include "server/storage/day_journal.h"
#include "tests/support/temp_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The receiving end of sd_notify: a datagram socket whose path goes into
// the service's NOTIFY_SOCKET.
class NotifySocket
{
public:
    explicit NotifySocket(const QString& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
        QFile::remove(path_);
    }
    bool IsBound() const { return bound_; }

    // Every message received so far, in order.
    const QStringList& Messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            messages_.append(QString::fromUtf8(buffer, static_cast<int>(got)));
        }
        return messages_;
    }
    // Whether a message carried the line `line`.
    bool Got(const QString& line)
    {
        for (const QString& message : Messages())
            if (message.split(QLatin1Char('\n')).contains(line))
                return true;
        return false;
    }
    int Count(const QString& line)
    {
        int count = 0;
        for (const QString& message : Messages())
            count += message.split(QLatin1Char('\n')).count(line);
        return count;
    }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList messages_;
};

class VarkonService : public ::testing::Test
{
protected:
    VarkonService()
    {
        home = MakeTempFolder();
        folder = MakeTempFolder();
        port = FreePort();
        // The per-user settings name another port and folder: only the
        // file on the command line may be used.
        EXPECT_TRUE(WriteServerSettings(home, port, folder));
        settingsFile = home + QStringLiteral("/varkon.conf");
        EXPECT_TRUE(QFile::rename(home + QStringLiteral("/.config/Ostrel/Varkon.conf"), settingsFile));
        EXPECT_TRUE(WriteServerSettings(home, FreePort(), MakeTempFolder()));
    }

    // As systemd starts it: no display and no platform at all.
    void Prepare(QProcess& program, const QProcessEnvironment& extra = {})
    {
        PrepareProgram(program, home);
        QProcessEnvironment env = program.processEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC",
                                 "WATCHDOG_PID", "JOURNAL_STREAM"})
            env.remove(QString::fromLatin1(name));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::SeparateChannels);
    }

    // Runs a short Varkon command; its exit status, output and error output.
    struct Outcome
    {
        int status = -1;
        QString out;
        QString err;
    };
    Outcome RunVarkon(const QStringList& arguments)
    {
        QProcess program;
        Prepare(program);
        program.start(QStringLiteral(VARKON), arguments);
        EXPECT_TRUE(program.waitForFinished(60000)) << arguments.join(u' ').toStdString();
        return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                QString::fromUtf8(program.readAllStandardError())};
    }

    std::vector<T_EVENT> Journal() const
    {
        std::vector<T_EVENT> events;
        CDayJournal::ReadDayFile(CDayJournal::DayFileName(folder, QDateTime::currentSecsSinceEpoch()), events);
        return events;
    }

    QString home;
    QString folder;
    quint16 port = 0;
    QString settingsFile;
};

bool Accepts(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(1000);
}

} // namespace

TEST_F(VarkonService, ReceivesTellsSystemdAndStopsOnSigterm)
{
    NotifySocket notify(home + QStringLiteral("/notify"));
    ASSERT_TRUE(notify.IsBound());
    EXPECT_EQ(RunVarkon({QStringLiteral("--status"), QStringLiteral("--settings"), settingsFile}).out,
              QStringLiteral("stopped\n"));

    QProcessEnvironment systemd;
    systemd.insert(QStringLiteral("NOTIFY_SOCKET"), home + QStringLiteral("/notify"));
    systemd.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000")); // a keep-alive every 0.5 s
    // A window would need this platform's display, which is not there.
    systemd.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess service;
    Prepare(service, systemd);
    service.start(QStringLiteral(VARKON), {QStringLiteral("--service"), QStringLiteral("--settings"), settingsFile});
    ASSERT_TRUE(service.waitForStarted(10000));

    // Ready once it listens, with a status line naming the port.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notify.Got(QStringLiteral("READY=1")); }, 30000))
        << service.readAllStandardError().toStdString();
    EXPECT_TRUE(Accepts(port));
    EXPECT_TRUE(notify.Got(QStringLiteral("STATUS=Приём отчётов на порту %1; папка базы %2").arg(port).arg(folder)))
        << notify.Messages().join(u'|').toStdString();
    const auto status = RunVarkon({QStringLiteral("--status"), QStringLiteral("--settings"), settingsFile});
    EXPECT_EQ(status.out, QStringLiteral("active\n"));
    EXPECT_EQ(status.status, 0);

    // A second receiver on the same folder is refused and writes nothing.
    const auto second = RunVarkon({QStringLiteral("--service"), QStringLiteral("--settings"), settingsFile});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("уже использует другой сервер мониторинга: процесс"))) << second.err.toStdString();

    QProcess emulator;
    emulator.start(QStringLiteral(GPRS_SIM),
                   {QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial"), QStringLiteral("123456"),
                    QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--interval"), QStringLiteral("50"),
                    QStringLiteral("--alternate")});
    ASSERT_TRUE(emulator.waitForFinished(30000));
    EXPECT_EQ(emulator.exitCode(), 0) << emulator.readAll().constData();
    // The start, the new point, and its found and shock reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Journal().size() >= 4; }, 20000)) << Journal().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notify.Count(QStringLiteral("WATCHDOG=1")) >= 2; }, 20000));

    service.terminate(); // SIGTERM
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(notify.Got(QStringLiteral("STOPPING=1")));

    const std::vector<T_EVENT> events = Journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().code, EV_SERVER_STARTED);
    EXPECT_EQ(events.back().code, EV_SERVER_STOPPED);
    std::vector<std::uint8_t> fromPoint;
    for (const T_EVENT& e : events)
        if (e.serial == 123456)
            fromPoint.push_back(e.code);
    EXPECT_EQ(fromPoint, (std::vector<std::uint8_t>{EV_NEW_POINT, EV_POINT_FOUND, EV_SHOCK}));

    // One message a line, the alarm among them, the stop last.
    const QStringList lines = QString::fromUtf8(service.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.constLast(), QStringLiteral("Сервер остановлен"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Сервер запущен.")));
    EXPECT_TRUE(lines.filter(QStringLiteral(": %1").arg(EventText(EV_SHOCK).text)).size() == 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(RunVarkon({QStringLiteral("--status"), QStringLiteral("--settings"), settingsFile}).status, 3);
}

TEST_F(VarkonService, CommandLinesItRefuses)
{
    const struct
    {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{QStringLiteral("--console"), QStringLiteral("--settings"), settingsFile},
         QStringLiteral("база данных станции не настроена")},
        {{QStringLiteral("--service"), QStringLiteral("--console")},
         QStringLiteral("Режимы --service, --console, --status и --import нельзя задать вместе.")},
        {{QStringLiteral("--service"), QStringLiteral("--settings"), home + QStringLiteral("/nothing.conf")},
         QStringLiteral("Файл установок \"%1/nothing.conf\" не найден или не читается.").arg(home)},
        {{QStringLiteral("--status"), QStringLiteral("extra")}, QStringLiteral("Лишний аргумент \"extra\".")},
        // A desk's settings name no station database to copy into.
        {{QStringLiteral("--import"), QStringLiteral("--settings"), settingsFile},
         QStringLiteral("база данных станции не настроена: для переноса нужна база PostgreSQL")},
    };
    for (const auto& [arguments, error] : cases) {
        const auto outcome = RunVarkon(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(outcome.err.contains(error)) << outcome.err.toStdString();
    }
    // Nothing was received or written by any of them.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    const auto help = RunVarkon({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--service", "--console", "--status", "--import", "--settings <file>"})
        EXPECT_TRUE(help.out.contains(QLatin1StringView(option))) << option;
}
