#pragma once

#include <cstdint>
#include <functional>

// How a call bounded by CallWithin ended.
enum class EBoundedCall {
    kDone,       // the call returned 0
    kFailed,     // the call failed; errno tells why
    kTimedOut,   // the time ran out while the call was blocked
    kNoTimer,    // no timer could be set up: the call was not made; errno tells why
};

// Runs a blocking system call that a signal interrupts (it then returns -1
// with errno EINTR), such as tcdrain, on the calling thread for at most
// timeoutMs milliseconds.
//
// A per-thread timer sends the calling thread a signal of its own (whose
// handler does nothing and does not restart calls) at the deadline and every
// millisecond after it, until the call has returned: a signal that arrives
// just before the call blocks is followed by the next one, so the call
// cannot outlive the deadline by more than that. An interruption before the
// deadline (another signal) makes the call start again. No thread is
// created, and nothing is left running once CallWithin returns.
EBoundedCall CallWithin(std::uint32_t timeoutMs, const std::function<int()>& call);
