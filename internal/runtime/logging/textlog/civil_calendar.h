// Gregorian calendar arithmetic on day numbers (days since 1970-01-01) for
// the time stamp and the daylight-saving rules of every log record: plain
// integer formulas (after Howard Hinnant's), cheaper than <chrono>'s types.
// Pure constexpr functions only; no clock and no time zone here.
#pragma once

#include <cstdint>

namespace zelto::textlog::civil {

struct Date {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years counted from March, so that the leap day ends the year.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

constexpr Date civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 0 = Sunday ... 6 = Saturday, as in SYSTEMTIME's wDayOfWeek.
constexpr unsigned weekdayFromDays(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<unsigned>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

constexpr bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned lastDayOfMonth(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The day number of the n-th (1..4, or 5 for the last) given weekday of a month.
constexpr std::int64_t nthWeekdayOfMonth(std::int64_t year, unsigned month, unsigned weekday, unsigned nth) {
    const std::int64_t first = daysFromCivil(year, month, 1);
    if (nth >= 5) {
        const std::int64_t last = first + lastDayOfMonth(year, month) - 1;
        return last - (weekdayFromDays(last) + 7 - weekday) % 7;
    }
    return first + (weekday + 7 - weekdayFromDays(first)) % 7 + 7 * (nth - 1);
}

}  // namespace zelto::textlog::civil
