// The stop signal: raise, wait and registered actions, alone and racing each
// other. A lost wake-up shows as a test that never ends, which CTest's
// timeout turns into a failure.
#include "internal/runtime/sync/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zelto {
namespace {

// Enough rounds to meet the narrow windows: the old signal, on libstdc++'s
// atomic-wait fallback, lost about one wake-up in 10,000 under Wine.
constexpr int kRounds = 10000;

TEST(StopSignalTest, RaiseIsOneShotAndSharedByCopies) {
    StopSignal signal;
    const StopSignal copy = signal;
    EXPECT_FALSE(copy.raised());
    signal.raise();
    signal.raise();
    EXPECT_TRUE(copy.raised());
    copy.wait();  // returns at once once raised
    EXPECT_FALSE(StopSignal().raised()) << "a new signal shares nothing with the others";
}

TEST(StopSignalTest, ActionRunsOnceOnRaiseAndNeverAfterRemoval) {
    StopSignal signal;
    int kept = 0;
    int removed = 0;
    {
        StopSignal::OnRaise keptAction(signal, [&] { ++kept; });
        { StopSignal::OnRaise removedAction(signal, [&] { ++removed; }); }
        signal.raise();
        signal.raise();
        EXPECT_EQ(kept, 1);
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
}

TEST(StopSignalTest, ActionRegisteredAfterTheRaiseRunsAtOnce) {
    StopSignal signal;
    signal.raise();
    std::thread::id ranOn;
    StopSignal::OnRaise late(signal, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(StopSignalTest, RaiseRacingRemovalRunsTheActionAtMostOnceAndNeverAfterTheRemoval) {
    int ranSomewhere = 0;
    for (int round = 0; round < kRounds; ++round) {
        StopSignal signal;
        std::atomic<int> runs{0};
        std::atomic<bool> removed{false};
        std::atomic<bool> ranAfterRemoval{false};
        std::thread raiser;
        {
            StopSignal::OnRaise action(signal, [&] {
                // A pause inside the action widens the window in which the
                // removal meets it running.
                std::this_thread::yield();
                if (removed) ranAfterRemoval = true;
                ++runs;
            });
            raiser = std::thread([signal]() mutable { signal.raise(); });
            if (round % 2 == 0) std::this_thread::yield();
        }
        removed = true;
        raiser.join();
        ASSERT_LE(runs.load(), 1) << "round " << round;
        ASSERT_FALSE(ranAfterRemoval) << "round " << round << ": the action ran after its removal returned";
        ranSomewhere += runs.load();
    }
    // Both orders must have been met, or the race was not a race.
    EXPECT_GT(ranSomewhere, 0);
    EXPECT_LT(ranSomewhere, kRounds);
}

TEST(StopSignalTest, RaiseRacingWaitWakesTheWaiter) {
    for (int round = 0; round < kRounds; ++round) {
        StopSignal signal;
        std::thread waiter([signal] { signal.wait(); });
        if (round % 2 == 0) std::this_thread::yield();
        signal.raise();
        waiter.join();
        ASSERT_TRUE(signal.raised()) << "round " << round;
    }
}

}  // namespace
}  // namespace zelto
