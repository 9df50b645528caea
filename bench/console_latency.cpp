// console_latency: how long an alarm takes from its report frame to the
// row on an operator's console of a station. It starts a private
// PostgreSQL cluster, `Varkon --service` writing to it on a free loopback
// port, and a CStationFeed in this process as a console has it; emulated
// controllers then send the storm mix (plain and shock reports alternate,
// so every other report raises an alarm) and each alarm that the feed
// reads is paired with the shock frame it came from: the k-th alarm of a
// controller is its k-th shock frame. The delay is from the moment the
// frame's last byte went to the kernel to the feed's alarmsChanged (and,
// for the shock events, eventsAdded) for its row.
#include "server/model/event_codes.h"
#include "server/model/records.h"
#include "server/store/station_feed.h"
#include "server/store/store_target.h"
#include "sim/gprs_controllers.h"
#include "sim/gprs_plan.h"
#include "tests/support/pg_cluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Measures, for one run, the delay from each shock report frame leaving an emulated controller to
// its alarm and its event reaching a console feed, and prints loss and percentiles.
// CLatencyRun::Run drives the steps in order: StartCluster makes the database (and, if asked, a
// month-partitioned `event`), StartService writes a settings file and launches the service, and
// OpenFeed opens the feed and connects its signals. A sender thread then runs the controllers
// while the main thread turns the event loop, so OnAlarms and OnEvents stamp arrival times. The
// send hook stamps per-frame times into sentAt_ during controllers.Run on that other thread, which
// is why the slots are atomic. After the settle wait and the service stop, the arrivals of each
// controller are paired with its sent odd-indexed frames. Serials start at kSerialBase, so serial
// minus the base indexes the per-controller vectors.
constexpr std::uint32_t kSerialBase = 2000000;
constexpr int kStartDeadlineMs = 60000;  // the service listening and its tables made
constexpr int kStopDeadlineMs = 60000;
// Upper bound for --controllers; sentAt_ holds controllers × frames slots, e.g. the defaults 2000
// × 30 = 60000.
constexpr int kMaxControllers = 30000;
constexpr int kMaxDurationS = 600;
constexpr int kHoldMs = 3000;           // connections kept open after the last frame
// An alarm whose delay reaches kSlowMs × 1e6 ns is tallied in slowBySecond under the whole second,
// counted from the start of sending, in which its frame went out.
constexpr std::int64_t kSlowMs = 100;  // delays counted by the second they happen in

QString Text(const char* latin1) { return QString::fromLatin1(latin1); }

// Monotonic nanoseconds; only differences are used, so send stamps and arrival stamps taken on
// different threads share one clock.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall-clock seconds since the Unix epoch, used only to pick the feed's starting point.
std::int64_t WallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs the event loop until `done` holds, looked at every `everyMs`, or
// `ms` have passed. The loop waits in the kernel meanwhile, so the feed's
// notifications are taken the moment they arrive.
bool WaitFor(const std::function<bool()>& done, int ms, int everyMs = 10)
{
    // A condition already met returns at once, without building and spinning an event loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(everyMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The single-shot quit caps the wait; if it fires first, the final done() below reports
    // whether the condition was met anyway.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    // Re-evaluated rather than remembered, so a condition that became true between the last tick
    // and the timeout still counts as met.
    return done();
}

// True when a loopback TCP connect to port completes within 200 ms; the socket closes when it goes
// out of scope.
bool PortAnswers(std::uint16_t port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Listening on port 0 lets the kernel pick an unused loopback port; probe releases it on return,
// and the number is then written into the service's settings.
std::uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double Percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// Takes the vector by value, so sorting leaves the caller's copy alone; lost is sent minus shown,
// clamped at zero when more rows were paired than frames were counted.
void PrintDelays(const char* what, std::vector<double> delaysMs, std::uint64_t sent)
{
    std::sort(delaysMs.begin(), delaysMs.end());
    const std::uint64_t shown = delaysMs.size();
    std::printf("%-8s shown %llu of %llu sent, lost %llu", what, static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(sent > shown ? sent - shown : 0));
    if (delaysMs.empty()) {
        std::printf("\n");
        return;
    }
    const auto over = std::count_if(delaysMs.begin(), delaysMs.end(), [](double d) { return d >= 1000.0; });
    std::printf("; frame to console: median %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms; %lld at 1 s or more\n",
                Percentile(delaysMs, 0.5), Percentile(delaysMs, 0.95), Percentile(delaysMs, 0.99), delaysMs.back(),
                static_cast<long long>(over));
}

// Echoes the service's merged output file line by line with a prefix; does nothing if the file
// cannot be opened, e.g. when the service never started.
void PrintLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            std::printf("  service: %s\n", line.constData());
}

