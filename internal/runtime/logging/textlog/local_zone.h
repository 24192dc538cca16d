// The machine's local time as the host logger prints it: the time zone and
// daylight-saving rules that Windows reports, turned into an offset from UTC
// for any instant. Portable: the rules come through the boundary only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/platform/windows/api.h"

namespace zelto::textlog {

// One time zone's rules, in the terms of TIME_ZONE_INFORMATION: biases in
// minutes with UTC = local + bias, and two yearly transitions.
class ZoneRules {
public:
    // Offset zero all year round.
    static ZoneRules utc() { return ZoneRules(); }
    static ZoneRules fromWindows(const win::TimeZoneApi::Information& information);

    // Minutes to add to UTC to get the local time in force at the instant.
    int offsetMinutesAt(std::chrono::system_clock::time_point instant) const;

private:
    using Transition = win::TimeZoneApi::SystemTime;
    // A change of the offset in force, at an instant in milliseconds since 1970.
    struct Change {
        std::int64_t at;
        int offsetMinutes;
    };

    static std::optional<std::int64_t> transitionIn(const Transition& rule, std::int64_t year, int biasMinutes);
    int offsetByRules(std::int64_t millisecondsSince1970) const;

    int bias_ = 0;
    bool daylightSaving_ = false;
    int standardBias_ = 0;  // bias + StandardBias
    int daylightBias_ = 0;  // bias + DaylightBias
    Transition toStandard_{};
    Transition toDaylight_{};
    // Every change from 1970 to 2100, worked out once: a lookup costs less
    // per record than the calendar arithmetic. Instants outside it, or
    // before its first change, go to the rules themselves.
    std::vector<Change> changes_;

    // The index of the change found last, shared by every thread: any value
    // is safe, since it is checked before use; a stale one costs a search.
    class Hint {
    public:
        Hint() = default;
        Hint(const Hint& other) : index_(other.load()) {}
        Hint& operator=(const Hint& other) {
            index_.store(other.load(), std::memory_order_relaxed);
            return *this;
        }
        std::size_t load() const { return index_.load(std::memory_order_relaxed); }
        void store(std::size_t index) const { index_.store(index, std::memory_order_relaxed); }

    private:
        mutable std::atomic<std::size_t> index_{0};
    };
    Hint hint_;
};

// The rules of a zone, read from the boundary at first use and kept from then
// on; when Windows cannot report them, UTC. Safe to share between threads.
class LocalZone {
public:
    LocalZone() = default;
    // Fixed rules, never read from the boundary.
    explicit LocalZone(const ZoneRules& rules) : rules_(rules) {
        std::call_once(read_, [] {});
        ready_.store(true, std::memory_order_release);
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    const ZoneRules& rules();

private:
    std::once_flag read_;
    // Set once the rules are in place: every record after the first pays one
    // load instead of a call into the once machinery.
    std::atomic<bool> ready_{false};
    ZoneRules rules_;
};

// The process's own zone: the one every host logger prints in.
LocalZone& processZone();

}  // namespace zelto::textlog
