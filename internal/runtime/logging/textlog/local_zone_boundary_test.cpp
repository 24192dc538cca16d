// Time stamps over GetTimeZoneInformation, written once for both halves of
// the boundary: the fake given the rules Windows reports for Europe/Berlin
// and UTC, and (Windows builds) the real half under Wine with TZ set to each,
// since Wine takes the zone from the process environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"
#include "internal/runtime/logging/textlog/text_logger.h"
#ifdef _WIN32
#include "internal/platform/windows/real/real_windows.h"
#endif

namespace zelto::textlog {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;
using Information = win::TimeZoneApi::Information;

// The rules as GetTimeZoneInformation reports them: UTC = local + bias;
// Central Europe switches on the last Sundays of March (02:00 standard time)
// and October (03:00 daylight time).
const Information kBerlin{-60, {0, 10, 0, 5, 3, 0, 0, 0}, 0, {0, 3, 0, 5, 2, 0, 0, 0}, -60};
const Information kUtc{0, {}, 0, {}, 0};

class CollectingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        lines.emplace_back(bytes);
        return {bytes.size(), std::nullopt};
    }
    std::vector<std::string> lines;
};

// Logs at instants on both sides of this year's switches, with rules read
// through whatever half of the boundary is installed, and checks each stamp
// against the calendar: the instant plus the offset in force, field by field.
void expectStampsOfZone(bool berlin) {
    // This year's switches, so that the check holds whether the system
    // reports yearly rules or this year's dates. Europe switches at 01:00 UTC.
    const auto today = chr::year_month_day{chr::floor<chr::days>(chr::system_clock::now())};
    const chr::sys_days spring{today.year() / chr::March / chr::Sunday[chr::last]};
    const chr::sys_days autumn{today.year() / chr::October / chr::Sunday[chr::last]};
    const chr::sys_days winter{today.year() / chr::January / 15};
    const chr::sys_days summer{today.year() / chr::July / 15};
    struct Case {
        chr::system_clock::time_point instant;
        chr::minutes berlinOffset;
    };
    const Case cases[] = {
        {chr::system_clock::time_point{winter + 12h}, 60min},
        {chr::system_clock::time_point{summer + 12h}, 120min},
        {chr::system_clock::time_point{spring + 1h - 1ms}, 60min},
        {chr::system_clock::time_point{spring + 1h}, 120min},
        {chr::system_clock::time_point{autumn + 1h - 1ms}, 120min},
        {chr::system_clock::time_point{autumn + 1h}, 60min},
    };

    CollectingSink sink;
    std::size_t index = 0;
    LocalZone zone;
    TextLogger logger(sink, Level::Info, [&] { return cases[index].instant; }, zone);
    for (index = 0; index < std::size(cases); ++index) logger.log(Level::Info, "x");

    ASSERT_EQ(sink.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const chr::minutes offset = berlin ? cases[i].berlinOffset : 0min;
        const auto local = chr::floor<chr::milliseconds>(cases[i].instant) + offset;
        const auto day = chr::floor<chr::days>(local);
        const chr::year_month_day date{day};
        const chr::hh_mm_ss time{local - day};
        char expected[80];
        std::snprintf(expected, sizeof expected, "time=%04d-%02u-%02uT%02d:%02d:%02d.%03d%s level=INFO msg=x\n",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                      static_cast<int>(time.subseconds().count()),
                      !berlin ? "Z" : offset == 60min ? "+01:00" : "+02:00");
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(sink.lines[i], expected);
    }
}

using FakeTimeZoneStampsTest = win::fake::FakeWindowsTest;

TEST_F(FakeTimeZoneStampsTest, Berlin) {
    fake.timeZone.set(kBerlin);
    expectStampsOfZone(true);
}

TEST_F(FakeTimeZoneStampsTest, Utc) {
    fake.timeZone.set(kUtc);
    expectStampsOfZone(false);
}

#ifdef _WIN32
class RealTimeZoneStampsTest : public ::testing::Test {
protected:
    RealTimeZoneStampsTest() : previous_(win::api()) { win::install(win::real::windows()); }
    ~RealTimeZoneStampsTest() override { win::install(previous_); }

private:
    win::WindowsApi previous_;
};

TEST_F(RealTimeZoneStampsTest, FollowTheProcessZone) {
    const auto tz = win::api().environment->getEnvironmentVariable(u"TZ");
    const std::string zone = tz ? win::fromUtf16(*tz) : std::string();
    if (zone != "Europe/Berlin" && zone != "UTC") GTEST_SKIP() << "run with TZ=Europe/Berlin or TZ=UTC, not " << zone;
    const bool berlin = zone == "Europe/Berlin";

    // The fake stands in for these rules in every other test: they must be
    // what the system reports.
    const auto reported = win::api().timeZone->getTimeZoneInformation();
    ASSERT_TRUE(reported.ok()) << reported.error().text();
    const Information& expected = berlin ? kBerlin : kUtc;
    EXPECT_EQ(reported->bias, expected.bias);
    // Without transitions the other biases are never used (Wine reports a
    // daylight bias of -60 for UTC too).
    if (expected.standardDate.month != 0) {
        EXPECT_EQ(reported->daylightBias - reported->standardBias, expected.daylightBias - expected.standardBias);
    }
    for (const auto& [actual, wanted] : {std::pair{reported->standardDate, expected.standardDate},
                                         std::pair{reported->daylightDate, expected.daylightDate}}) {
        EXPECT_EQ(actual.month, wanted.month);
        if (wanted.month == 0) continue;
        EXPECT_EQ(actual.dayOfWeek, wanted.dayOfWeek);
        EXPECT_EQ(actual.day, wanted.day);
        EXPECT_EQ(actual.hour, wanted.hour);
    }

    expectStampsOfZone(berlin);
}
#endif

}  // namespace
}  // namespace zelto::textlog
