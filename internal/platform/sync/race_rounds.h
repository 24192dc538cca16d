// Test support: two threads that start each round of a race together. They
// live for all the rounds, so a round costs two wake-ups instead of a thread
// start (milliseconds under Wine), and they leave their gate at the same
// moment instead of one being born while the other already runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zelto {

class RaceRounds {
public:
    RaceRounds(std::function<void()> left, std::function<void()> right)
        : left_(std::move(left)),
          right_(std::move(right)),
          leftThread_([this] { serve(left_); }),
          rightThread_([this] { serve(right_); }) {}
    RaceRounds(const RaceRounds&) = delete;
    RaceRounds& operator=(const RaceRounds&) = delete;
    ~RaceRounds() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        leftThread_.join();
        rightThread_.join();
    }

    // Releases both sides once and returns when both have finished.
    void race() {
        std::unique_lock lock(mutex_);
        ++round_;
        finished_ = 0;
        changed_.notify_all();
        // Woken by the side that finishes second.
        changed_.wait(lock, [this] { return finished_ == 2; });
    }

private:
    void serve(const std::function<void()>& side) {
        std::uint64_t served = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Woken by race() for a new round, or by the destructor.
                changed_.wait(lock, [&] { return round_ != served || closing_; });
                if (closing_) return;
                served = round_;
            }
            side();
            {
                const std::lock_guard lock(mutex_);
                ++finished_;
            }
            changed_.notify_all();
        }
    }

    std::function<void()> left_;
    std::function<void()> right_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t round_ = 0;
    int finished_ = 0;
    bool closing_ = false;
    std::thread leftThread_;
    std::thread rightThread_;
};

}  // namespace zelto
