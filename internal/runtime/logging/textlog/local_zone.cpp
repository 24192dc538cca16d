// Daylight-saving arithmetic over TIME_ZONE_INFORMATION's rules. Never calls
// Windows itself and never keeps a clock: only the boundary reports rules.
#include "internal/runtime/logging/textlog/local_zone.h"

namespace zelto::textlog {
namespace {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::system_clock;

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
    return rules;
}

// The instant of a transition in the given year. The rule's wall-clock time
// is in the time that the transition ends, so it is turned into UTC with the
// bias of that time. Absolute dates (a non-zero year) happen in their year
// only; the other form means the n-th weekday of the month, 5 for the last.
std::optional<system_clock::time_point> ZoneRules::transitionIn(const Transition& rule, int year,
                                                                int biasMinutes) {
    namespace chr = std::chrono;
    const chr::year y{year};
    const chr::month m{rule.month};
    chr::sys_days day;
    if (rule.year != 0) {
        if (rule.year != year) return std::nullopt;
        const chr::year_month_day date{y, m, chr::day{rule.day}};
        if (!date.ok()) return std::nullopt;
        day = date;
    } else if (rule.day == 5) {
        day = chr::year_month_weekday_last{y, m, chr::weekday_last{chr::weekday{rule.dayOfWeek}}};
    } else {
        day = chr::year_month_weekday{y, m, chr::weekday_indexed{chr::weekday{rule.dayOfWeek}, rule.day}};
    }
    const auto wallClock = day + chr::hours{rule.hour} + chr::minutes{rule.minute} + chr::seconds{rule.second} +
                           chr::milliseconds{rule.milliseconds};
    return system_clock::time_point{wallClock + minutes{biasMinutes}};
}

int ZoneRules::offsetMinutesAt(system_clock::time_point instant) const {
    if (!daylightSaving_) return -bias_;
    namespace chr = std::chrono;
    // The year is the one on the local standard-time calendar; transitions lie
    // far from New Year in every zone, so either calendar would do.
    const auto standardLocal = chr::floor<days>(instant - minutes{standardBias_});
    const int year = static_cast<int>(chr::year_month_day{standardLocal}.year());
    // The switch to daylight time happens at a standard-time wall clock, the
    // switch back at a daylight-time wall clock.
    const auto toDaylight = transitionIn(toDaylight_, year, standardBias_);
    const auto toStandard = transitionIn(toStandard_, year, daylightBias_);
    if (!toDaylight || !toStandard) return -standardBias_;
    // South of the equator daylight time spans New Year: it starts late in
    // the year and ends early in it.
    const bool daylight = *toDaylight < *toStandard ? instant >= *toDaylight && instant < *toStandard
                                                    : instant >= *toDaylight || instant < *toStandard;
    return daylight ? -daylightBias_ : -standardBias_;
}

const ZoneRules& LocalZone::rules() {
    std::call_once(read_, [this] {
        win::TimeZoneApi* timeZone = win::api().timeZone;
        if (timeZone == nullptr) return;
        auto information = timeZone->getTimeZoneInformation();
        // Unreadable rules leave UTC in place: a time stamp is still better
        // than none, and the log must never fail for it.
        if (information.ok()) rules_ = ZoneRules::fromWindows(*information);
    });
    return rules_;
}

LocalZone& processZone() {
    static LocalZone zone;
    return zone;
}

}  // namespace zelto::textlog
