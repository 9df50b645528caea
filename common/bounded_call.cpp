#include "common/bounded_call.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// After the deadline the signal repeats at this period until the call has
// returned.
constexpr long kRepeatNs = 1'000'000;
constexpr long kNsPerMs = 1'000'000;

void Wake(int) {}

// The signal that interrupts a bounded call, its handler installed once.
// The handler is installed without SA_RESTART, so a blocked call returns
// EINTR instead of resuming.
int WakeSignal(int* error)
{
    static std::once_flag once;
    static int installError = 0;
    static int signo = 0;
    std::call_once(once, [] {
        signo = SIGRTMIN + 2;
        struct sigaction action {};
        action.sa_handler = Wake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(signo, &action, nullptr) != 0)
            installError = errno;
    });
    *error = installError;
    return signo;
}

} // namespace

EBoundedCall CallWithin(std::uint32_t timeoutMs, const std::function<int()>& call)
{
    int error = 0;
    const int signo = WakeSignal(&error);
    if (error != 0) {
        errno = error;
        return EBoundedCall::kNoTimer;
    }

    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signo;
    event._sigev_un._tid = ::gettid();
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return EBoundedCall::kNoTimer;

    // The signal must reach this thread even where it is blocked.
    sigset_t wake;
    sigset_t previous;
    sigemptyset(&wake);
    sigaddset(&wake, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &wake, &previous);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    spec.it_value.tv_nsec = static_cast<long>(timeoutMs % 1000) * kNsPerMs;
    if (timeoutMs == 0)
        spec.it_value.tv_nsec = 1;   // zero would disarm the timer
    spec.it_interval.tv_nsec = kRepeatNs;
    EBoundedCall result = EBoundedCall::kNoTimer;
    int callError = 0;
    if (::timer_settime(timer, 0, &spec, nullptr) != 0) {
        callError = errno;
    } else {
        for (;;) {
            if (call() == 0) {
                result = EBoundedCall::kDone;
                break;
            }
            callError = errno;
            if (callError != EINTR) {
                result = EBoundedCall::kFailed;
                break;
            }
            if (Clock::now() >= deadline) {
                result = EBoundedCall::kTimedOut;
                break;
            }
        }
    }
    // Once the timer is gone no signal is generated any more; one already
    // generated is delivered (to the empty handler) before this returns.
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = callError;
    return result;
}
