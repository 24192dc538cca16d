// The stop signal: one-shot and idempotent. Copies share one state, so the
// handler, the supervisor and the stop watcher can each hold it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelto {

class StopSignal {
public:
    void raise() { source_.request_stop(); }
    bool raised() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

    // Blocks until the signal is raised.
    void wait() const {
        std::mutex mutex;
        std::condition_variable_any raisedCondition;
        std::unique_lock lock(mutex);
        raisedCondition.wait(lock, token(), [] { return false; });
    }

private:
    std::stop_source source_;
};

}  // namespace zelto
