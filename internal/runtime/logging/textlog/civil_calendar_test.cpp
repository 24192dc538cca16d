// The calendar formulas against <chrono>'s calendar types over every day of
// several centuries, both sides of 1970.
#include "internal/runtime/logging/textlog/civil_calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelto::textlog::civil {
namespace {

namespace chr = std::chrono;

// Both directions are checked against an independent reference, and ASSERT ends the test at the
// first wrong day instead of repeating one fault for hundreds of thousands of days.
TEST(CivilCalendar, DayNumbersAgreeWithChronoFrom1600To2400) {
    const std::int64_t first = chr::sys_days{chr::year{1600} / 1 / 1}.time_since_epoch().count();
    const std::int64_t last = chr::sys_days{chr::year{2400} / 12 / 31}.time_since_epoch().count();
    // Starts at -135140, so weekdayFromDays also takes its branch for days below -4.
    for (std::int64_t days = first; days <= last; ++days) {
        const chr::sys_days reference{chr::days{days}};
        const chr::year_month_day expected{reference};
        const Date date = civilFromDays(days);
        ASSERT_EQ(date.year, static_cast<int>(expected.year())) << days;
        ASSERT_EQ(date.month, static_cast<unsigned>(expected.month())) << days;
        ASSERT_EQ(date.day, static_cast<unsigned>(expected.day())) << days;
        // The date has just matched chrono's, so this proves daysFromCivil itself, not merely that
        // the two formulas undo each other.
        ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
        // c_encoding counts Sunday as 0, as weekdayFromDays does; iso_encoding would give 7.
        ASSERT_EQ(weekdayFromDays(days), chr::weekday{reference}.c_encoding()) << days;
    }
}

TEST(CivilCalendar, NthWeekdayAgreesWithChronoForEveryMonthOf2000To2100) {
    for (int year = 2000; year <= 2100; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned weekday = 0; weekday < 7; ++weekday) {
                const chr::year_month ym{chr::year{year}, chr::month{month}};
                // Stops at 4 because every month has four of each weekday, but not always a fifth.
                for (unsigned nth = 1; nth <= 4; ++nth) {
                    const chr::sys_days expected{ym / chr::weekday{weekday}[nth]};
                    ASSERT_EQ(nthWeekdayOfMonth(year, month, weekday, nth), expected.time_since_epoch().count());
                }
                const chr::sys_days last{ym / chr::weekday{weekday}[chr::last]};
                // Here 5 means the last: October 2024 ends on a Thursday (4), so its last Sunday
                // is 31 - (4 + 7 - 0) % 7 = 27, only the fourth.
                ASSERT_EQ(nthWeekdayOfMonth(year, month, weekday, 5), last.time_since_epoch().count());
            }
        }
    }
}

}  // namespace
}  // namespace zelto::textlog::civil
