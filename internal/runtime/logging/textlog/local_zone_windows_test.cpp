// The host logger's time stamps with the real GetTimeZoneInformation. Run
// under Wine with TZ=Europe/Berlin and with TZ=UTC (Wine takes the zone from
// the process environment); the zone decides which column is expected.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/utf.h"
#include "internal/runtime/logging/textlog/text_logger.h"

namespace zelto::textlog {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;

class CollectingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        lines.emplace_back(bytes);
        return {bytes.size(), std::nullopt};
    }
    std::vector<std::string> lines;
};

class RealTimeZoneTest : public ::testing::Test {
protected:
    RealTimeZoneTest() : previous_(win::api()) { win::install(win::real::windows()); }
    ~RealTimeZoneTest() override { win::install(previous_); }

    static std::string zoneName() {
        const auto tz = win::api().environment->getEnvironmentVariable(u"TZ");
        return tz ? win::fromUtf16(*tz) : std::string();
    }

private:
    win::WindowsApi previous_;
};

TEST_F(RealTimeZoneTest, StampsShowTheOffsetInForceOnEachSideOfTheSwitches) {
    const std::string zone = zoneName();
    const bool berlin = zone == "Europe/Berlin";
    if (!berlin && zone != "UTC") GTEST_SKIP() << "run with TZ=Europe/Berlin or TZ=UTC, not " << zone;

    // The current year's switches, so that the test holds whether the system
    // reports yearly rules or this year's dates. Europe switches on the last
    // Sunday of March and of October at 01:00 UTC.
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
    LocalZone localZone;
    TextLogger logger(sink, Level::Info, [&] { return cases[index].instant; }, localZone);
    for (index = 0; index < std::size(cases); ++index) logger.log(Level::Info, "x");

    ASSERT_EQ(sink.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const chr::minutes offset = berlin ? c.berlinOffset : 0min;
        // The expected wall clock comes from the calendar, not from the code
        // under test: the instant plus the offset, written field by field.
        const auto local = chr::floor<chr::milliseconds>(c.instant) + offset;
        const auto day = chr::floor<chr::days>(local);
        const chr::year_month_day date{day};
        const chr::hh_mm_ss time{local - day};
        char expected[64];
        std::snprintf(expected, sizeof expected, "time=%04d-%02u-%02uT%02d:%02d:%02d.%03d%s level=INFO msg=x\n",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                      static_cast<int>(time.subseconds().count()), berlin ? (offset == 60min ? "+01:00" : "+02:00") : "Z");
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(sink.lines[i], expected);
    }
}

}  // namespace
}  // namespace zelto::textlog
