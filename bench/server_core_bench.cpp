// Cost of a report in the server core with a full day's load: 10,000 points,
// 200,000 events today, the three list models with a view on each. Also the
// start-up work for 10,000 points and two days of 100,000 events, and the cost
// of cutting a connection's byte stream into frames.
#include "common/manual_clock.h"
#include "server/alarms/alarm_book.h"
#include "server/link/alert_presenter.h"
#include "server/link/event_pipeline.h"
#include "server/link/rx_pkg.h"
#include "server/link/sound_player.h"
#include "server/model/event_codes.h"
#include "server/model/point_base.h"
#include "server/model/report_frame.h"
#include "server/storage/day_journal.h"
#include "server/storage/register_file.h"
#include "server/lists/alarm_list_model.h"
#include "server/lists/event_list_model.h"
#include "server/lists/point_list_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// kNoon is the manual clock's fixed time; BM_StartUp also writes a day file for it and one for
// 86400 seconds earlier.
constexpr int kPoints = 10000;
constexpr int kEventsToday = 200000;
constexpr std::int64_t kNoon = 1765357200;

class CSilentSound final : public CSoundPlayer
{
public:
    void Play(const QString&) override {}
};

class CSilentAlert final : public CAlertPresenter
{
public:
    void Show(const QPoint&, const QString&, const QString&) override {}
};

// The CRC is sealed after the serial and flags are set, and the 64 bytes are returned by value.
std::array<std::uint8_t, 64> Frame(std::uint32_t serial, std::uint16_t flags)
{
    CReportFrame frame;
    frame.SetSerial(serial);
    frame.SetFlags(flags);
    frame.SealCrc();
    return frame.Bytes();
}

// Serials form one unbroken block starting at 0x00010000; BM_ReceiveFrames relies on this for its
// known-serial test.
std::uint32_t SerialOf(int i) { return 0x00010000u + static_cast<std::uint32_t>(i); }

// A loaded server core with models and views, as the main window holds it.
struct Server
{
    // Members are constructed in declaration order: the clock exists before the base, and the base
    // before the journal, the book and the pipeline that take it. The views are shown so that
    // model changes reach real views, as they do in the main window.
    explicit Server(const QString& folder) : base(clock, folder), journal(base)
    {
        journal.LoadJournals();
        book.Start();
        for (auto* view : {&pointView, &alarmView, &eventView}) {
            view->verticalHeader()->hide();
            // Fixed-height rows with hidden row headers keep the views from sizing each row as the
            // lists grow.
            view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            view->resize(600, 400);
        }
        pointView.setModel(&points);
        alarmView.setModel(&alarms);
        eventView.setModel(&events);
        pointView.show();
        alarmView.show();
        eventView.show();
    }

    // Lets the list timers announce new rows to the views, as the event
    // loop does between reports.
    void Pump()
    {
        // Events are processed only once kAnnounceInterval has passed since the last flush, so new
        // rows reach the views in batches. sinceFlush must be started before the first call;
        // LoadedServer starts it.
        if (sinceFlush.elapsed() >= CTopInsertModel::kAnnounceInterval) {
            QCoreApplication::processEvents();
            sinceFlush.restart();
        }
    }

    CManualClock clock{kNoon};
    CPointBase base;
    CDayJournal journal;
    CPointListModel points;
    CAlarmListModel alarms;
    CEventListModel events;
    CSilentSound sound;
    CSilentAlert alert;
    CAlarmBook book{base, alarms};
    CEventPipeline pipeline{base, journal, {points, events}, sound, alert, book};
    QTableView pointView, alarmView, eventView;
    QElapsedTimer sinceFlush;
};