// Command-line values after main's range checks; the defaults match the option defaults.
struct T_SETTINGS
{
    int controllers = 2000;
    int intervalMs = 1000;
    int durationS = 30;
    int settleMs = 15000;
    int partitions = 0;  // > 0: `event` made beforehand, partitioned by month
    bool showLog = false;
};

// Owns the temporary folder, the cluster, the service process and the feed for one run; the
// destructor stops the service, so an early return from Run does not leave it running.
class CLatencyRun
{
public:
    CLatencyRun(const T_SETTINGS& settings, QString varkon) : settings_(settings), varkon_(std::move(varkon)) {}
    ~CLatencyRun() { StopService(); }
    int Run();

private:
    bool StartCluster();
    QSqlDatabase Admin(const QString& database);
    bool Partition(QSqlDatabase& db);
    void PrintTables();
    bool StartService();
    void StopService();
    bool OpenFeed();
    void OnAlarms(const std::vector<std::int64_t>& ids);
    void OnEvents(int first, int count);

    T_SETTINGS settings_;
    QString varkon_;
    // Holds the service's home, base folder and log; QTemporaryDir removes it when the object is
    // destroyed.
    QTemporaryDir temp_;
    CPgCluster cluster_;
    QProcess service_;
    // Chosen by FreePort in StartService, then written both to the service's settings and to the
    // load plan.
    std::uint16_t port_ = 0;
    QString log_;
    std::unique_ptr<CStationFeed> feed_;
    std::uint32_t count_ = 0;  // frames per controller
    // When each frame went out, by (controller, frame index); 0 = not sent.
    std::unique_ptr<std::atomic<std::int64_t>[]> sentAt_;
    // When the feed showed each controller's alarms and shock events, in order.
    std::vector<std::vector<std::int64_t>> alarmSeen_;
    // Arrival times of EV_SHOCK events per controller, filled by OnEvents and paired separately
    // from the alarms.
    std::vector<std::vector<std::int64_t>> eventSeen_;
    std::unordered_set<std::int64_t> seenIds_;  // an alarm changed again is not shown anew
    // Distinct alarm ids stamped so far; the settle wait in Run compares it with the shock frames
    // sent.
    std::uint64_t alarmsShown_ = 0;
    std::uint64_t strayAlarms_ = 0;  // alarms no shock frame of the load explains
};

// Opens a superuser connection to database over the cluster's socket folder under the name
// admin-<database>. Callers keep the handle in an inner block so that no copy is alive when they
// call QSqlDatabase::removeDatabase with that name. On failure the error is printed and the
// unopened handle is still returned, so callers test isOpen.
QSqlDatabase CLatencyRun::Admin(const QString& database)
{
    QSqlDatabase admin = QSqlDatabase::addDatabase(Text("QPSQL"), Text("admin-") + database);
    admin.setHostName(cluster_.socketFolder());
    admin.setPort(cluster_.port());
    admin.setDatabaseName(database);
    admin.setUserName(CPgCluster::superUser());
    if (!admin.open())
        std::fprintf(stderr, "console_latency: %s\n", qPrintable(admin.lastError().text()));
    return admin;
}

