// The settings verb against the fake Windows: STOP_TIMEOUT,
// CONTAIN_PROCESS_TREE and OUTPUT_LINE_WAIT as the package passes them, refused with their
// reason, and the values a first install, a given property and an upgrade
// without it leave in the configuration key.
#include "internal/cmd/zelto-configure/settings.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::fake::FakeWindows;
using SettingsTest = win::fake::FakeWindowsTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
// The path holds a space, so it has to be quoted to parse as one word. The blank after the closing
// quote parts it from the verb, which callers append directly.
constexpr const char* kTool = R"("C:\Program Files\Zelto\zelto-configure.exe" )";

// The tool's line as the package's custom action formats it.
std::string line(std::string_view stopTimeout, std::string_view containProcessTree) {
    // The quotes keep a TEXT with blanks in one word: a stop timeout of 1 0 arrives as
    // STOP_TIMEOUT=1 0 and is refused as a number, not as a stray word. OUTPUT_LINE_WAIT is not
    // part of the line; a test that needs it appends a word of its own.
    return std::string(kTool) + "settings \"STOP_TIMEOUT=" + std::string(stopTimeout) +
           "\" \"CONTAIN_PROCESS_TREE=" + std::string(containProcessTree) + "\"";
}

// Parses and runs in one go, so a refusal by the parser and a failed registry call reach the
// caller through the same Status. The callback drops the text that run hands it.
Status runLine(const std::string& commandLine) {
    const Result<Request> request = parseRequest(commandLine);
    if (!request) return Failure{request.error()};
    return run(*request, [](std::string_view) {});
}

// The value as a REG_DWORD's number, or nothing when it is missing.
std::optional<std::uint32_t> dword(const FakeWindows& windows, const char* name) {
    const auto value = windows.registry.value(kConfigKey, name);
    if (!value) return std::nullopt;
    // A wrong type or size is recorded and the function goes on, because ASSERT cannot be used in
    // a function that returns a value.
    EXPECT_EQ(value->type, 4u) << name << " is not a REG_DWORD";
    EXPECT_EQ(value->data.size(), 4u) << name;
    std::uint32_t number = 0;
    // Bounded by the data's real size: a value of two bytes fails the size check above but is
    // still copied without reading past its end, and the rest of the number stays 0.
    std::memcpy(&number, value->data.data(), std::min<std::size_t>(value->data.size(), 4));
    return number;
}

// Points into the constexpr table, so the result stays valid for the whole program. A property
// without a row gives nullptr, which the caller has to check before it dereferences.
const DwordSetting* row(std::string_view property) {
    for (const DwordSetting& setting : kDwordSettings)
        if (setting.property == property) return &setting;
    return nullptr;
}

// Calls parseSettingValue directly, without a command line or a registry, so a failure here lies
// in the conversion and not in how words are split.
TEST(SettingValue, TheUnitsFormBecomesTheValuesData) {
    struct Case {
        std::string_view property;
        std::string_view text;
        std::uint32_t data;
    };
    // Seconds are multiplied by 1000: 4294967 becomes 4294967000, the last whole second below the
    // REG_DWORD limit of 4294967295. Milliseconds are taken as they are, so OUTPUT_LINE_WAIT
    // reaches that limit itself. Leading zeros count as part of a number of seconds, so 007 is
    // 7000.
    const Case cases[] = {
        {"STOP_TIMEOUT", "30", 30000},
        {"STOP_TIMEOUT", " 5\t", 5000},
        {"STOP_TIMEOUT", "007", 7000},
        {"STOP_TIMEOUT", "0", 0},
        {"STOP_TIMEOUT", "", 0},
        {"STOP_TIMEOUT", "  ", 0},
        {"STOP_TIMEOUT", "4294967", 4294967000u},
        {"CONTAIN_PROCESS_TREE", "1", 1},
        {"CONTAIN_PROCESS_TREE", "0", 0},
        {"CONTAIN_PROCESS_TREE", " 1 ", 1},
        {"OUTPUT_LINE_WAIT", "100", 100},
        {"OUTPUT_LINE_WAIT", "", 0},
        {"OUTPUT_LINE_WAIT", "4294967295", 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + std::string(c.text));
        const DwordSetting* setting = row(c.property);
        // ASSERT, as the next line dereferences the row; it ends the whole test, while a wrong
        // number below lets the remaining cases run.
        ASSERT_NE(setting, nullptr) << "no row";
        const auto data = parseSettingValue(*setting, c.text);
        ASSERT_TRUE(data.ok()) << data.error().text();
        EXPECT_EQ(*data, c.data);
    }
}

