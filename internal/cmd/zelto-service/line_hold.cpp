// The line hold: one lock orders every write to the writer, the drain's and
// the hold's own at a deadline, so nothing goes out twice or out of order.
#include "internal/cmd/zelto-service/line_hold.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "internal/platform/sync/thread_start.h"

namespace zelto::host {
namespace {

class SteadyClock final : public lineHold::Clock {
public:
    lineHold::TimePoint now() override { return std::chrono::steady_clock::now(); }
    void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
              std::optional<lineHold::TimePoint> deadline) override {
        if (deadline)
            changed.wait_until(lock, *deadline);
        else
            changed.wait(lock);
    }
};

}  // namespace

std::size_t lastLineFeed(std::string_view bytes) {
    static_assert(std::endian::native == std::endian::little, "the last byte of a word is its highest");
    constexpr std::uint64_t kEachByte = 0x0101010101010101;
    constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7F;
    std::size_t end = bytes.size();
    for (; end >= sizeof(std::uint64_t); end -= sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + end - sizeof word, sizeof word);
        const std::uint64_t x = word ^ (kEachByte * '\n');
        // The high bit of exactly the bytes of x that are zero: no carry
        // crosses a byte, so no byte is marked for its neighbour.
        const std::uint64_t zero = ~(((x & kLowSeven) + kLowSeven) | x | kLowSeven);
        if (zero != 0) return end - sizeof word + static_cast<std::size_t>(63 - std::countl_zero(zero)) / 8;
    }
    while (end > 0)
        if (bytes[--end] == '\n') return end;
    return std::string_view::npos;
}

lineHold::Clock& lineHold::steadyClock() {
    static SteadyClock clock;
    return clock;
}

lineHold::~lineHold() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

WriteResult lineHold::Write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (failure_) return {0, failure_};
    const std::size_t lineFeed = lastLineFeed(bytes);
    if (lineFeed == std::string_view::npos) {
        if (held_.empty() && bytes.empty()) {
            passLocked(bytes);
        } else {
            holdLocked(bytes);
        }
    } else {
        const std::string_view lines = bytes.substr(0, lineFeed + 1);
        if (held_.empty()) {
            // The common case: whole lines, passed uncopied.
            passLocked(lines);
        } else {
            held_ += lines;
            passLocked(held_);
            held_.clear();
        }
        if (!failure_ && lineFeed + 1 < bytes.size()) holdLocked(bytes.substr(lineFeed + 1));
    }
    if (failure_) return {0, failure_};
    return {bytes.size(), std::nullopt};
}

Status lineHold::flush() {
    std::lock_guard lock(mutex_);
    if (!failure_) flushLocked();
    if (failure_) return *failure_;
    return {};
}

void lineHold::holdLocked(std::string_view bytes) {
    if (held_.empty()) {
        if (!threadRunsLocked()) {
            // Without the thread nothing could end the wait: pass it as it is.
            passLocked(bytes);
            return;
        }
        // Timed from the first byte held, so no byte waits longer than wait_.
        deadline_ = clock_.now() + wait_;
        changed_.notify_all();
    }
    held_ += bytes;
    // A byte is at most one unit: below the limit in bytes it fits one entry.
    if (held_.size() <= kMaxEntryUnits) return;
    const WriteResult written = out_.WriteFullEntries(held_);
    if (written.error) {
        failure_ = written.error;
        held_.clear();
        return;
    }
    held_.erase(0, written.count);
}

void lineHold::passLocked(std::string_view bytes) {
    const WriteResult written = out_.Write(bytes);
    if (written.error) failure_ = written.error;
}

void lineHold::flushLocked() {
    if (held_.empty()) return;
    passLocked(held_);
    held_.clear();
}

bool lineHold::threadRunsLocked() {
    if (thread_.joinable()) return true;
    auto started = startThread([this] { run(); });
    if (!started) return false;
    thread_ = std::move(*started);
    return true;
}

void lineHold::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Woken by a new hold (its deadline), by the deadline itself, and by the end.
        while (!ending_ && (held_.empty() || clock_.now() < deadline_))
            clock_.wait(changed_, lock, held_.empty() ? std::nullopt : std::optional(deadline_));
        if (ending_) return;
        try {
            flushLocked();
        } catch (const std::bad_alloc&) {
            // The entry's conversion ran out of memory: a failed write.
            failure_ = Error("out of memory");
            held_.clear();
        }
    }
}

}  // namespace zelto::host