// `event` as README advises for a large station: the service's columns and
// indexes on a parent partitioned by month (UTC), the partitions running up
// to the end of next month; the service then finds the table there.
bool CLatencyRun::Partition(QSqlDatabase& db)
{
    QStringList statements{
        Text("CREATE TABLE event (id BIGSERIAL, serial BIGINT NOT NULL, code INTEGER NOT NULL, "
             "source INTEGER NOT NULL, at BIGINT NOT NULL, receiver TEXT NOT NULL DEFAULT '', "
             "PRIMARY KEY (id, at)) PARTITION BY RANGE (at)"),
        Text("CREATE INDEX event_at ON event(at)"),
        Text("CREATE INDEX event_serial_at ON event(serial, at)")};
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // First partition month: N partitions start N − 2 months back, so the last one is next month.
    // E.g. current month 5 and N = 3: 2 − 3 = −1 gives month 4, and partitions for months 4, 5 and
    // 6 are made.
    QDate month = QDate(today.year(), today.month(), 1).addMonths(2 - settings_.partitions);
    // Each partition spans the first UTC second of its month up to the first second of the next,
    // in epoch seconds to match the BIGINT `at` column; the upper bound is exclusive, so
    // neighbours share an endpoint without overlap.
    for (int i = 0; i < settings_.partitions; ++i, month = month.addMonths(1))
        statements << QStringLiteral("CREATE TABLE event_%1 PARTITION OF event FOR VALUES FROM (%2) TO (%3)")
                          .arg(month.toString(Text("yyyy_MM")))
                          .arg(month.startOfDay(Qt::UTC).toSecsSinceEpoch())
                          .arg(month.addMonths(1).startOfDay(Qt::UTC).toSecsSinceEpoch());
    QSqlQuery query(db);
    // Runs in order and stops at the first failure; the parent table and its indexes must exist
    // before any partition is attached.
    for (const QString& statement : statements)
        if (!query.exec(statement)) {
            std::fprintf(stderr, "console_latency: %s\n", qPrintable(query.lastError().text()));
            return false;
        }
    return true;
}

// Starts the cluster, creates database varkon through the postgres database and, when partitions >
// 0, creates `event` inside varkon. Returns false on any failure after printing the error.
bool CLatencyRun::StartCluster()
{
    if (!cluster_.Start()) {
        std::fprintf(stderr, "console_latency: %s\n", qPrintable(cluster_.error()));
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase admin = Admin(Text("postgres"));
        QSqlQuery query(admin);
        ok = admin.isOpen() && query.exec(Text("CREATE DATABASE varkon"));
        if (admin.isOpen() && !ok)
            std::fprintf(stderr, "console_latency: %s\n", qPrintable(query.lastError().text()));
    }
    // Comes after the inner block on purpose: a connection name can only be dropped once no
    // QSqlDatabase handle refers to it.
    QSqlDatabase::removeDatabase(Text("admin-postgres"));
    if (ok && settings_.partitions > 0) {
        {
            QSqlDatabase admin = Admin(Text("varkon"));
            ok = admin.isOpen() && Partition(admin);
        }
        QSqlDatabase::removeDatabase(Text("admin-varkon"));
    }
    return ok;
}

// The rows the service wrote, by table (and by partition of `event`).
void CLatencyRun::PrintTables()
{
    {
        QSqlDatabase admin = Admin(Text("varkon"));
        QSqlQuery query(admin);
        // tableoid::regclass names the table each row is stored in, so a partitioned `event`
        // prints one line per partition; the alarm count is appended and everything is sorted by
        // name. A failed query prints nothing.
        if (query.exec(Text("SELECT tableoid::regclass::text, count(*) FROM event GROUP BY 1 "
                            "UNION ALL SELECT 'alarm', count(*) FROM alarm ORDER BY 1")))
            while (query.next())
                std::printf("rows:    %s %lld\n", qPrintable(query.value(0).toString()), query.value(1).toLongLong());
    }
    QSqlDatabase::removeDatabase(Text("admin-varkon"));
}