// Stops at parseRequest: these refusals come before run is called, so the test needs no fake
// Windows.
TEST(SettingValue, TheToolRefusesAnythingElseWithItsReason) {
    struct Case {
        std::string commandLine;
        std::string text;
    };
    // One second above the limit, 4294968, would be 4294968000 ms and no longer fits; the row of
    // nines does not even fit 64 bits, yet must give the same message rather than wrap to a small
    // number. A switch is compared more strictly than a number: 01 is refused here, although 007
    // seconds is accepted.
    const Case cases[] = {
        {line("2.5", "1"), R"(STOP_TIMEOUT "2.5" is not a whole number of seconds)"},
        {line("-1", "1"), R"(STOP_TIMEOUT "-1" is not a whole number of seconds)"},
        {line("+5", "1"), R"(STOP_TIMEOUT "+5" is not a whole number of seconds)"},
        {line("30s", "1"), R"(STOP_TIMEOUT "30s" is not a whole number of seconds)"},
        {line("1 0", "1"), R"(STOP_TIMEOUT "1 0" is not a whole number of seconds)"},
        {line("4294968", "1"), R"(STOP_TIMEOUT "4294968" is longer than the longest, 4294967 seconds)"},
        {line("99999999999999999999999", "1"),
         R"(STOP_TIMEOUT "99999999999999999999999" is longer than the longest, 4294967 seconds)"},
        // Checked before anything is written, so a good value before a bad one is not written either.
        {line("30", "2"), R"(CONTAIN_PROCESS_TREE "2" is not 0 or 1)"},
        {line("30", ""), R"(CONTAIN_PROCESS_TREE "" is not 0 or 1)"},
        {line("30", "yes"), R"(CONTAIN_PROCESS_TREE "yes" is not 0 or 1)"},
        {line("30", "01"), R"(CONTAIN_PROCESS_TREE "01" is not 0 or 1)"},
        {std::string(kTool) + "settings OUTPUT_LINE_WAIT=0.5",
         R"(OUTPUT_LINE_WAIT "0.5" is not a whole number of milliseconds)"},
        {std::string(kTool) + "settings OUTPUT_LINE_WAIT=4294967296",
         R"(OUTPUT_LINE_WAIT "4294967296" is longer than the longest, 4294967295 milliseconds)"},
        {std::string(kTool) + "settings", "settings takes PROPERTY=value words, got none"},
        {std::string(kTool) + "settings STOP_TIMEOUT", R"(settings takes PROPERTY=value words, got "STOP_TIMEOUT")"},
        {std::string(kTool) + "settings OTHER=1", R"(settings: unknown property "OTHER")"},
        {std::string(kTool) + "settings stop_timeout=1", R"(settings: unknown property "stop_timeout")"},
        {std::string(kTool) + "settings STOP_TIMEOUT=1 STOP_TIMEOUT=2", "settings: STOP_TIMEOUT is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const Result<Request> request = parseRequest(c.commandLine);
        ASSERT_FALSE(request.ok()) << "accepted";
        EXPECT_EQ(request.error().text(), c.text);
    }
}

TEST_F(SettingsTest, AFirstInstallAGivenValueAndAnUpgradeWithoutTheProperty) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> stopBefore, containBefore;  // left by an earlier install
        std::string_view stopTimeout, containProcessTree;        // as the package passes them
        std::uint32_t stopAfter, containAfter;
    };
    // Under "one given, one kept", ContainProcessTree goes from 0 to 1 while StopTimeout stays at
    // 1234 instead of becoming the row's 30000. The 7 shows that a kept number is not held to the
    // 0 or 1 that a given TEXT must be.
    const Case cases[] = {
        {"first install without the properties", std::nullopt, std::nullopt, "default", "default", 30000, 1},
        {"first install with values", std::nullopt, std::nullopt, "5", "0", 5000, 0},
        {"an empty STOP_TIMEOUT is no limit", 5000, 1, "", "1", 0, 1},
        {"given values replace earlier ones", 0, 0, "60", "1", 60000, 1},
        {"an upgrade without the properties keeps earlier values", 0, 0, "default", "default", 0, 0},
        {"an upgrade keeps any number the administrator set", 1234, 7, "default", "default", 1234, 7},
        {"one given, one kept", 1234, 0, "default", "1", 1234, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case, so no value carries over from the one before. It is not passed
        // to runLine: the tool reaches it through global state, so it has to be alive while the
        // line runs.
        FakeWindows windows;
        // A value that the settings verb does not own. It also makes the configuration key exist
        // in the first-install cases, where the two settings are missing but the key is not.
        windows.registry.setString(kConfigKey, "Arguments", u"kept");
        if (c.stopBefore) windows.registry.setDword(kConfigKey, "StopTimeout", *c.stopBefore);
        if (c.containBefore) windows.registry.setDword(kConfigKey, "ContainProcessTree", *c.containBefore);

        const Status done = runLine(line(c.stopTimeout, c.containProcessTree));
        ASSERT_TRUE(done.ok()) << done.error().text();
        // An optional compared with a plain number: a missing value is unequal and is reported as
        // a failure, without being dereferenced.
        EXPECT_EQ(dword(windows, "StopTimeout"), c.stopAfter);
        EXPECT_EQ(dword(windows, "ContainProcessTree"), c.containAfter);
        // Arguments and the two settings in the line make three. OUTPUT_LINE_WAIT has no word
        // here, so its row must not be written either, not even with its default.
        EXPECT_EQ(windows.registry.valueNames(kConfigKey).size(), 3u) << "wrote other values";
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

TEST_F(SettingsTest, OutputLineWaitIs100AtAFirstInstallEmptyForNoneAndKeptByAnUpgrade) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> before;
        std::string_view given;
        std::uint32_t after;
    };
    const Case cases[] = {
        {"first install without the property", std::nullopt, "default", 100},
        {"empty: one entry per read", 100, "", 0},
        {"an upgrade without the property keeps the value", 250, "default", 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        // Without an earlier value nothing creates the key beforehand, so the first case also
        // covers the tool creating it.
        if (c.before) windows.registry.setDword(kConfigKey, "OutputLineWait", *c.before);
        // The line already ends in a closing quote, so the added word brings its own blank and
        // quotes. This makes the full set of three settings that the package passes.
        const Status done = runLine(line("default", "default") + " \"OUTPUT_LINE_WAIT=" + std::string(c.given) + "\"");
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_EQ(dword(windows, "OutputLineWait"), c.after);
    }
}

TEST_F(SettingsTest, AKeptValueOfAnotherTypeFailsBeforeAnythingIsWritten) {
    fake.registry.setString(kConfigKey, "ContainProcessTree", u"1");
    // STOP_TIMEOUT comes first and is valid, so a tool that looked at and wrote one setting at a
    // time would have stored 10000 before it met the string.
    const Status done = runLine(line("10", "default"));
    ASSERT_FALSE(done.ok()) << "no failure";
    EXPECT_EQ(
        done.error().text(),
        "ContainProcessTree in the configuration key is not a REG_DWORD; give CONTAIN_PROCESS_TREE to replace it");
    // The journal lists the calls made, so this also rules out a write that was undone afterwards,
    // which comparing the values could not show.
    EXPECT_THAT(fake.core.journal(), Not(Contains(HasSubstr("RegSetValueExW"))));

    // A REG_DWORD of the wrong size is no number either.
    fake.registry.setValue(kConfigKey, "StopTimeout", 4, {std::byte{1}, std::byte{2}});
    // Now CONTAIN_PROCESS_TREE is given, so its string no longer matters, and the two-byte
    // StopTimeout, which is to be kept, is what fails.
    const Status second = runLine(line("default", "1"));
    ASSERT_FALSE(second.ok()) << "no failure";
    EXPECT_EQ(second.error().text(),
              "StopTimeout in the configuration key is not a REG_DWORD; give STOP_TIMEOUT to replace it");
    EXPECT_THAT(fake.core.journal(), Not(Contains(HasSubstr("RegSetValueExW"))));

    // With both given, neither old value is held against the request: the string and the short
    // REG_DWORD are replaced by proper ones, as dword checks along with the numbers.
    const Status given = runLine(line("10", "1"));
    ASSERT_TRUE(given.ok()) << given.error().text();
    EXPECT_EQ(dword(fake, "StopTimeout"), 10000u);
    EXPECT_EQ(dword(fake, "ContainProcessTree"), 1u);
}

TEST_F(SettingsTest, AFailedCallNamesItsStepAndCarriesItsCode) {
    struct Case {
        const char* function;
        std::uint32_t code;
        int skip;
        std::string step;
    };
    // The skip lets that many calls of the function succeed first. With 1, StopTimeout is written
    // and the next write fails, so the last two rows also pin the order of the writes.
    const Case cases[] = {
        {"RegCreateKeyExW", 5, 0, "failed to create the configuration key"},
        {"RegQueryValueExW", 1015, 0, "failed to look for a setting"},
        {"RegSetValueExW", 1021, 0, "failed to write StopTimeout"},
        {"RegSetValueExW", 5, 1, "failed to write ContainProcessTree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        FakeWindows windows;
        windows.fail(c.function, c.code, 1, c.skip);
        // Neither value is given and neither exists, so this one line has to create the key, look
        // for the settings and write their defaults, passing through all the calls that the cases
        // make fail.
        const Status done = runLine(line("default", "default"));
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.step + ": " + win::systemMessage(c.code));
        // Wrapping adds the step to the text but must keep the Windows code, which callers can
        // still test for.
        EXPECT_TRUE(done.error().is(c.code)) << done.error().text();
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

TEST_F(SettingsTest, ToolExitsWith87ForARefusedValueAndTellsTheEventLogWhy) {
    struct Case {
        std::string commandLine;
        int exitStatus;
        std::u16string event;
    };
    const Case cases[] = {
        {line("30", "1"), 0, u""},
        {line("2.5", "1"), 87, uR"(zelto-configure: STOP_TIMEOUT "2.5" is not a whole number of seconds)"},
        {line("default", "2"), 87, uR"(zelto-configure: CONTAIN_PROCESS_TREE "2" is not 0 or 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        FakeWindows windows;
        // runTool takes no arguments and reads its command line from Windows, so the line goes
        // into the fake environment, tool path included.
        windows.environment.setCommandLine(win::toUtf16(c.commandLine));
        EXPECT_EQ(runTool(), c.exitStatus);
        // Success must leave the event log empty; the case's event text is not used then, and the
        // checks below would find no event to look at.
        if (c.exitStatus == 0) {
            EXPECT_TRUE(windows.eventLog.events().empty());
            continue;
        }
        const auto events = windows.eventLog.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 1u) << "an error";
        EXPECT_THAT(events[0].strings, ::testing::ElementsAre(c.event));
        // Nothing set this key up, so its mere existence would mean that the tool had created it
        // before it refused the value.
        EXPECT_FALSE(windows.registry.hasKey(kConfigKey)) << "written before the refusal";
    }
}

}  // namespace
}  // namespace zelto::configure