// 10,000 points whose reports of the day add up to 200,000 events.
std::unique_ptr<Server> LoadedServer(const QString& folder)
{
    // Each round sends a shock report and then a plain report for point n % 10,000. That gives
    // each point ten such pairs, 200,000 reports in all, and leaves every point's last report
    // plain.
    auto server = std::make_unique<Server>(folder);
    for (int i = 0; i < kPoints; ++i)
        server->base.AddPoint(SerialOf(i));
    server->pipeline.RefreshLists();
    for (int n = 0; n < kEventsToday / 2; ++n) {
        const int i = n % kPoints;
        server->pipeline.AcceptReport(Frame(SerialOf(i), RF_SHOCK), SRC_GPRS);
        server->pipeline.AcceptReport(Frame(SerialOf(i), 0), SRC_GPRS);
    }
    // Rows still waiting to be announced are flushed before timing, and the flush interval is
    // counted from here.
    QCoreApplication::processEvents();
    server->sinceFlush.start();
    return server;
}

void BM_AcceptReport_Repeated(benchmark::State& state)
{
    QTemporaryDir dir;
    auto server = LoadedServer(dir.path());
    // Every point's last event is "point found": a plain report repeats it.
    std::vector<std::array<std::uint8_t, 64>> frames;
    for (int i = 0; i < kPoints; ++i)
        frames.push_back(Frame(SerialOf(i), 0));
    // If a repeated report recorded an event, today's count would grow; the check after the loop
    // reports that as an error.
    const auto before = server->base.todayEvents().size();
    int i = 0;
    for (auto _ : state) {
        server->pipeline.AcceptReport(frames[static_cast<std::size_t>(i)], SRC_GPRS);
        if (++i == kPoints)
            i = 0;
        server->Pump();
    }
    if (server->base.todayEvents().size() != before)
        state.SkipWithError("a repeated report recorded an event");
    state.SetItemsProcessed(state.iterations());
    state.counters["events_today"] = static_cast<double>(server->base.todayEvents().size());
}
BENCHMARK(BM_AcceptReport_Repeated)->Unit(benchmark::kNanosecond);

