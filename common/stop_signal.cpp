/*
 * Turns SIGTERM and SIGINT into a Qt signal through one socket pair shared by the process. The
 * handler sets a flag and writes one byte. The notifier reads that byte in the event loop and
 * emits stopRequested, but only once Deliver has enabled it.
 */
#include "common/stop_signal.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the handler, read by the notifier: [0] is read, [1] written.
int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopAsked = 0;

void OnStopSignal(int)
{
    stopAsked = 1;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

} // namespace

CStopSignal::CStopSignal(QObject* parent) : QObject(parent)
{
    // If a pair exists already or cannot be made, the handlers stay as they were and notifier_
    // stays null, so Deliver and the destructor then do nothing.
    if (stopPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
    notifier_ = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    // Until Deliver, bytes written by the handler wait unread in the pair, and stopRequested
    // follows as soon as the notifier is enabled.
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &CStopSignal::OnReadable);
}

CStopSignal::~CStopSignal()
{
    if (!notifier_)
        return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    delete notifier_;
    for (int& fd : stopPipe) {
        ::close(fd);
        fd = -1;
    }
}

void CStopSignal::Deliver()
{
    if (notifier_)
        notifier_->setEnabled(true);
}

bool CStopSignal::Asked() { return stopAsked != 0; }

void CStopSignal::OnReadable()
{
    char byte = 0;
    // Each activation reads one byte, so every signal that wrote a byte leads to its own
    // stopRequested.
    [[maybe_unused]] const auto got = ::read(stopPipe[0], &byte, 1);
    emit stopRequested();
}
