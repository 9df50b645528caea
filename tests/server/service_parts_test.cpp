// The service's journal lines and its watchdog interval, in process.
#include "server/service/service_log.h"
#include "server/service/service_notifier.h"
#include "tests/support/temp_env.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(ServiceLog, LinesCarryTheirPriorityWhenStandardErrorIsTheJournal)
{
    // Standard error goes to a file that JOURNAL_STREAM names, as systemd
    // names its stream to a service.
    const QString path = MakeTempFolder() + QStringLiteral("/stderr");
    // Standard error is pointed at this file, and its device and inode, joined as "dev:ino", go
    // into JOURNAL_STREAM so that ServiceLog sees its standard error as the journal's stream.
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(file, &info), 0);
    const QByteArray stream = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':'
        + QByteArray::number(static_cast<qulonglong>(info.st_ino));
    ::setenv("JOURNAL_STREAM", stream.constData(), 1);
    // Flushed before and after the redirection so no buffered text lands on the wrong descriptor;
    // the duplicate saved here restores the real standard error afterwards.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ServiceLog::Info(QStringLiteral("Сервер запущен."));
    ServiceLog::Warning(QStringLiteral("Файл базы точек повреждён:\nпрочитано 3 точки"));
    ServiceLog::Error(QStringLiteral("Порт 49275 занят"));
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    ::unsetenv("JOURNAL_STREAM");

    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Each line starts with its syslog level, 6 for info, 4 for warning and 3 for error, and a
    // newline inside a message becomes a space, keeping one entry per line.
    EXPECT_EQ(QString::fromUtf8(written.readAll()),
              QStringLiteral("<6>Сервер запущен.\n<4>Файл базы точек повреждён: прочитано 3 точки\n<3>Порт 49275 занят\n"));
}

TEST(ServiceNotifier, TheWatchdogIsFedAtHalfItsTime)
{
    ::unsetenv("WATCHDOG_PID");
    // WATCHDOG_USEC is in microseconds and the interval, half of it, in milliseconds: 30000000 us
    // is 30000 ms, halved to 15000; unset or "0" gives 0.
    const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"30000000", 15000}, {"1000000", 500}, {"0", 0}};
    for (const auto& [usec, interval] : cases) {
        if (usec)
            ::setenv("WATCHDOG_USEC", usec, 1);
        else
            ::unsetenv("WATCHDOG_USEC");
        const CServiceNotifier notifier;
        EXPECT_EQ(notifier.watchdogIntervalMs(), interval) << (usec ? usec : "none");
    }
    ::unsetenv("WATCHDOG_USEC");
}