// Frames alternate shock and plain for each point in turn. Every point ends the load on a plain
// report, so frame 0 (a shock for point 0) differs from that point's last report, frame 1 (plain)
// differs from the shock before it, and so on. After a wrap, point 0 again goes from plain to
// shock, so every report should record an event.
void BM_AcceptReport_RecordsEvent(benchmark::State& state)
{
    QTemporaryDir dir;
    auto server = LoadedServer(dir.path());
    std::vector<std::array<std::uint8_t, 64>> frames;
    for (int i = 0; i < kPoints; ++i) {
        frames.push_back(Frame(SerialOf(i), RF_SHOCK));
        frames.push_back(Frame(SerialOf(i), 0));
    }
    // Reports come in passes of the GPRS link: the day file is written and
    // the alarms' rows committed once per pass (1: every report alone).
    const auto pass = static_cast<int>(state.range(0));
    const auto before = server->base.todayEvents().size();
    std::size_t k = 0;
    int inPass = 0;
    for (auto _ : state) {
        // The journal is held at the start of each pass and released after `pass` reports: with
        // 32, reports 0 to 31 share one write, and report 32 opens the next hold.
        if (inPass == 0)
            server->pipeline.HoldJournal();
        server->pipeline.AcceptReport(frames[k], SRC_GPRS);
        if (++k == frames.size())
            k = 0;
        if (++inPass == pass) {
            server->pipeline.ReleaseJournal();
            inPass = 0;
        }
        server->Pump();
    }
    // A pass cut short by the end of the loop is released here, so no alarm is still queued when
    // the check below runs.
    if (inPass > 0)
        server->pipeline.ReleaseJournal();
    if (server->book.store().Queued() != 0)
        state.SkipWithError("alarms were left unwritten");
    const auto recorded = server->base.todayEvents().size() - before;
    if (recorded != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("not every report recorded an event");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcceptReport_RecordsEvent)->Arg(1)->Arg(32)->Unit(benchmark::kNanosecond);

// LoadRegister + LoadJournals + RefreshLists for 10,000 points and two
// day files of 100,000 events each.
void BM_StartUp(benchmark::State& state)
{
    // The register and the two day files are written inside this block, so the objects that wrote
    // them are gone before the timed loop reads them back.
    QTemporaryDir dir;
    {
        CManualClock clock(kNoon);
        CPointBase base(clock, dir.path());
        for (int i = 0; i < kPoints; ++i)
            base.AddPoint(SerialOf(i));
        for (int i = 0; i < kPoints; i += 3)
            base.SetName(i, QStringLiteral("Банкомат №%1").arg(i));
        SaveRegister(base);
        for (const std::int64_t day : {kNoon, kNoon - 86400}) {
            std::vector<T_EVENT> events(100000);
            for (std::size_t n = 0; n < events.size(); ++n) {
                events[n].serial = SerialOf(static_cast<int>(n % kPoints));
                events[n].code = (n % 2) ? EV_POINT_FOUND : EV_SHOCK;
                events[n].source = SRC_GPRS;
                // Four events share each second, so 100,000 events cover 25,000 seconds, from
                // day−40000 to day−15001.
                events[n].time = day - 40000 + static_cast<std::int64_t>(n / 4);
            }
            CDayJournal::WriteDayFile(CDayJournal::DayFileName(dir.path(), day), events);
        }
    }
    // Each iteration builds a fresh Server. The time is taken before the Server goes out of scope,
    // so destroying it is not measured.
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Server server(dir.path());
        LoadRegister(server.base);
        server.journal.LoadJournals();
        server.pipeline.RefreshLists();
        QCoreApplication::processEvents();
        // Tearing the views down afterwards is not start-up.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        // Two days of 100,000 events must give 200,000 event rows, and every point must be listed.
        if (server.events.rowCount() != 200000 || server.points.rowCount() != kPoints)
            state.SkipWithError("start-up did not list everything");
    }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// A connection's byte stream cut into frames, read as the socket delivers it
// (4096 bytes a read): clean, and with a few bytes of noise before every
// tenth frame.
std::vector<std::uint8_t> ReportStream(int frames, int noiseEvery)
{
    std::vector<std::uint8_t> stream;
    for (int n = 0; n < frames; ++n) {
        // With noiseEvery 10, frames 5, 15, 25 and so on are each preceded by five noise bytes.
        // 0x5A + 31·n + b wraps modulo 256 when cast to uint8_t. Odd-numbered frames carry the
        // shock flag.
        if (noiseEvery > 0 && n % noiseEvery == noiseEvery / 2)
            for (int b = 0; b < 5; ++b)
                stream.push_back(static_cast<std::uint8_t>(0x5A + 31 * n + b));
        const auto frame = Frame(SerialOf(n % kPoints), n % 2 ? RF_SHOCK : 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_ReceiveFrames(benchmark::State& state)
{
    constexpr int kFrames = 10000;
    const std::vector<std::uint8_t> stream = ReportStream(kFrames, static_cast<int>(state.range(0)));
    // The subtraction is unsigned, so a serial below SerialOf(0) wraps to a huge value and fails
    // the test; only the 10,000 serials made by SerialOf(0..9999) pass.
    const CRxPkg::KnownSerial known = [](std::uint32_t serial) { return serial - SerialOf(0) < kPoints; };
    std::size_t found = 0;
    for (auto _ : state) {
        CRxPkg rx;
        found = 0;
        // Bytes are copied into the parser's read space in chunks of kReadChunk. After each chunk,
        // frames are taken out until none is left, then Park runs. A frame split across two chunks
        // is counted only once the next chunk completes it.
        for (std::size_t at = 0; at < stream.size(); at += CRxPkg::kReadChunk) {
            const std::size_t chunk = std::min(CRxPkg::kReadChunk, stream.size() - at);
            std::memcpy(rx.ReadSpace(), stream.data() + at, chunk);
            rx.Received(chunk);
            while (rx.NextFrame(known))
                ++found;
            rx.Park();
        }
        // Keeps the parsing from being optimized away, since found is not otherwise used inside
        // the timed loop.
        benchmark::DoNotOptimize(rx.data);
    }
    if (found != kFrames)
        state.SkipWithError("not every frame was found");
    // The clean stream is 10,000 frames × 64 bytes = 640,000 bytes; with argument 10 there are
    // 1,000 runs of five noise bytes, adding 5,000 bytes.
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_ReceiveFrames)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is set before QApplication is created, so the table views can be
    // shown without a display. QApplication rather than QCoreApplication is used because the
    // benches create widgets.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