// Builds a private HOME with XDG folders and writes the service's INI settings there (port, base
// folder, database). It then starts `--service` with output merged into log_ and waits until the
// port accepts a connection or the process exits.
bool CLatencyRun::StartService()
{
    const QString home = temp_.filePath(Text("home"));
    const QString config = home + Text("/.config");
    const QString data = home + Text("/.local/share");
    const QString base = temp_.filePath(Text("base"));
    for (const QString& folder : {config, data, base})
        QDir().mkpath(folder);
    port_ = FreePort();
    const QString settingsFile = config + Text("/Ostrel/Varkon.conf");
    {
        // Scoped so sync and destruction write the file out before the process is started and
        // reads it.
        QSettings store(settingsFile, QSettings::IniFormat);
        store.setValue(Text("IP setting/IP port"), port_);
        store.setValue(Text("Setting/Base folder"), base);
        store.setValue(Text("Database/Driver"), Text("QPSQL"));
        store.setValue(Text("Database/Host"), cluster_.socketFolder());
        store.setValue(Text("Database/Port"), cluster_.port());
        store.setValue(Text("Database/Name"), Text("varkon"));
        store.setValue(Text("Database/User"), CPgCluster::superUser());
        store.sync();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the Qt service start with no display.
    env.insert(Text("QT_QPA_PLATFORM"), Text("offscreen"));
    env.insert(Text("HOME"), home);
    env.insert(Text("XDG_CONFIG_HOME"), config);
    env.insert(Text("XDG_DATA_HOME"), data);
    service_.setProcessEnvironment(env);
    log_ = temp_.filePath(Text("service.log"));
    service_.setProcessChannelMode(QProcess::MergedChannels);
    service_.setStandardOutputFile(log_);
    service_.start(varkon_, {Text("--service"), Text("--settings"), settingsFile});
    if (!service_.waitForStarted(kStartDeadlineMs))
        return false;
    // The wait also ends when the process stops running, so a crash at start does not cost the
    // whole deadline; the state check after it tells the two outcomes apart.
    const bool listening = WaitFor(
        [this] { return service_.state() != QProcess::Running || PortAnswers(port_); }, kStartDeadlineMs, 50);
    return listening && service_.state() == QProcess::Running;
}

// SIGTERM first, with up to kStopDeadlineMs for a normal exit so the exit code can be reported;
// SIGKILL only after that. A no-op once the process is not running, so the destructor can call it
// after Run has.
void CLatencyRun::StopService()
{
    if (service_.state() == QProcess::NotRunning)
        return;
    service_.terminate();
    if (!service_.waitForFinished(kStopDeadlineMs)) {
        std::fprintf(stderr, "console_latency: the service did not stop after SIGTERM; killing it\n");
        service_.kill();
        service_.waitForFinished();
    }
}

// Points a CStationFeed at the database the service writes to and retries Open every 200 ms until
// the service has made its tables. Only then are the feed's signals connected to the handlers.
bool CLatencyRun::OpenFeed()
{
    T_STORE_TARGET target;
    target.postgres = true;
    target.host = cluster_.socketFolder();
    target.port = cluster_.port();
    target.name = Text("varkon");
    target.user = CPgCluster::superUser();
    target.description = Text("база PostgreSQL \"varkon\"");
    feed_ = std::make_unique<CStationFeed>(target);
    // The service makes its tables at its start: the feed opens once they are there.
    const std::int64_t since = WallSeconds() - 86400;
    if (!WaitFor([&] { return feed_->Open(since); }, kStartDeadlineMs, 200)) {
        std::fprintf(stderr, "console_latency: the feed did not open: %s\n", qPrintable(feed_->error()));
        return false;
    }
    // Connected only after Open succeeds, so rows the feed loaded while opening do not reach
    // OnAlarms or OnEvents.
    QObject::connect(feed_.get(), &CStationFeed::alarmsChanged, [this](const std::vector<std::int64_t>& ids) { OnAlarms(ids); });
    QObject::connect(feed_.get(), &CStationFeed::eventsAdded, [this](int first, int count) { OnEvents(first, count); });
    QObject::connect(feed_.get(), &CStationFeed::failed,
                     [](const QString& reason) { std::fprintf(stderr, "console_latency: the feed failed: %s\n", qPrintable(reason)); });
    return true;
}

// Stamps one arrival time per new alarm id. Each id is looked up in the feed's current alarms: ids
// no longer there are skipped, and any alarm that is not EV_SHOCK from a load serial counts as
// stray. Otherwise now is appended to that controller's list the first time the id is seen, e.g.
// serial 2000005 lands in alarmSeen_[5].
void CLatencyRun::OnAlarms(const std::vector<std::int64_t>& ids)
{
    const std::int64_t now = NowNs();
    for (const std::int64_t id : ids) {
        const auto found = feed_->alarms().find(id);
        if (found == feed_->alarms().end())
            continue;
        const T_ALARM& alarm = found->second.alarm;
        const std::uint32_t serial = alarm.serial;
        // serial − kSerialBase is unsigned, so the lower-bound test must come first; serials at or
        // past kSerialBase + controllers are out of range.
        if (alarm.code != EV_SHOCK || serial < kSerialBase || serial - kSerialBase >= alarmSeen_.size()) {
            ++strayAlarms_;
            continue;
        }
        if (seenIds_.insert(id).second) {
            alarmSeen_[serial - kSerialBase].push_back(now);
            ++alarmsShown_;
        }
    }
}

// The feed reports appended rows as the range [first, first + count); each EV_SHOCK row from a
// load serial stamps its controller. Indexes past the current size are skipped, and rows of other
// codes, such as plain reports, are ignored.
void CLatencyRun::OnEvents(int first, int count)
{
    const std::int64_t now = NowNs();
    const auto& events = feed_->events();
    for (std::size_t i = std::size_t(first); i < std::size_t(first + count) && i < events.size(); ++i) {
        const std::uint32_t serial = events[i].event.serial;
        const std::uint8_t code = events[i].event.code;
        if (code == EV_SHOCK && serial >= kSerialBase && serial - kSerialBase < eventSeen_.size())
            eventSeen_[serial - kSerialBase].push_back(now);
    }
}

// Returns 0 only when every shock frame sent got exactly one paired alarm, no stray or early alarm
// was seen and no connection failed. Returns 2 when the Varkon path is not executable and 1 for
// any other failure.
int CLatencyRun::Run()
{
    if (!temp_.isValid())
        return 1;
    if (!QFileInfo(varkon_).isExecutable()) {
        std::fprintf(stderr, "console_latency: %s is not a program\n", qPrintable(varkon_));
        return 2;
    }
    const std::int64_t clusterStart = NowNs();
    if (!StartCluster())
        return 1;
    std::printf("PostgreSQL: private cluster on %s, port %d (started in %.1f s)%s\n", qPrintable(cluster_.socketFolder()),
                cluster_.port(), double(NowNs() - clusterStart) / 1e9,
                settings_.partitions > 0 ? qPrintable(QStringLiteral("; event partitioned by month, %1 partitions")
                                                          .arg(settings_.partitions))
                                         : "");
    if (!StartService()) {
        std::fprintf(stderr, "console_latency: the service did not start listening on port %u\n", port_);
        StopService();
        PrintLog(log_);
        return 1;
    }
    if (!OpenFeed()) {
        StopService();
        PrintLog(log_);
        return 1;
    }

    T_GPRSPLAN plan;
    plan.port = port_;
    plan.controllers = std::uint32_t(settings_.controllers);
    plan.serialBase = kSerialBase;
    // Frames per controller, e.g. 30 s at 1000 ms gives 30 and at 300 ms gives 100; integer
    // division drops any remainder.
    plan.count = std::uint32_t(std::int64_t(settings_.durationS) * 1000 / settings_.intervalMs);
    plan.intervalMs = settings_.intervalMs;
    plan.spread = true;
    plan.alternate = true;
    plan.alarmFlags = CReportFrameWriter::kShock;
    // The connections stay open a while after the last frame: controllers
    // do not all hang up at once, and the service's work of closing
    // thousands of them would otherwise hold up the last alarms.
    plan.holdMs = kHoldMs;
    count_ = plan.count;
    // Zeroed so that an unsent frame reads as 0 in the counting and pairing below.
    const std::size_t frames = std::size_t(plan.controllers) * count_;
    sentAt_ = std::make_unique<std::atomic<std::int64_t>[]>(frames);
    for (std::size_t i = 0; i < frames; ++i)
        sentAt_[i] = 0;
    alarmSeen_.assign(plan.controllers, {});
    eventSeen_.assign(plan.controllers, {});

    CGprsControllers controllers(plan);
    // Maps serial and frame index to the frame's slot; serials start at kSerialBase as set in the
    // plan.
    controllers.SetSentHook([this](std::uint32_t serial, std::uint64_t index) {
        const std::size_t at = std::size_t(serial - kSerialBase) * count_ + std::size_t(index);
        sentAt_[at] = NowNs();
    });
    // Only every other frame is a shock: 2000 controllers at 1000 ms send 2000 frames a second,
    // 1000 of them alarms.
    const double alarmRate = double(settings_.controllers) * 1000.0 / settings_.intervalMs / 2.0;
    std::printf("load: %d controllers, a report every %d ms each for %d s, every other one a shock alarm: "
                "%.0f alarms a second\n",
                settings_.controllers, settings_.intervalMs, settings_.durationS, alarmRate);
    std::fflush(stdout);
    std::atomic<bool> senderDone{false};
    T_GPRSRESULT sent;
    const std::int64_t started = NowNs();
    // Run blocks, so it gets its own thread while this thread keeps the event loop turning for the
    // feed's signals.
    std::thread sender([&] {
        sent = controllers.Run();
        senderDone = true;
    });
    // Allows the duration plus 120 s; past that, Stop is requested and 10 s more are given before
    // the join.
    WaitFor([&] { return senderDone.load(); }, (settings_.durationS + 120) * 1000);
    if (!senderDone) {
        controllers.Stop();
        WaitFor([&] { return senderDone.load(); }, 10000);
    }
    sender.join();
    // The kHoldMs hold after the last frame is taken out of the elapsed time.
    const double sendSeconds = double(NowNs() - started) / 1e9 - kHoldMs / 1000.0;

    // The shock frames that went out; the alarms still on their way get the settle time.
    std::uint64_t shockSent = 0;
    // Shock frames actually sent are the nonzero slots at odd indexes; e.g. count_ = 30 gives
    // indexes 1, 3, …, 29, fifteen per controller.
    for (std::uint32_t c = 0; c < plan.controllers; ++c)
        for (std::uint32_t i = 1; i < count_; i += 2)
            if (sentAt_[std::size_t(c) * count_ + i] != 0)
                ++shockSent;
    // Ends early once every sent shock frame has a shown alarm; otherwise settleMs caps the wait.
    // The service is stopped afterwards, so the tables are final for PrintTables.
    WaitFor([&] { return alarmsShown_ >= shockSent; }, settings_.settleMs);
    StopService();

    std::vector<double> alarmDelays;
    std::vector<double> eventDelays;
    std::int64_t earlyMatches = 0;
    // Alarms of 100 ms or more by the second of the run their frame was sent in.
    std::map<std::int64_t, int> slowBySecond;
    for (std::uint32_t c = 0; c < plan.controllers; ++c) {
        // Walks the arrivals in order beside the odd frame indexes and skips shock frames that
        // never went out, so the k-th arrival pairs with the k-th sent shock frame. E.g. if frame
        // 3 was not sent, arrivals pair with frames 1, 5, 7 and so on. Arrivals past the last
        // shock frame are dropped, and an arrival earlier than its frame adds to earlyMatches.
        const auto pair = [&](const std::vector<std::int64_t>& seen, std::vector<double>& delays, bool alarms) {
            std::uint32_t index = 1;
            for (const std::int64_t at : seen) {
                // The k-th alarm of a controller is its k-th shock frame sent.
                while (index < count_ && sentAt_[std::size_t(c) * count_ + index] == 0)
                    index += 2;
                if (index >= count_)
                    break;
                const std::int64_t sentAt = sentAt_[std::size_t(c) * count_ + index];
                if (at < sentAt)
                    ++earlyMatches;
                delays.push_back(double(at - sentAt) / 1e6);
                // E.g. a frame sent 12.4 s after started, with a 150 ms delay, adds one to second
                // 12.
                if (alarms && at - sentAt >= kSlowMs * 1000000)
                    ++slowBySecond[(sentAt - started) / 1000000000];
                index += 2;
            }
        };
        pair(alarmSeen_[c], alarmDelays, true);
        pair(eventSeen_[c], eventDelays, false);
    }

    std::printf("sent:    %llu reports in %.1f s (%llu not sent), %llu of them shock alarms; "
                "connections %u made, %u failed, %u lost\n",
                static_cast<unsigned long long>(sent.framesSent), sendSeconds,
                static_cast<unsigned long long>(sent.framesUnsent), static_cast<unsigned long long>(shockSent),
                sent.connected, sent.connectFailed, sent.connectionsLost);
    PrintDelays("alarms:", alarmDelays, shockSent);
    PrintDelays("events:", eventDelays, shockSent);
    if (!slowBySecond.empty()) {
        std::printf("alarms of %lld ms or more, by the second of the run their frame was sent in:",
                    static_cast<long long>(kSlowMs));
        for (const auto& [second, count] : slowBySecond)
            std::printf(" %llds: %d", static_cast<long long>(second), count);
        std::printf("\n");
    }
    if (strayAlarms_ > 0 || earlyMatches > 0)
        std::printf("unexplained: %llu alarms of no shock frame, %lld seen before their frame was sent\n",
                    static_cast<unsigned long long>(strayAlarms_), static_cast<long long>(earlyMatches));
    PrintTables();
    // A crash or kill is reported as -1 rather than as an exit code.
    const int exit = service_.exitStatus() == QProcess::NormalExit ? service_.exitCode() : -1;
    std::printf("service: exit status %d after SIGTERM\n", exit);
    if (settings_.showLog || exit != 0)
        PrintLog(log_);
    const bool complete = !alarmDelays.empty() && alarmDelays.size() == shockSent && strayAlarms_ == 0
                          && earlyMatches == 0 && sent.connectFailed == 0;
    return complete ? 0 : 1;
}

// Reads the option as an int and accepts it only within [low, high] inclusive; on failure it
// prints the option's first name with the range and leaves *value untouched.
bool ParseRange(const QCommandLineParser& parser, const QCommandLineOption& option, int low, int high, int* value)
{
    bool ok = false;
    const int v = parser.value(option).toInt(&ok);
    if (!ok || v < low || v > high) {
        std::fprintf(stderr, "console_latency: --%s takes %d..%d\n", qPrintable(option.names().first()), low, high);
        return false;
    }
    *value = v;
    return true;
}

} // namespace

