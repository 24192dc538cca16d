// Test support: a thread that runs one job per round and lives for all the
// rounds, beside RaceRounds' two, so a round of a race costs wake-ups
// instead of a thread start (milliseconds under Wine).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace zelto {

class RoundRunner {
public:
    RoundRunner() : thread_([this] { serve(); }) {}
    RoundRunner(const RoundRunner&) = delete;
    RoundRunner& operator=(const RoundRunner&) = delete;
    ~RoundRunner() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Starts `job` on the runner's thread; the previous job must be finished.
    void start(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        changed_.notify_all();
    }

    // Returns when the job started last has returned.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return job_ != nullptr || closing_; });
                if (job_ == nullptr) return;
                job = std::exchange(job_, nullptr);
            }
            job();
            {
                const std::lock_guard lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool done_ = true;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace zelto
