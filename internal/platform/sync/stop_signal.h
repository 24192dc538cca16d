// The stop signal: one-shot and idempotent. Copies share one state, so the
// handler, the supervisor and the stop watcher can each hold it. Built on one
// mutex and one condition variable and nothing else: libstdc++'s stop tokens,
// semaphores and atomic waits rest on a fallback that loses wake-ups under
// mingw, and a lost wake-up here is a service stuck in stop pending.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace zelto {

class StopSignal {
    struct State;
    // An action in the signal's list, inside its OnRaise. Linked and unlinked
    // only under the state's mutex.
    struct Pending {
        void (*run)(void*) = nullptr;
        void* context = nullptr;
        Pending* previous = nullptr;
        Pending* next = nullptr;
        bool listed = false;
    };

public:
    StopSignal();

    // Wakes every waiter, then runs the registered actions on this thread, one
    // after the other. A second raise returns at once, maybe before the
    // actions of the first have run.
    void raise();
    bool raised() const;
    // Blocks until the signal is raised.
    void wait() const;

    // A registered action: runs once, when the signal is raised, on the
    // raising thread; at once on the registering thread when it is raised
    // already. Leaving the scope removes it, and if it is running on another
    // thread just then, waits until it has returned: whatever it touches may
    // go right after. The action must not throw, must not remove itself, and
    // must not take a lock that its owner holds while removing it.
    template <class Action>
    class OnRaise {
    public:
        OnRaise(const StopSignal& signal, Action action) : state_(signal.state_), action_(std::move(action)) {
            pending_.context = this;
            pending_.run = [](void* self) { static_cast<OnRaise*>(self)->action_(); };
            if (!add(*state_, pending_)) action_();
        }
        ~OnRaise() { remove(*state_, pending_); }
        OnRaise(const OnRaise&) = delete;
        OnRaise& operator=(const OnRaise&) = delete;

    private:
        std::shared_ptr<State> state_;
        Action action_;
        Pending pending_;
    };

private:
    struct State {
        std::mutex mutex;
        // Wakes wait() when the signal is raised, and a removal when the
        // action it waits for has returned.
        std::condition_variable changed;
        bool raised = false;
        Pending* first = nullptr;
        const Pending* running = nullptr;
    };

    // False when the signal is raised already: then nothing is listed.
    static bool add(State& state, Pending& pending);
    static void remove(State& state, Pending& pending);

    std::shared_ptr<State> state_;
};

}  // namespace zelto
