// The machine's local time as the host logger prints it: the time zone and
// daylight-saving rules that Windows reports, turned into an offset from UTC
// for any instant. Portable: the rules come through the boundary only.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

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
    static std::optional<std::chrono::system_clock::time_point> transitionIn(const Transition& rule, int year,
                                                                             int biasMinutes);

    int bias_ = 0;
    bool daylightSaving_ = false;
    int standardBias_ = 0;  // bias + StandardBias
    int daylightBias_ = 0;  // bias + DaylightBias
    Transition toStandard_{};
    Transition toDaylight_{};
};

// The rules of a zone, read from the boundary at first use and kept from then
// on; when Windows cannot report them, UTC. Safe to share between threads.
class LocalZone {
public:
    LocalZone() = default;
    // Fixed rules, never read from the boundary.
    explicit LocalZone(const ZoneRules& rules) : rules_(rules) { std::call_once(read_, [] {}); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    const ZoneRules& rules();

private:
    std::once_flag read_;
    ZoneRules rules_;
};

// The process's own zone: the one every host logger prints in.
LocalZone& processZone();

}  // namespace zelto::textlog
