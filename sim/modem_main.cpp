// ostrel-modem: a GSM modem answering text-mode AT commands, on a
// pseudo-terminal it creates or on a serial device, until SIGINT or SIGTERM.
// Messages arrive from a file at start and from lines on standard input.
#include "sim/modem_emulator.h"
#include "sim/modem_emulator_link.h"
#include "sim/sim_options.h"

#include <QCoreApplication>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

QString Text(const char* latin1) { return QString::fromLatin1(latin1); }

// A longer line of standard input is cut.
constexpr std::size_t kMaxInputLine = 4096;

struct T_MODEMOPTIONS
{
    std::string device;
    std::string link;
    std::string messages;
    std::string sender;
    std::string sent;
    std::size_t capacity = CModemEmulator::kDefaultCapacity;
    bool verbose = false;
    T_MODEMFAULTS faults;
};

// \r, \n, \\ and \xHH of a text typed on one line.
std::string Unescape(const std::string& text)
{
    std::string out;
    // A backslash at the very end is kept as it is. Any other escaped character loses its
    // backslash, so "\\\\" gives one backslash and "\\q" gives "q". Example: "a\\x41\\q" gives
    // "aAq".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                 && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Exactly two hex digits must follow the x, or the x is kept alone: "\\x4" gives "x4".
            // The check needs i + 2 < size, because i is at the x and both digits must exist.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Serialises Print and Complain, which the main thread, the standard-input thread, the reappearing
// thread and the modem's event hook all call, so their lines never interleave.
std::mutex outputMutex;

void Print(const std::string& line)
{
    std::lock_guard lock(outputMutex);
    // Flushed at once, so a process reading the pipe sees each line as it happens, above all the
    // path on the first line.
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& line)
{
    std::lock_guard lock(outputMutex);
    std::fprintf(stderr, "ostrel-modem: %s\n", line.c_str());
}

// Waits `seconds`, or less when stopFd becomes readable; false then.
bool Pause(int seconds, int stopFd)
{
    pollfd stop{stopFd, POLLIN, 0};
    // poll gives 0 only on time-out. It gives 1 when stopFd is readable and -1 on an error, EINTR
    // included, and all of these end the pause as a stop. Example: 5 seconds polls for 5000 ms.
    return ::poll(&stop, 1, seconds * 1000) == 0;
}

// :signal, :network, :sim; false when the word is none of them.
bool SwitchRadio(CModemEmulator& modem, const std::string& word, const std::string& rest)
{
    // The radio state is copied, changed and set back only when the argument is valid. A bad
    // argument is reported but still returns true, so Obey does not also call the word unknown.
    T_MODEMRADIO radio = modem.Radio();
    if (word == ":signal") {
        // One or two ASCII digits only, so "-1", "+5" and "100" are refused before stoi sees them.
        // Example: "32" parses but fails the range check, while "99" is accepted.
        const bool digits = !rest.empty() && rest.size() <= 2
                            && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int rssi = digits ? std::stoi(rest) : -1;
        if (rssi < 0 || (rssi > 31 && rssi != 99)) {
            Complain(":signal takes 0..31 or 99");
            return true;
        }
        radio.rssi = rssi;
    } else if (word == ":network") {
        if (rest == "home")
            radio.network = T_MODEMRADIO::Home;
        else if (rest == "roaming")
            radio.network = T_MODEMRADIO::Roaming;
        else if (rest == "searching")
            radio.network = T_MODEMRADIO::Searching;
        else if (rest == "refused")
            radio.network = T_MODEMRADIO::Refused;
        else {
            Complain(":network takes home, roaming, searching or refused");
            return true;
        }
    } else if (word == ":sim") {
        if (rest == "ready")
            radio.sim = T_MODEMRADIO::SimReady;
        else if (rest == "pin")
            radio.sim = T_MODEMRADIO::SimPin;
        else if (rest == "absent")
            radio.sim = T_MODEMRADIO::SimAbsent;
        else {
            Complain(":sim takes ready, pin or absent");
            return true;
        }
    } else {
        // Lets Obey go on to :vanish and :fault.
        return false;
    }
    modem.SetRadio(std::move(radio));
    return true;
}

// One line of standard input or of the --messages file.
void Obey(CModemEmulator& modem, const std::function<bool(int)>& vanish, const std::string& sender, std::string line)
{
    // A trailing carriage return is dropped, so files with CRLF line ends work.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return;
    if (line[0] != ':') {
        // A line without a leading colon is a whole message from the default sender. A return of 0
        // from Receive is reported as a full store.
        if (modem.Receive(line, sender) == 0)
            Complain("the store is full");
        return;
    }
    // The line is split at its first space. Example: ":sms +7900 hi there" gives word ":sms", rest
    // "+7900 hi there", gap 5, sender "+7900" and text "hi there". With no space the whole line is
    // the word.
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (word == ":sms") {
        const std::size_t gap = rest.find(' ');
        // gap 0 means an empty sender; npos means no text at all. ":sms +7900 " passes, with an
        // empty text.
        if (gap == 0 || gap == std::string::npos) {
            Complain(":sms takes a sender and a text");
            return;
        }
        if (modem.Receive(Unescape(rest.substr(gap + 1)), rest.substr(0, gap)) == 0)
            Complain("the store is full");
        return;
    }
    if (word == ":clear") {
        modem.Clear();
        return;
    }
    if (SwitchRadio(modem, word, rest))
        return;
    if (word == ":vanish") {
        // At most four digits, so stoi cannot overflow, and Pause's millisecond count, 9999 ×
        // 1000, fits an int. An empty vanish (on a device, or with no --link) is reported like a
        // bad number.
        const bool digits = !rest.empty() && rest.size() <= 4
                            && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || !vanish || !vanish(std::stoi(rest)))
            Complain(":vanish takes SECONDS, on a pseudo-terminal with --link");
        return;
    }
    if (word != ":fault") {
        Complain("unknown command " + word);
        return;
    }
    const std::size_t gap = rest.find(' ');
    const std::string fault = rest.substr(0, gap);
    const std::string argument = gap == std::string::npos ? std::string() : rest.substr(gap + 1);
    // The faults are copied and written back only when the fault name is known.
    T_MODEMFAULTS faults = modem.Faults();
    const bool on = argument == "on";
    // Only the four switch faults require on or off. For the others the argument is free text, and
    // anything but "on" reads as off.
    if (!on && argument != "off" && (fault == "silent" || fault == "no-ok" || fault == "cmti" || fault == "zero-bytes")) {
        Complain(":fault " + fault + " takes on or off");
        return;
    }
    if (fault == "silent")
        faults.silent = on;
    else if (fault == "no-ok")
        faults.listingWithoutOk = on;
    else if (fault == "cmti")
        faults.unsolicited = on;
    else if (fault == "zero-bytes")
        faults.zeroBytes = on;
    else if (fault == "error") {
        // "off" empties the whole list, and any other non-empty argument adds one command prefix.
        // An empty argument changes nothing, although SetFaults still runs.
        if (argument == "off")
            faults.errorCommands.clear();
        else if (!argument.empty())
            faults.errorCommands.push_back(argument);
    } else if (fault == "hang-up-on")
        faults.hangUpOn = argument == "off" ? std::string() : argument;
    else if (fault == "arrive-after-list")
        faults.arriveAfterList.push_back(Unescape(argument));
    else {
        Complain("unknown fault " + fault);
        return;
    }
    modem.SetFaults(std::move(faults));
}

