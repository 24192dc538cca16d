// Local time from the zone rules Windows reports: both forms of transition,
// both hemispheres, offsets with minutes, the instants either side of a
// switch, and when the rules are read.
#include "internal/runtime/logging/textlog/local_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/runtime/logging/textlog/record.h"

namespace zelto::textlog {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;
using Information = win::TimeZoneApi::Information;
using SystemTime = win::TimeZoneApi::SystemTime;

// A yearly transition: the n-th (5 = last) weekday (0 = Sunday) of a month.
SystemTime yearly(std::uint16_t month, std::uint16_t weekday, std::uint16_t nth, std::uint16_t hour) {
    return SystemTime{0, month, weekday, nth, hour, 0, 0, 0};
}
SystemTime absolute(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour) {
    return SystemTime{year, month, 0, day, hour, 0, 0, 0};
}

// As Windows reports them: UTC = local + bias.
const Information kUtc{0, {}, 0, {}, 0};
const Information kBerlin{-60, yearly(10, 0, 5, 3), 0, yearly(3, 0, 5, 2), -60};
const Information kNewYork{300, yearly(11, 0, 1, 2), 0, yearly(3, 0, 2, 2), -60};
const Information kSydney{-600, yearly(4, 0, 1, 3), 0, yearly(10, 0, 1, 2), -60};
const Information kKolkata{-330, {}, 0, {}, 0};
const Information kStJohns{210, yearly(11, 0, 1, 2), 0, yearly(3, 0, 2, 2), -60};
const Information kAbsolute2024{0, absolute(2024, 9, 1, 3), 0, absolute(2024, 5, 5, 2), -60};

chr::system_clock::time_point utc(chr::sys_days day, chr::milliseconds sinceMidnight) {
    return chr::system_clock::time_point{day + sinceMidnight};
}

std::string stampAt(const ZoneRules& rules, chr::system_clock::time_point instant) {
    std::string out;
    appendTimeStamp(out, instant, rules.offsetMinutesAt(instant));
    return out;
}

TEST(ZoneRules, LocalTimeOnBothSidesOfEachSwitch) {
    struct Case {
        const char* name;
        Information zone;
        chr::system_clock::time_point instant;
        std::string stamp;
    };
    const auto justBefore = -1ms;
    const Case cases[] = {
        {"utc", kUtc, utc(chr::sys_days{2024y / 7 / 1}, 12h), "2024-07-01T12:00:00.000Z"},
        {"berlin winter", kBerlin, utc(chr::sys_days{2024y / 1 / 15}, 12h), "2024-01-15T13:00:00.000+01:00"},
        {"berlin summer", kBerlin, utc(chr::sys_days{2024y / 7 / 15}, 12h), "2024-07-15T14:00:00.000+02:00"},
        // The last Sunday of March 2024 is its fifth; of October 2024, its fourth.
        {"berlin before spring switch", kBerlin, utc(chr::sys_days{2024y / 3 / 31}, 1h + justBefore),
         "2024-03-31T01:59:59.999+01:00"},
        {"berlin at spring switch", kBerlin, utc(chr::sys_days{2024y / 3 / 31}, 1h), "2024-03-31T03:00:00.000+02:00"},
        {"berlin before autumn switch", kBerlin, utc(chr::sys_days{2024y / 10 / 27}, 1h + justBefore),
         "2024-10-27T02:59:59.999+02:00"},
        {"berlin at autumn switch", kBerlin, utc(chr::sys_days{2024y / 10 / 27}, 1h), "2024-10-27T02:00:00.000+01:00"},
        {"berlin rules repeat every year", kBerlin, utc(chr::sys_days{2031y / 3 / 30}, 1h),
         "2031-03-30T03:00:00.000+02:00"},
        // The last Sunday of March 2150 is the 29th; 1965's, the 28th.
        {"berlin after the precomputed years", kBerlin, utc(chr::sys_days{2150y / 3 / 29}, 1h + justBefore),
         "2150-03-29T01:59:59.999+01:00"},
        {"berlin switch after the precomputed years", kBerlin, utc(chr::sys_days{2150y / 3 / 29}, 1h),
         "2150-03-29T03:00:00.000+02:00"},
        {"berlin before 1970", kBerlin, utc(chr::sys_days{1965y / 3 / 28}, 1h), "1965-03-28T03:00:00.000+02:00"},
        {"sydney before 1970", kSydney, utc(chr::sys_days{1965y / 1 / 10}, 0h), "1965-01-10T11:00:00.000+11:00"},
        // The second Sunday of March 2024 is the 10th; the first of November the 3rd.
        {"new york before spring switch", kNewYork, utc(chr::sys_days{2024y / 3 / 10}, 7h + justBefore),
         "2024-03-10T01:59:59.999-05:00"},
        {"new york at spring switch", kNewYork, utc(chr::sys_days{2024y / 3 / 10}, 7h), "2024-03-10T03:00:00.000-04:00"},
        {"new york at autumn switch", kNewYork, utc(chr::sys_days{2024y / 11 / 3}, 6h), "2024-11-03T01:00:00.000-05:00"},
        {"sydney summer spans new year", kSydney, utc(chr::sys_days{2024y / 1 / 10}, 0h), "2024-01-10T11:00:00.000+11:00"},
        {"sydney winter", kSydney, utc(chr::sys_days{2024y / 7 / 10}, 0h), "2024-07-10T10:00:00.000+10:00"},
        {"sydney before autumn switch", kSydney, utc(chr::sys_days{2024y / 4 / 6}, 16h + justBefore),
         "2024-04-07T02:59:59.999+11:00"},
        {"sydney at autumn switch", kSydney, utc(chr::sys_days{2024y / 4 / 6}, 16h), "2024-04-07T02:00:00.000+10:00"},
        {"sydney at spring switch", kSydney, utc(chr::sys_days{2024y / 10 / 5}, 16h), "2024-10-06T03:00:00.000+11:00"},
        {"kolkata keeps half an hour", kKolkata, utc(chr::sys_days{2024y / 7 / 1}, 20h), "2024-07-02T01:30:00.000+05:30"},
        {"st johns winter", kStJohns, utc(chr::sys_days{2024y / 1 / 1}, 12h), "2024-01-01T08:30:00.000-03:30"},
        {"st johns summer", kStJohns, utc(chr::sys_days{2024y / 7 / 1}, 12h), "2024-07-01T09:30:00.000-02:30"},
        {"absolute dates: before", kAbsolute2024, utc(chr::sys_days{2024y / 5 / 5}, 2h + justBefore),
         "2024-05-05T01:59:59.999Z"},
        {"absolute dates: inside", kAbsolute2024, utc(chr::sys_days{2024y / 5 / 5}, 2h), "2024-05-05T03:00:00.000+01:00"},
        {"absolute dates: after", kAbsolute2024, utc(chr::sys_days{2024y / 9 / 1}, 2h), "2024-09-01T02:00:00.000Z"},
        {"absolute dates hold in their year only", kAbsolute2024, utc(chr::sys_days{2025y / 7 / 1}, 0h),
         "2025-07-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stampAt(ZoneRules::fromWindows(c.zone), c.instant), c.stamp);
    }
}

// One set of rules asked about instants in no particular order, as threads
// with clocks of their own would, gives the offset that the European rule
// (last Sundays of March and October, 01:00 UTC) fixes for each of them:
// inside the precomputed years and beyond them.
TEST(ZoneRules, AnyOrderOfInstantsGivesTheOffsetInForce) {
    const ZoneRules berlin = ZoneRules::fromWindows(kBerlin);
    struct Probe {
        chr::system_clock::time_point instant;
        int offset;
    };
    std::vector<Probe> probes;
    for (int year = 1971; year <= 2120; ++year) {
        const chr::year y{year};
        const auto spring = utc(chr::sys_days{y / chr::March / chr::Sunday[chr::last]}, 1h);
        const auto autumn = utc(chr::sys_days{y / chr::October / chr::Sunday[chr::last]}, 1h);
        probes.push_back({spring - 1ms, 60});
        probes.push_back({spring, 120});
        probes.push_back({autumn - 1ms, 120});
        probes.push_back({autumn, 60});
    }
    // A fixed shuffle: every 97th probe, wrapping around.
    for (std::size_t n = 0, i = 0; n < probes.size(); ++n, i = (i + 97) % probes.size()) {
        SCOPED_TRACE(stampAt(ZoneRules::utc(), probes[i].instant));
        ASSERT_EQ(berlin.offsetMinutesAt(probes[i].instant), probes[i].offset);
    }
}

using LocalZoneTest = win::fake::FakeWindowsTest;

TEST_F(LocalZoneTest, RulesAreReadOnceAtFirstUse) {
    fake.timeZone.set(kBerlin);
    LocalZone zone;
    EXPECT_EQ(fake.timeZone.calls(), 0);

    const auto summer = utc(chr::sys_days{2024y / 7 / 1}, 0h);
    EXPECT_EQ(zone.rules().offsetMinutesAt(summer), 120);
    fake.timeZone.set(kUtc);
    EXPECT_EQ(zone.rules().offsetMinutesAt(summer), 120);
    EXPECT_EQ(fake.timeZone.calls(), 1);
}

TEST_F(LocalZoneTest, UnreadableRulesMeanUtc) {
    fake.timeZone.set(kBerlin);
    fake.fail("GetTimeZoneInformation", 5, 1);
    LocalZone zone;
    const auto summer = utc(chr::sys_days{2024y / 7 / 1}, 0h);
    EXPECT_EQ(zone.rules().offsetMinutesAt(summer), 0);
    // A failed read is not tried again: the zone is settled for the process.
    EXPECT_EQ(zone.rules().offsetMinutesAt(summer), 0);
    EXPECT_EQ(fake.timeZone.calls(), 1);
}

}  // namespace
}  // namespace zelto::textlog
