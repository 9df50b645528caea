/*
 * Runs a throwaway PostgreSQL server for tests by driving the installed initdb and pg_ctl through
 * QProcess. Start makes a temporary folder once and runs initdb into its data subfolder. It then
 * starts the server with its socket, log and data all under that folder. Stop shuts the server
 * down, and a later Start reuses the same data. Both programs go through Run, which records the
 * reason for any failure in error_ for Start to report, and under root the folder is handed to an
 * unprivileged user that runs each program.
 */
#include "tests/support/pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char kPostgresRoot[] = "/usr/lib/postgresql";
// The user PostgreSQL's programs run as when the tests run as root.
constexpr char kUnprivileged[] = "nobody";
// Generous: initdb on a loaded machine takes many seconds.
constexpr int kInitTimeoutMs = 180000;
constexpr int kStartTimeoutSeconds = 120;
constexpr int kStopTimeoutMs = 60000;

// Lets the OS choose a free loopback port by listening on port 0. The port is released when probe
// is destroyed on return, so another process may take it before the server binds it.
int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool AsRoot() { return ::geteuid() == 0; }

} // namespace

CPgCluster::CPgCluster() : bin_(BinFolder()) {}

// Stop runs in the body, before the members are destroyed, so the server is down before the
// temporary folder holding its data is removed.
CPgCluster::~CPgCluster()
{
    Stop();
}

// Picks the highest version that has both initdb and pg_ctl. QVersionNumber compares numerically,
// so with folders 9.6 and 16 the result is the bin of 16, where a string comparison would pick
// 9.6.
QString CPgCluster::BinFolder()
{
    QString best;
    QVersionNumber bestVersion;
    const QDir root(QString::fromLatin1(kPostgresRoot));
    for (const QString& version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber number = QVersionNumber::fromString(version);
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl"))
            && (best.isEmpty() || number > bestVersion)) {
            best = bin;
            bestVersion = number;
        }
    }
    return best;
}

QString CPgCluster::socketFolder() const { return folder_ ? folder_->path() : QString(); }

QString CPgCluster::DataFolder() const { return socketFolder() + QStringLiteral("/data"); }

// LC_ALL=C keeps the programs' messages and locale independent of the machine. On a timeout the
// process is killed and reaped before its output is read. Either failure overwrites error_.
bool CPgCluster::Run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(socketFolder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    const QString path = bin_ + QLatin1Char('/') + program;
    if (AsRoot())
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QString::fromLatin1(kUnprivileged), QStringLiteral("--"), path}
                          + arguments);
    else
        process.start(path, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        error_ = QStringLiteral("%1 did not finish: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ = QStringLiteral("%1 failed (%2): %3")
                     .arg(program)
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool CPgCluster::Start()
{
    if (running_)
        return true;
    if (bin_.isEmpty()) {
        error_ = QStringLiteral("PostgreSQL is not installed (no %1/*/bin/initdb)").arg(QString::fromLatin1(kPostgresRoot));
        return false;
    }
    // initdb runs once per object. After a Stop, Start skips straight to starting the server and
    // reuses the existing data.
    if (!created_) {
        folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pg-XXXXXX"));
        if (!folder_->isValid()) {
            error_ = QStringLiteral("no temporary folder for the cluster");
            return false;
        }
        // The folder is created owned by the user running the tests, so it is handed to the
        // unprivileged user that initdb and the server run as; otherwise they could not write in
        // it.
        if (AsRoot()) {
            const passwd* user = ::getpwnam(kUnprivileged);
            if (!user || ::chown(QFile::encodeName(socketFolder()).constData(), user->pw_uid, user->pw_gid) != 0) {
                error_ = QStringLiteral("the cluster's folder cannot be given to %1").arg(QString::fromLatin1(kUnprivileged));
                return false;
            }
        }
        if (!Run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), DataFolder(), QStringLiteral("-U"), superUser(), QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
                 kInitTimeoutMs))
            return false;
        created_ = true;
    }
    // A port found free may be taken before the server binds it: try a few.
    // A server started again keeps its port first, as a restarted server
    // does for the programs connected to it.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Attempt 0 reuses the previous port when there is one. A first start and every later
        // attempt ask FreePort for a new port.
        port_ = attempt == 0 && port_ != 0 ? port_ : FreePort();
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -F").arg(socketFolder()).arg(port_);
        // Run's timeout is pg_ctl's own -t wait of 120 s plus 10 s, 130000 ms, so pg_ctl normally
        // gives up and reports before Run kills it.
        if (Run(QStringLiteral("pg_ctl"),
                {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QString::number(kStartTimeoutSeconds),
                 QStringLiteral("-D"), DataFolder(), QStringLiteral("-l"), socketFolder() + QStringLiteral("/server.log"),
                 QStringLiteral("-o"), options},
                kStartTimeoutSeconds * 1000 + 10000)) {
            running_ = true;
            return true;
        }
    }
    // error_ still holds the last pg_ctl failure, and the last 4000 bytes of the server's log are
    // appended to it.
    QFile log(socketFolder() + QStringLiteral("/server.log"));
    if (log.open(QIODevice::ReadOnly))
        error_ += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll().right(4000));
    return false;
}

void CPgCluster::Stop()
{
    if (!running_)
        return;
    // running_ is cleared first so a failing stop is not repeated by the destructor. Run's result
    // is ignored.
    running_ = false;
    Run(QStringLiteral("pg_ctl"),
        {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-D"),
         DataFolder()},
        kStopTimeoutMs);
}