// Reads lines from fd until its end or until stopFd becomes readable.
void ReadLines(int fd, int stopFd, const std::function<void(std::string)>& obey)
{
    // The line gathers bytes across chunks. Bytes past kMaxInputLine are dropped until the next
    // newline, so an overlong line is cut, not split into two.
    std::string line;
    char chunk[512];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // EINTR is retried. Any other poll failure returns at once, and a partial line is not
        // obeyed.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before reading, so it wins even when input is also waiting. Any partial
        // line is dropped.
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // EAGAIN is retried, in case fd is non-blocking.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file (0) and read errors leave the loop. Example: "ab\ncd" then end of file obeys
        // "ab" here and "cd" after the loop.
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                obey(std::move(line));
                line.clear();
            } else if (line.size() < kMaxInputLine) {
                line += chunk[i];
            }
        }
    }
    if (!line.empty())
        obey(std::move(line));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before QCoreApplication::arguments() is read by Parse.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Text("ostrel-modem"));

    CSimOptions options(Text(
        "GSM modem emulator: answers AT, ATE0/ATE1, AT+CNMI, AT+CMGF, AT+CMGL, AT+CMGR,\n"
        "AT+CMGD, AT+CMGDA and AT+CMGS (with its \"> \" prompt) in text mode, AT+CSCS\n"
        "and AT+CSMP (UCS2 texts are decoded), AT+CSQ, AT+CREG?, AT+CPIN? and AT+CFUN;\n"
        "echo on until ATE0.\n"
        "Without --device it creates a pseudo-terminal and prints its path on the first\n"
        "line of standard output; map it as a COM port in the server's settings.\n"
        "Runs until SIGINT or SIGTERM.\n"
        "\n"
        "Standard input, one line each:\n"
        "  TEXT                       a message from the default sender, for instance a\n"
        "                             line printed by ostrel-gprs --sms\n"
        "  :sms SENDER TEXT           a message from SENDER; TEXT may hold \\r \\n \\\\ \\xHH\n"
        "  :fault NAME on|off         NAME: silent, no-ok, cmti, zero-bytes\n"
        "  :fault error CMD|off       :fault hang-up-on CMD|off\n"
        "  :fault arrive-after-list TEXT\n"
        "  :clear                     empty the store\n"
        "  :signal RSSI               AT+CSQ level, 0..31 (99 not known)\n"
        "  :network home|roaming|searching|refused\n"
        "  :sim ready|pin|absent\n"
        "  :vanish SECONDS            remove the pty and its --link, make them again\n"
        "                             after SECONDS (the modem as just switched on)\n"
        "Standard output, after the path: \"stored INDEX SENDER TEXT\", \"deleted INDEX\",\n"
        "\"sent NUMBER TEXT\", \"full\", \"radio off\", \"radio on\", \"vanished\", \"back PATH\",\n"
        "and with --verbose \"command LINE\"."));
    const QCommandLineOption device(Text("device"), Text("Serve on this serial device instead of a new pseudo-terminal."), Text("path"));
    const QCommandLineOption link(Text("link"), Text("Also make a symbolic link to the pseudo-terminal at this path."), Text("path"));
    const QCommandLineOption messages(Text("messages"), Text("Store the messages of this file at start, one line each, written as on standard input."), Text("file"));
    const QCommandLineOption sender(Text("sender"), Text("Sender of messages given without one (default +79000000000)."), Text("number"), Text(CModemEmulator::kDefaultSender));
    const QCommandLineOption sent(Text("sent"), Text("Append every message the modem sends to this file: the number, a space and the text."), Text("file"));
    const QCommandLineOption capacity(Text("capacity"), Text("Messages the store holds, 1..1000 (default 50)."), Text("n"), QString::number(CModemEmulator::kDefaultCapacity));
    const QCommandLineOption verbose(Text("verbose"), Text("Print every command received."));
    const QCommandLineOption silent(Text("silent"), Text("Fault: answer nothing."));
    const QCommandLineOption errorTo(Text("error"), Text("Fault: answer ERROR to commands that start with this (repeatable)."), Text("command"));
    const QCommandLineOption noOk(Text("no-ok"), Text("Fault: end every listing without its final OK."));
    const QCommandLineOption cmti(Text("cmti"), Text("Fault: send \"+CMTI\" for every message that arrives."));
    const QCommandLineOption zeroBytes(Text("zero-bytes"), Text("Fault: put a zero byte after every line feed of a listing."));
    const QCommandLineOption arrive(Text("arrive-after-list"), Text("Fault: a message with this text arrives right after the next listing (repeatable: one per listing)."), Text("text"));
    const QCommandLineOption hangUp(Text("hang-up-on"), Text("Fault: close the line when a command that starts with this arrives."), Text("command"));
    options.Add({device, link, messages, sender, sent, capacity, verbose, silent, errorTo, noOk, cmti, zeroBytes, arrive,
                 hangUp});
    // Any status other than Run ends the program with what Finish returns.
    if (const auto status = options.Parse(QCoreApplication::arguments()); status != CSimOptions::Status::Run)
        return options.Finish(status);

    T_MODEMOPTIONS settings;
    std::int64_t n = 0;
    if (!options.Number(capacity, 1, 1000, &n))
        return CSimOptions::Fail(Text("--capacity takes 1..1000"));
    settings.capacity = static_cast<std::size_t>(n);
    settings.device = options.Value(device).toStdString();
    settings.link = options.Value(link).toStdString();
    settings.messages = options.Value(messages).toStdString();
    settings.sender = options.Value(sender).toStdString();
    // --sender "" would pass parsing, so it is refused here.
    if (settings.sender.empty())
        return CSimOptions::Fail(Text("--sender needs a number"));
    settings.sent = options.Value(sent).toStdString();
    settings.verbose = options.IsSet(verbose);
    settings.faults.silent = options.IsSet(silent);
    settings.faults.listingWithoutOk = options.IsSet(noOk);
    settings.faults.unsolicited = options.IsSet(cmti);
    settings.faults.zeroBytes = options.IsSet(zeroBytes);
    for (const QString& command : options.Values(errorTo)) {
        if (command.isEmpty())
            return CSimOptions::Fail(Text("--error needs a command"));
        settings.faults.errorCommands.push_back(command.toStdString());
    }
    for (const QString& text : options.Values(arrive))
        settings.faults.arriveAfterList.push_back(text.toStdString());
    settings.faults.hangUpOn = options.Value(hangUp).toStdString();

    // Faults are set before the line starts, so the very first command sees them.
    CModemEmulator modem(settings.capacity);
    modem.SetFaults(settings.faults);
    std::FILE* sentLog = nullptr;
    if (!settings.sent.empty()) {
        // Append mode keeps the lines of earlier runs; the file is closed only after line.Stop().
        sentLog = std::fopen(settings.sent.c_str(), "a");
        if (sentLog == nullptr) {
            Complain("cannot write " + settings.sent + ": " + std::strerror(errno));
            return 1;
        }
        modem.SetSentHook([sentLog](const T_SENTSMS& sms) {
            std::fprintf(sentLog, "%s %s\n", sms.number.c_str(), sms.text.c_str()); // UCS2 texts in UTF-8
            std::fflush(sentLog);
        });
    }
    const bool everyCommand = settings.verbose;
    modem.SetEventHook([everyCommand](const std::string& event) {
        // rfind(..., 0) is a prefix test: "command " events are printed only with --verbose, all
        // others always.
        if (everyCommand || event.rfind("command ", 0) != 0)
            Print(event);
    });

    std::FILE* inbox = nullptr;
    if (!settings.messages.empty()) {
        // The file is opened before the line starts, so a missing file fails before any path is
        // printed. It is read only after the path line.
        inbox = std::fopen(settings.messages.c_str(), "r");
        if (inbox == nullptr) {
            Complain("cannot read " + settings.messages + ": " + std::strerror(errno));
            return 1;
        }
    }

    // The serving threads inherit the blocked signals; this thread waits for them.
    sigset_t stopSignals;
    // The mask is set before CModemEmulatorLink starts any thread. Otherwise SIGINT's default
    // action could end the process in some thread before Stop runs and the link is removed.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CModemEmulatorLink line(modem);
    // On a pty the link object makes and removes the link itself. With --device, main makes it
    // below instead.
    if (settings.device.empty())
        line.SetLinkPath(settings.link);
    if (!settings.device.empty()) {
        if (!line.StartOnDevice(settings.device)) {
            Complain("cannot serve on " + settings.device + ": " + std::strerror(line.LastError()));
            return 1;
        }
    } else if (!line.StartOnPty()) {
        Complain(std::string("cannot create a pseudo-terminal or its link: ") + std::strerror(line.LastError()));
        return 1;
    }
    if (!settings.link.empty() && !settings.device.empty()) {
        ::unlink(settings.link.c_str());
        if (::symlink(line.Path().c_str(), settings.link.c_str()) != 0) {
            Complain("cannot make the link " + settings.link + ": " + std::strerror(errno));
            return 1;
        }
    }
    // Printed only once the link exists, so a reader of the first line can use either path at
    // once.
    Print(line.Path()); // the first line of the output

    // Written once at shutdown and never read, so it stays readable for both pollers, the
    // standard-input reader and a pending Pause.
    const int stopInput = ::eventfd(0, EFD_CLOEXEC);
    // The line vanishes at once and comes back on a thread of its own, so
    // that messages can arrive meanwhile.
    std::thread reappearing;
    std::function<bool(int)> vanish;
    if (settings.device.empty() && !settings.link.empty()) {
        // Offered only on a pty with --link, where the port path survives the vanish. A running
        // reappearing thread is joined first, because assigning to a joinable std::thread
        // terminates. A second :vanish therefore waits out the first one's pause.
        vanish = [&line, &reappearing, stopInput](int seconds) {
            if (reappearing.joinable())
                reappearing.join();
            line.Vanish();
            Print("vanished");
            reappearing = std::thread([&line, seconds, stopInput] {
                // At shutdown the pause ends early and Reappear is skipped, leaving the line
                // vanished until Stop.
                if (!Pause(seconds, stopInput))
                    return;
                if (line.Reappear())
                    Print("back " + line.Path());
                else
                    Complain(std::string("cannot create a pseudo-terminal: ") + std::strerror(line.LastError()));
            });
            return true;
        };
    }
    const auto obey = [&modem, &settings, &vanish](std::string text) {
        Obey(modem, vanish, settings.sender, std::move(text));
    };
    if (inbox != nullptr) {
        // An eventfd that is never written, so ReadLines reads the file to its end; every stored
        // message is in place before standard input is read.
        const int stopNever = ::eventfd(0, EFD_CLOEXEC);
        ReadLines(::fileno(inbox), stopNever, obey);
        ::close(stopNever);
        std::fclose(inbox);
    }

    // The lambda captures by reference; main joins this thread before any captured local goes.
    std::thread input([&] { ReadLines(STDIN_FILENO, stopInput, obey); });

    int received = 0;
    sigwait(&stopSignals, &received);
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes the input thread and any Pause.
    [[maybe_unused]] const auto written = ::write(stopInput, &one, sizeof one);
    // The input thread is joined first because its :vanish can start a reappearing thread. The
    // eventfd is closed only after both threads have left poll.
    input.join();
    if (reappearing.joinable())
        reappearing.join();
    ::close(stopInput);
    line.Stop();
    // Removes the link in both modes; with --device nothing else does.
    if (!settings.link.empty())
        ::unlink(settings.link.c_str());
    if (sentLog)
        std::fclose(sentLog);
    return 0;
}
