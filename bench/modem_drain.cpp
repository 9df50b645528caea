// How long the server core takes to journal and delete a backlog of SMS
// reports that piled up on its modem during an outage: the modem emulator on
// a pseudo-terminal mapped as COM0, the modem's own time-outs, the messages
// stored before the first poll. Prints the time from the first poll until
// the modem's store is empty and every report is journaled.
//
//   modem_drain [MESSAGES]     (1 .. 1000, default 1000)
#include "common/manual_clock.h"
#include "common/settings_store.h"
#include "server/core/server_core.h"
#include "server/link/alert_presenter.h"
#include "server/link/sound_player.h"
#include "server/model/report_frame.h"
#include "sim/modem_emulator.h"
#include "sim/modem_emulator_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both stubs take the core's sound and alert calls and do nothing, so the bench needs no audio
// device or display and measures only the core's own work.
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

// Builds a frame for the serial and writes each of its bytes as two uppercase hex digits, high
// nibble first: byte 0x3C becomes "3C", so a 64-byte frame gives 128 characters.
std::string ReportText(std::uint32_t serial)
{
    CReportFrame frame;
    frame.SetSerial(serial);
    frame.SealCrc();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : frame.Bytes()) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

// Runs the event loop for up to 10 ms at a time so the core's signals and the emulator's I/O make
// progress. The predicate is checked before the clock, so a state reached just at the deadline
// still counts as done; false means more than ms milliseconds passed without it.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, which the range check then rejects with exit
    // code 2.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (count < 1 || count > 1000) {
        std::fprintf(stderr, "modem_drain: MESSAGES is 1 .. 1000\n");
        return 2;
    }
    QTemporaryDir home;
    // The home, config and data paths are moved into the temporary directory before anything reads
    // settings, so the run neither reads nor changes the user's own files.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QCoreApplication app(argc, argv);

    CModemEmulator modem(1000);
    CModemEmulatorLink link(modem);
    if (!link.StartOnPty()) {
        std::fprintf(stderr, "modem_drain: no pseudo-terminal\n");
        return 1;
    }
    {
        CSettingsStore store(QString::fromUtf16(Settings::kServerProgram));
        store.WriteString(QString::fromUtf16(Settings::kIpSection), QString::fromUtf16(Settings::kIpPort),
                          QStringLiteral("0"));
        store.WriteString(QString::fromUtf16(Settings::kSettingSection), QString::fromUtf16(Settings::kBaseFolder),
                          home.path());
        // Only COM0 names the pseudo-terminal; COM1 to COM9 name a path that does not exist, so
        // the probe can find the modem only on COM0.
        for (int n = 0; n < 10; ++n)
            store.WriteString(QString::fromUtf16(Settings::kPortsSection), QStringLiteral("COM%1").arg(n),
                              n == 0 ? QString::fromStdString(link.Path()) : QStringLiteral("/nonexistent"));
    }

    CManualClock clock(1765357200);
    CSilentSound sound;
    CSilentAlert alert;
    CServerCore core(clock, sound, alert);
    bool probed = false;
    // probed keeps the probe's result and stays false if no modem is found, in which case the wait
    // gives up after 10 s.
    QObject::connect(&core.modem(), &CModemLink::probeFinished, [&](bool found) { probed = found; });
    core.StartUp();
    if (!WaitFor([&] { return probed; }, 10000)) {
        std::fprintf(stderr, "modem_drain: the modem was not found\n");
        return 1;
    }
    // With the periodic timer stopped, polls start only when the bench asks. Waiting for a poll
    // that is already running to end means the timing starts from an idle modem.
    core.modemTimer().stop();
    if (!WaitFor([&] { return !core.modem().IsPolling(); }, 10000))
        return 1;
    // Each message carries its own serial, 0x00020000 plus its index.
    for (int i = 0; i < count; ++i)
        modem.Receive(ReportText(0x00020000u + static_cast<std::uint32_t>(i)));

    // Commands already sent during the probe are subtracted, so the printed count covers only the
    // drain.
    const std::size_t commandsBefore = modem.Commands().size();
    QElapsedTimer timer;
    timer.start();
    // This single call starts the drain; the wait below needs both an empty store and no poll in
    // progress, so it does not stop while the last message is still being handled.
    core.OnModemTimer();
    const bool drained = WaitFor(
        [&] { return modem.Stored().empty() && !core.modem().IsPolling(); }, 10 * 60 * 1000);
    const qint64 ms = timer.elapsed();
    const int journaled = core.modem().status().received;
    std::printf("messages %d, journaled %d, left on the modem %zu, commands %zu, drained in %.2f s%s\n", count,
                journaled, modem.Stored().size(), modem.Commands().size() - commandsBefore, ms / 1000.0,
                drained ? "" : " (gave up)");
    core.Shutdown();
    // Exit code 0 only if the store emptied within ten minutes and the core counted as many
    // received messages as were stored.
    return drained && journaled == count ? 0 : 1;
}
