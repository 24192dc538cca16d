// Hand-offs: one record at a time between two threads, with no buffer. The
// sender is released only when the receiver has taken the record. Portable
// code: no Windows calls, no logging.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/platform/sync/stop_signal.h"

namespace zelto::service {

// The lock and wake-up shared by every hand-off that one serving thread (the
// relay) watches together, so that it can wait on all of them at once and is
// never held by one of them alone.
struct HandoffHub {
    std::mutex mutex;
    std::condition_variable changed;
};

// One side of a hand-off blocks (send or receive); the other side, the
// serving thread, acts under the hub's lock when it sees the blocked side
// ready. Either way a record changes hands only while both are present.
template <class T>
class Handoff {
public:
    explicit Handoff(HandoffHub& hub) : hub_(hub) {}
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Waits until the serving side has taken the record. False when the
    // hand-off was closed first: the record was not taken and is dropped.
    bool send(T record) {
        std::unique_lock lock(hub_.mutex);
        hub_.changed.wait(lock, [&] { return !offer_ || closed_; });
        if (closed_) return false;
        offer_.emplace(std::move(record));
        const std::uint64_t ticket = ++offers_;
        hub_.changed.notify_all();
        hub_.changed.wait(lock, [&] { return takes_ >= ticket || closed_; });
        if (takes_ >= ticket) return true;
        offer_.reset();
        return false;
    }

    // Waits until the serving side hands a record over, or the stop is
    // raised (then nothing). A closed hand-off hands nothing over any more,
    // so after close only the stop ends the wait.
    std::optional<T> receive(const StopSignal& stop) {
        // Declared before the lock, so removed after it is released: the
        // action takes the hub's lock itself, and its removal may wait for it.
        // Notified under the lock, the waiter cannot miss it between its
        // test of the stop and its sleep.
        const StopSignal::OnRaise wakeOnStop(stop, [this] {
            const std::lock_guard lock(hub_.mutex);
            hub_.changed.notify_all();
        });
        std::unique_lock lock(hub_.mutex);
        ++receivers_;
        hub_.changed.notify_all();
        hub_.changed.wait(lock, [&] { return delivered_.has_value() || stop.raised(); });
        --receivers_;
        std::optional<T> record = std::exchange(delivered_, std::nullopt);
        hub_.changed.notify_all();
        return record;
    }

    // The serving side. Each call requires the hub's lock to be held.
    bool offeredLocked() const { return offer_.has_value() && !closed_; }
    T takeLocked() {
        T record = std::move(*offer_);
        offer_.reset();
        ++takes_;
        hub_.changed.notify_all();
        return record;
    }
    bool receiverWaitingLocked() const { return receivers_ > 0 && !delivered_ && !closed_; }
    void deliverLocked(T record) {
        delivered_.emplace(std::move(record));
        hub_.changed.notify_all();
    }
    // From now on senders give up at once and nothing is handed over.
    void closeLocked() {
        closed_ = true;
        hub_.changed.notify_all();
    }

private:
    HandoffHub& hub_;
    std::optional<T> offer_;
    std::uint64_t offers_ = 0;
    std::uint64_t takes_ = 0;
    int receivers_ = 0;
    std::optional<T> delivered_;
    bool closed_ = false;
};

}  // namespace zelto::service
