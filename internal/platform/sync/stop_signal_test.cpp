// The stop signal: raise, wait and registered actions, alone and racing each
// other. A lost wake-up shows as a test that never ends, which CTest's
// timeout turns into a failure.
#include "internal/platform/sync/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "internal/platform/sync/race_rounds.h"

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
        {
            StopSignal::OnRaise removedAction(signal, [&] { ++removed; });
        }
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

// One round of raise against removal: the action notes whether it ran after
// its removal had returned, which the removal's wait must make impossible.
struct RemovalRound {
    StopSignal signal;
    std::atomic<int> runs{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> ranAfterRemoval{false};
};

struct CountRun {
    RemovalRound* round;
    void operator()() const {
        // A pause inside the action widens the window in which the removal
        // meets it running.
        std::this_thread::yield();
        if (round->removed) round->ranAfterRemoval = true;
        ++round->runs;
    }
};

TEST(StopSignalTest, RaiseRacingRemovalRunsTheActionAtMostOnceAndNeverAfterTheRemoval) {
    std::unique_ptr<RemovalRound> round;
    std::optional<StopSignal::OnRaise<CountRun>> action;
    RaceRounds rounds([&] { round->signal.raise(); },
                      [&] {
                          action.reset();
                          round->removed = true;
                      });
    int ranSomewhere = 0;
    for (int i = 0; i < kRounds; ++i) {
        round = std::make_unique<RemovalRound>();
        action.emplace(round->signal, CountRun{round.get()});
        rounds.race();
        ASSERT_LE(round->runs.load(), 1) << "round " << i;
        ASSERT_FALSE(round->ranAfterRemoval) << "round " << i << ": the action ran after its removal returned";
        ranSomewhere += round->runs.load();
    }
    // Both orders must have been met, or the race was not a race.
    EXPECT_GT(ranSomewhere, 0);
    EXPECT_LT(ranSomewhere, kRounds);
}

TEST(StopSignalTest, RaiseRacingWaitWakesTheWaiter) {
    StopSignal signal;
    RaceRounds rounds([&] { signal.raise(); }, [&] { signal.wait(); });
    for (int i = 0; i < kRounds; ++i) {
        signal = StopSignal();
        rounds.race();
        ASSERT_TRUE(signal.raised()) << "round " << i;
    }
}

}  // namespace
}  // namespace zelto