// Parses and range-checks the options, checks the open-file limit, ignores SIGPIPE and resolves
// the Varkon path before the run. Exit code 2 means bad arguments or too low a file limit.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(Text(
        "Frame-to-console latency of a station: a private PostgreSQL cluster, Varkon --service\n"
        "writing to it, a console's feed in this process, and emulated controllers sending the\n"
        "storm mix (every other report a shock alarm). Prints the alarms shown, lost, and the\n"
        "delay from each frame's send to its row in the feed (median, 95th, 99th percentile, max)."));
    parser.addHelpOption();
    const QCommandLineOption varkon(Text("varkon"), Text("Path of the Varkon binary (default: ../server/Varkon from here)."), Text("path"));
    const QCommandLineOption controllers(Text("controllers"), Text("Controllers, one connection each (default 2000)."), Text("n"), Text("2000"));
    const QCommandLineOption interval(Text("interval"), Text("Milliseconds between a controller's reports (default 1000)."), Text("ms"), Text("1000"));
    const QCommandLineOption duration(Text("duration"), Text("Seconds of reporting (default 30)."), Text("s"), Text("30"));
    const QCommandLineOption settle(Text("settle"), Text("Longest wait, in ms, for the last alarms after the last report (default 15000)."), Text("ms"), Text("15000"));
    const QCommandLineOption partitions(Text("partitions"), Text("Make `event` beforehand, partitioned by month, with this many monthly partitions up to next month (default 0: the service makes it)."), Text("n"), Text("0"));
    const QCommandLineOption log(Text("log"), Text("Print the service's log at the end."));
    parser.addOptions({varkon, controllers, interval, duration, settle, partitions, log});
    parser.process(app);

    T_SETTINGS settings;
    if (!ParseRange(parser, controllers, 1, kMaxControllers, &settings.controllers)
        || !ParseRange(parser, interval, 10, 60000, &settings.intervalMs)
        || !ParseRange(parser, duration, 1, kMaxDurationS, &settings.durationS)
        || !ParseRange(parser, settle, 0, 600000, &settings.settleMs)
        || !ParseRange(parser, partitions, 0, 1200, &settings.partitions))
        return 2;
    settings.showLog = parser.isSet(log);
    // Needs one descriptor per controller connection plus 256 spare.
    if (RaiseFileLimit() < std::uint64_t(settings.controllers) + 256) {
        std::fprintf(stderr, "console_latency: %d connections need more open files than allowed\n", settings.controllers);
        return 2;
    }
    // Writing to a socket whose peer has closed would otherwise raise SIGPIPE and end the process;
    // with the signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    const QString program = parser.isSet(varkon)
                                ? QFileInfo(parser.value(varkon)).absoluteFilePath()
                                : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(Text("../server/Varkon"));
    CLatencyRun run(settings, QDir::cleanPath(program));
    return run.Run();
}
