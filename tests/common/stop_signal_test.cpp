/*
 * Tests CStopSignal, which catches SIGTERM and SIGINT and turns each one into a single
 * stopRequested once Deliver has been called. A signal that arrives before Deliver is held until
 * Deliver, while the static Asked already reports it. Only one instance watches at a time;
 * destroying it puts back the handlers that were there before.
 */
#include "common/stop_signal.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Passing null as the new action only reads the current handler and leaves it unchanged.
void (*HandlerOf(int signal))(int)
{
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

} // namespace

TEST(StopSignal, EachStopSignalBecomesOneStopRequest)
{
    for (const int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop);
        CStopSignal stopSignal;
        ASSERT_TRUE(stopSignal.IsWatching());
        QSignalSpy requests(&stopSignal, &CStopSignal::stopRequested);
        stopSignal.Deliver();
        ASSERT_EQ(::raise(stop), 0);
        ASSERT_TRUE(requests.wait(5000));
        // Events pending after the first emission run here, so any duplicate would show in the
        // count.
        QCoreApplication::processEvents();
        EXPECT_EQ(requests.count(), 1);
    }
}

TEST(StopSignal, AStopBeforeDeliveryWaitsForIt)
{
    CStopSignal stopSignal;
    ASSERT_TRUE(stopSignal.IsWatching());
    QSignalSpy requests(&stopSignal, &CStopSignal::stopRequested);
    ASSERT_EQ(::raise(SIGTERM), 0);
    QCoreApplication::processEvents();
    // Before Deliver no request is emitted, even after the event loop has run.
    EXPECT_EQ(requests.count(), 0);
    // Work that runs before the event loop learns of it meanwhile.
    EXPECT_TRUE(CStopSignal::Asked());
    stopSignal.Deliver();
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.count(), 1);
}

TEST(StopSignal, PutsBackThePreviousHandlersAndAllowsAnotherWatcher)
{
    ::signal(SIGINT, SIG_IGN);
    {
        CStopSignal stopSignal;
        ASSERT_TRUE(stopSignal.IsWatching());
        EXPECT_NE(HandlerOf(SIGTERM), SIG_DFL);
        EXPECT_NE(HandlerOf(SIGINT), SIG_IGN);
        // Only one watcher at a time: the signals have one pipe.
        const CStopSignal second;
        EXPECT_FALSE(second.IsWatching());
    }
    // After destruction the earlier dispositions are back, including the SIG_IGN set for SIGINT.
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    ::signal(SIGINT, SIG_DFL);

    // The pipe is free again for the next one.
    const CStopSignal next;
    EXPECT_TRUE(next.IsWatching());
}
