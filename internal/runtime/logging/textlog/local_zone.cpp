// Daylight-saving arithmetic over TIME_ZONE_INFORMATION's rules. Never calls
// Windows itself and never keeps a clock: only the boundary reports rules.
#include "internal/runtime/logging/textlog/local_zone.h"

#include <algorithm>
#include <iterator>

#include "internal/runtime/logging/textlog/civil_calendar.h"

namespace zelto::textlog {
namespace {

constexpr std::int64_t kMillisecondsPerMinute = 60'000;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
constexpr std::int64_t kFirstTabledYear = 1970;
constexpr std::int64_t kLastTabledYear = 2100;

constexpr std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// A rule Windows means as "no transition" or that no calendar can hold.
bool isUsable(const win::TimeZoneApi::SystemTime& rule) {
    if (rule.month < 1 || rule.month > 12) return false;
    if (rule.year != 0) return true;
    return rule.dayOfWeek <= 6 && rule.day >= 1 && rule.day <= 5;
}

}  // namespace

ZoneRules ZoneRules::fromWindows(const win::TimeZoneApi::Information& information) {
    ZoneRules rules;
    rules.bias_ = information.bias;
    rules.standardBias_ = information.bias + information.standardBias;
    rules.daylightBias_ = information.bias + information.daylightBias;
    rules.toStandard_ = information.standardDate;
    rules.toDaylight_ = information.daylightDate;
    // A zero month in the standard date is how Windows says the zone keeps no
    // daylight saving time; Bias alone is then the bias all year.
    rules.daylightSaving_ = isUsable(information.standardDate) && isUsable(information.daylightDate);
    if (!rules.daylightSaving_) return rules;
    for (std::int64_t year = kFirstTabledYear; year <= kLastTabledYear; ++year) {
        const auto toDaylight = transitionIn(rules.toDaylight_, year, rules.standardBias_);
        const auto toStandard = transitionIn(rules.toStandard_, year, rules.daylightBias_);
        if (!toDaylight || !toStandard) continue;
        rules.changes_.push_back({*toDaylight, -rules.daylightBias_});
        rules.changes_.push_back({*toStandard, -rules.standardBias_});
    }
    std::sort(rules.changes_.begin(), rules.changes_.end(),
              [](const Change& a, const Change& b) { return a.at < b.at; });
    return rules;
}

// The instant of a transition in the given year, in milliseconds since
// 1970. The rule's wall-clock time is in the time that the transition ends,
// so it is turned into UTC with the bias of that time. Absolute dates (a
// non-zero year) happen in their year only; the other form means the n-th
// weekday of the month, 5 for the last.
std::optional<std::int64_t> ZoneRules::transitionIn(const Transition& rule, std::int64_t year, int biasMinutes) {
    std::int64_t day = 0;
    if (rule.year != 0) {
        if (rule.year != year || rule.day < 1 || rule.day > civil::lastDayOfMonth(year, rule.month))
            return std::nullopt;
        day = civil::daysFromCivil(year, rule.month, rule.day);
    } else {
        day = civil::nthWeekdayOfMonth(year, rule.month, rule.dayOfWeek, rule.day);
    }
    const std::int64_t wallClock = ((day * 24 + rule.hour) * 60 + rule.minute) * kMillisecondsPerMinute +
                                   rule.second * 1000 + rule.milliseconds;
    return wallClock + biasMinutes * kMillisecondsPerMinute;
}

int ZoneRules::offsetByRules(std::int64_t now) const {
    // The year is the one on the local standard-time calendar; transitions lie
    // far from New Year in every zone, so either calendar would do.
    const std::int64_t year =
        civil::civilFromDays(floorDiv(now - standardBias_ * kMillisecondsPerMinute, kMillisecondsPerDay)).year;
    // The switch to daylight time happens at a standard-time wall clock, the
    // switch back at a daylight-time wall clock.
    const auto toDaylight = transitionIn(toDaylight_, year, standardBias_);
    const auto toStandard = transitionIn(toStandard_, year, daylightBias_);
    if (!toDaylight || !toStandard) return -standardBias_;
    // South of the equator daylight time spans New Year: it starts late in
    // the year and ends early in it.
    const bool daylight = *toDaylight < *toStandard ? now >= *toDaylight && now < *toStandard
                                                    : now >= *toDaylight || now < *toStandard;
    return daylight ? -daylightBias_ : -standardBias_;
}

int ZoneRules::offsetMinutesAt(std::chrono::system_clock::time_point instant) const {
    if (!daylightSaving_) return -bias_;
    // Transitions fall on whole milliseconds, so comparing the instant cut to
    // milliseconds decides exactly as the instant itself would.
    const std::int64_t now = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
    if (changes_.empty() || now < changes_.front().at || now >= changes_.back().at) return offsetByRules(now);
    // Records come in time order, so the change in force is nearly always
    // the one the last record found.
    const std::size_t hint = hint_.load();
    if (hint + 1 < changes_.size() && changes_[hint].at <= now && now < changes_[hint + 1].at)
        return changes_[hint].offsetMinutes;
    const auto next = std::upper_bound(changes_.begin(), changes_.end(), now,
                                       [](std::int64_t value, const Change& change) { return value < change.at; });
    const auto index = static_cast<std::size_t>(std::prev(next) - changes_.begin());
    hint_.store(index);
    return changes_[index].offsetMinutes;
}

const ZoneRules& LocalZone::rules() {
    if (ready_.load(std::memory_order_acquire)) return rules_;
    std::call_once(read_, [this] {
        win::TimeZoneApi* timeZone = win::api().timeZone;
        if (timeZone == nullptr) return;
        auto information = timeZone->getTimeZoneInformation();
        // Unreadable rules leave UTC in place: a time stamp is still better
        // than none, and the log must never fail for it.
        if (information.ok()) rules_ = ZoneRules::fromWindows(*information);
    });
    ready_.store(true, std::memory_order_release);
    return rules_;
}

LocalZone& processZone() {
    // Never destroyed, like the logger that reads it: exit() runs the
    // destructors of statics while the supervisor may still log (after a
    // failed status report the dispatcher returns and main ends the process
    // around it).
    static LocalZone& zone = *new LocalZone;
    return zone;
}

}  // namespace zelto::textlog
