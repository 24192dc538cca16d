// The stop signal's state changes: each under the state's one mutex, every
// action run outside it so that an action may take locks of its own.
#include "internal/platform/sync/stop_signal.h"

namespace zelto {

// Not make_shared: its deleter lookup compares type_info, whose inline
// definition collides with libstdc++'s own in static mingw links.
StopSignal::StopSignal() : state_(new State) {}

void StopSignal::raise() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.raised) return;
    state.raised = true;
    state.changed.notify_all();
    while (Pending* pending = state.first) {
        state.first = pending->next;
        if (state.first != nullptr) state.first->previous = nullptr;
        pending->listed = false;
        state.running = pending;
        lock.unlock();
        pending->run(pending->context);
        lock.lock();
        state.running = nullptr;
        state.changed.notify_all();
    }
}

bool StopSignal::raised() const {
    const std::lock_guard lock(state_->mutex);
    return state_->raised;
}

void StopSignal::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->raised; });
}

bool StopSignal::add(State& state, Pending& pending) {
    const std::lock_guard lock(state.mutex);
    if (state.raised) return false;
    pending.next = state.first;
    if (state.first != nullptr) state.first->previous = &pending;
    state.first = &pending;
    pending.listed = true;
    return true;
}

void StopSignal::remove(State& state, Pending& pending) {
    std::unique_lock lock(state.mutex);
    if (pending.listed) {
        if (pending.previous != nullptr)
            pending.previous->next = pending.next;
        else
            state.first = pending.next;
        if (pending.next != nullptr) pending.next->previous = pending.previous;
        pending.listed = false;
        return;
    }
    // Woken by the raising thread each time an action has returned.
    state.changed.wait(lock, [&] { return state.running != &pending; });
}

}  // namespace zelto
