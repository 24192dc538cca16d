// The recovery verb against the fake Windows: RESTART_DELAYS as the package
// passes it, the failure actions the service gets, field by field as
// SERVICE_FAILURE_ACTIONSW carries them, and the delays an install remembers
// for the next one that gives none.
#include "internal/cmd/zelto-configure/recovery.h"

#include <cstring>
#include <optional>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::ServiceControlApi;
using win::fake::FakeWindows;
using RecoveryTest = win::fake::FakeWindowsTest;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// Each line goes through runLine, so parsing and running are tested together, and the outcome is
// read back from a FakeWindows: the service's failure actions, the remembered registry value and
// the journal of calls. The two RestartDelays tests stop at parsing and need no fake. Most of the
// others build a new FakeWindows for each case so that nothing carries over, while the upgrade
// test keeps one fake through all its installs because the carried value is its subject. The last
// test enters through runTool and sees only the exit status.
constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
// Spelled out here instead of taken from kRememberedValue: a renamed value would no longer find
// what an earlier install wrote, and these tests would then fail.
constexpr const char* kRemembered = "InstallerRestartDelays";
constexpr const char* kTool = R"("C:\Program Files\Zelto\zelto-configure.exe" )";
// REG_SZ, the one type in which a remembered value is accepted.
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kRestart = 1;  // SC_ACTION_RESTART

// The tool's line as the package's custom action formats it.
std::string line(std::string_view mode, std::string_view delays) {
    // The quotes keep the delays one word even with blanks inside or nothing at all: "1, 2"
    // unquoted would be two words and be refused as an extra word, and an empty value would be a
    // missing one.
    return std::string(kTool) + "recovery " + std::string(mode) + " \"" + std::string(delays) + "\"";
}

// Runs the whole line as the installer would, parse and all.
Status runLine(const std::string& commandLine) {
    // A refusal while parsing comes back as the same Status as a failed run, so a test need not
    // know which of the two steps failed.
    const Result<Request> request = parseRequest(commandLine);
    if (!request) return Failure{request.error()};
    return run(*request, [](std::string_view) {});
}

// The remembered value as REG_SZ text, or nothing.
std::optional<std::u16string> remembered(const FakeWindows& windows) {
    // A missing value and an empty one must stay apart: with "default", a missing one means
    // 5,10,60 and an empty one means no restarts.
    const auto value = windows.registry.value(kConfigKey, kRemembered);
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, kString);
    // The registry holds bytes, so they are copied into UTF-16 units: "30" is stored as 6 bytes,
    // three units with the NUL, and two remain once it is dropped.
    std::u16string units(value->data.size() / sizeof(char16_t), u'\0');
    std::memcpy(units.data(), value->data.data(), units.size() * sizeof(char16_t));
    EXPECT_TRUE(!units.empty() && units.back() == u'\0') << "a REG_SZ ends in its NUL";
    // The expectation above does not stop the helper, and pop_back on an empty string is
    // undefined.
    if (!units.empty()) units.pop_back();
    return units;
}

// The fields of SERVICE_FAILURE_ACTIONSW as the service holds them, one by
// one: restarts after `delaysMs`, a day's reset, no reboot message, no command.
void expectRestarts(const FakeWindows& windows, const std::vector<std::uint32_t>& delaysMs) {
    // Delays are in milliseconds here, as SC_ACTION holds them, while the command line gives
    // seconds. A failed ASSERT leaves only this helper; the calling test goes on.
    const std::optional<ServiceControlApi::FailureActions> actions = windows.serviceControl.failureActions("Zelto");
    ASSERT_TRUE(actions.has_value()) << "ChangeServiceConfig2W was not called";
    // With no actions there is no failure count to reset, so the period is 0 instead of a day.
    EXPECT_EQ(actions->dwResetPeriod, delaysMs.empty() ? 0u : 86400u) << "dwResetPeriod";
    EXPECT_EQ(actions->lpRebootMsg, u"") << "lpRebootMsg";
    EXPECT_EQ(actions->lpCommand, u"") << "lpCommand";
    // An empty list must still be present: Windows deletes the actions for a non-null lpsaActions
    // with a count of 0, but leaves the old ones in place for a null pointer.
    ASSERT_TRUE(actions->lpsaActions.has_value()) << "lpsaActions";
    // The loop below indexes both lists by the same position, so a different length has to stop
    // here.
    ASSERT_EQ(actions->lpsaActions->size(), delaysMs.size()) << "cActions";
    for (std::size_t i = 0; i < delaysMs.size(); ++i) {
        SCOPED_TRACE("lpsaActions[" + std::to_string(i) + "]");
        EXPECT_EQ((*actions->lpsaActions)[i].Type, kRestart) << "Type";
        EXPECT_EQ((*actions->lpsaActions)[i].Delay, delaysMs[i]) << "Delay";
    }
}

// The largest delay is set by 32-bit milliseconds: 4294967 seconds is 4294967000 ms, just under
// the limit of 4294967295. Leading zeros do not make a number octal, so "007" is 7, and a text of
// blanks alone counts as empty.
TEST(RestartDelays, WholeSecondsSeparatedByCommas) {
    struct Case {
        std::string_view text;
        std::vector<std::uint32_t> seconds;
    };
    const Case cases[] = {
        {"5,10,60", {5, 10, 60}},
        {" 5 ,\t10, 60 ", {5, 10, 60}},
        {"30", {30}},
        {"0,007", {0, 7}},
        {"4294967", {4294967}},
        {"", {}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto seconds = parseRestartDelays(c.text);
        ASSERT_TRUE(seconds.ok()) << seconds.error().text();
        EXPECT_EQ(*seconds, c.seconds);
    }
}

// One second above the limit, 4294968, would be 4294968000 ms and no longer fit. The 23-digit
// number must get the same reason, not be called a non-number because reading it overflows. Only a
// comma separates, so "5;10" is reported as one bad delay.
TEST(RestartDelays, TheToolRefusesAMalformedValueWithItsReason) {
    struct Case {
        std::string commandLine;
        std::string text;
    };
    const Case cases[] = {
        {line("set", "5,,60"), R"(RESTART_DELAYS "5,,60": a delay is empty)"},
        {line("check", "5,10,"), R"(RESTART_DELAYS "5,10,": a delay is empty)"},
        {line("set", "5,x,60"), R"(RESTART_DELAYS "5,x,60": "x" is not a whole number of seconds)"},
        {line("set", "5;10"), R"(RESTART_DELAYS "5;10": "5;10" is not a whole number of seconds)"},
        {line("set", "-5"), R"(RESTART_DELAYS "-5": "-5" is not a whole number of seconds)"},
        {line("set", "2.5"), R"(RESTART_DELAYS "2.5": "2.5" is not a whole number of seconds)"},
        {line("set", "5 10"), R"(RESTART_DELAYS "5 10": "5 10" is not a whole number of seconds)"},
        {line("set", "4294968"),
         R"(RESTART_DELAYS "4294968": "4294968" is longer than the longest delay, 4294967 seconds)"},
        {line("set", "99999999999999999999999"),
         R"(RESTART_DELAYS "99999999999999999999999": "99999999999999999999999" is longer than the longest delay, )"
         R"(4294967 seconds)"},
        {std::string(kTool) + "recovery set", "recovery takes check or set, then the delays as one word"},
        {std::string(kTool) + "recovery apply 5", "recovery takes check or set, then the delays as one word"},
        {std::string(kTool) + "recovery set 5 10", "recovery takes check or set, then the delays as one word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // Parsing alone must refuse these, before any step could touch the service or the
        // registry.
        const Result<Request> request = parseRequest(c.commandLine);
        ASSERT_FALSE(request.ok()) << "accepted";
        EXPECT_EQ(request.error().text(), c.text);
    }
}

TEST_F(RecoveryTest, SetWritesTheActionsFieldByFieldAndRemembersTheDelays) {
    struct Case {
        const char* name;
        std::string delays;                        // as the package passes RESTART_DELAYS
        std::optional<std::u16string> remembered;  // by an earlier install
        std::vector<std::uint32_t> delaysMs;
        // The remembered text is rebuilt from the parsed delays, not copied: "1, 2,3,3600" is kept
        // as "1,2,3,3600".
        std::u16string rememberedAfter;
    };
    // The last case tells "default" with an empty remembered value from "default" with none: the
    // earlier choice of no restarts must survive and not turn into 5,10,60.
    const Case cases[] = {
        {"the package's own value, nothing remembered", "default", std::nullopt, {5000, 10000, 60000}, u"5,10,60"},
        {"a given value", "1, 2,3,3600", std::nullopt, {1000, 2000, 3000, 3600000}, u"1,2,3,3600"},
        {"a given value replaces a remembered one", "30", u"5,10,60", {30000}, u"30"},
        {"an empty value: no actions", "", u"5,10,60", {}, u""},
        {"the package's own value keeps a remembered one", "default", u"2,4", {2000, 4000}, u"2,4"},
        {"the package's own value keeps no actions", "default", u"", {}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        // Without a remembered value the key itself is missing too, and "default" must still
        // succeed.
        if (c.remembered) windows.registry.setString(kConfigKey, kRemembered, *c.remembered);

        // The check runs first, on the untouched fake; after the set, its own writes could not be
        // told from the set's.
        const Status checked = runLine(line("check", c.delays));
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        EXPECT_FALSE(windows.serviceControl.failureActions("Zelto").has_value()) << "the check set actions";
        // Both sides are optional, so this also proves that a missing value was not created.
        EXPECT_EQ(remembered(windows), c.remembered) << "the check wrote";

        const Status set = runLine(line("set", c.delays));
        ASSERT_TRUE(set.ok()) << set.error().text();
        expectRestarts(windows, c.delaysMs);
        EXPECT_EQ(remembered(windows), c.rememberedAfter);
        // 0x12 is SERVICE_CHANGE_CONFIG (0x02) with SERVICE_START (0x10). Windows demands the
        // start right on the handle when an action is a restart, so the change right alone would
        // be refused.
        EXPECT_THAT(windows.core.journal(), Contains("OpenServiceW Zelto access=0x12")) << "change config and start";
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

// The order of the installs matters, as each "default" reads what the one before it left: 7,8 is
// carried into the first upgrade, and the empty value then replaces it, so the last upgrade sets
// no actions.
TEST_F(RecoveryTest, AnUpgradeWithoutThePropertyKeepsWhatTheLastInstallSet) {
    // The fixture's fake lives for the whole test, which lets the remembered value pass from one
    // install to the next.
    fake.serviceControl.addService("Zelto");
    const struct {
        const char* install;
        std::string delays;
        std::vector<std::uint32_t> delaysMs;
    } installs[] = {
        {"first install, no property", "default", {5000, 10000, 60000}},
        {"reinstall with a value", "7,8", {7000, 8000}},
        {"upgrade without the property", "default", {7000, 8000}},
        {"install with an empty value", "", {}},
        {"upgrade without the property", "default", {}},
    };
    for (const auto& install : installs) {
        SCOPED_TRACE(install.install);
        const Status set = runLine(line("set", install.delays));
        ASSERT_TRUE(set.ok()) << set.error().text();
        expectRestarts(fake, install.delaysMs);
    }
}

// Only "default" reads the remembered value, so the line itself parses and the failure comes from
// the run. The message names the property because giving it is the way out: explicit delays
// replace the bad value.
TEST_F(RecoveryTest, ARememberedValueThatCannotServeFailsBothStepsAndChangesNothing) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::u16string data;
        std::string text;
    };
    // Type 7 is REG_MULTI_SZ. The literal's NUL ends the string, so its text is just "5", a valid
    // delay, and only the type can make that case fail.
    const Case cases[] = {
        {"malformed", kString, u"5,ten",
         R"(the remembered restart delays InstallerRestartDelays "5,ten": "ten" is not a whole number of seconds; )"
         "give RESTART_DELAYS to replace them"},
        {"not a REG_SZ", 7, u"5\0",
         "the remembered restart delays InstallerRestartDelays are not a REG_SZ; give RESTART_DELAYS to replace them"},
    };
    for (const Case& c : cases) {
        // The check must fail exactly as the set does, since it is the step that stops an install
        // before anything is written.
        for (const char* mode : {"check", "set"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            FakeWindows windows;
            windows.serviceControl.addService("Zelto");
            windows.registry.setString(kConfigKey, kRemembered, c.data, c.type);
            const Status done = runLine(line(mode, "default"));
            ASSERT_FALSE(done.ok()) << "no failure";
            EXPECT_EQ(done.error().text(), c.text);
            EXPECT_FALSE(windows.serviceControl.failureActions("Zelto").has_value());
            // The journal is searched for the write itself: rewriting the same text would leave
            // the value looking unchanged.
            EXPECT_THAT(windows.core.journal(), Not(Contains("RegSetValueExW InstallerRestartDelays")));
        }
    }
}

// The cases go from reading the remembered value through setting the actions to storing the
// delays. In the last two the actions are already set when the call fails, yet nothing may be
// remembered.
TEST_F(RecoveryTest, AFailedCallNamesItsStepCarriesItsCodeAndLeavesNothingRemembered) {
    struct Case {
        const char* function;
        std::uint32_t code;
        std::string mode;
        std::string step;  // the text before the system's message
    };
    // Code 5 is access denied. A missing key means nothing is remembered, but a key that cannot be
    // opened must not be taken for a missing one, or the defaults would silently replace the
    // administrator's delays.
    const Case cases[] = {
        {"RegOpenKeyExW", 5, "check", "failed to open the configuration key"},
        {"RegQueryValueExW", 1015, "set", "failed to look for the remembered restart delays"},
        {"OpenSCManagerW", 5, "set", "failed to connect to the service control manager"},
        {"OpenServiceW", 1060, "set", "failed to open the service"},
        {"ChangeServiceConfig2W", 5, "set", "failed to set the recovery actions"},
        {"RegCreateKeyExW", 5, "set", "failed to create the configuration key"},
        {"RegSetValueExW", 1021, "set", "failed to remember the restart delays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        // The key exists without the value, so the lookup gets as far as RegQueryValueExW and can
        // fail there.
        windows.registry.addKey(kConfigKey);
        windows.fail(c.function, c.code, 1);
        const Status done = runLine(line(c.mode, "default"));
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.step + ": " + win::systemMessage(c.code));
        // The code has to travel with the error as a number, not just inside the text, because the
        // tool's exit status is taken from it.
        EXPECT_TRUE(done.error().is(c.code)) << done.error().text();
        EXPECT_EQ(remembered(windows), std::nullopt);
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

// A malformed value has no failed Windows call behind it, so the tool reports 87,
// ERROR_INVALID_PARAMETER. A failed call gives its own code, here 1072 for a service marked for
// deletion.
TEST_F(RecoveryTest, ToolExitsWith87ForAMalformedValueAndWithTheFailedCallsCode) {
    struct Case {
        std::u16string commandLine;
        std::optional<std::pair<const char*, std::uint32_t>> fault;
        int exitStatus;
    };
    const Case cases[] = {
        {uR"("C:\Zelto\zelto-configure.exe" recovery set "5,10,60")", std::nullopt, 0},
        {uR"("C:\Zelto\zelto-configure.exe" recovery check "5,,60")", std::nullopt, 87},
        {uR"("C:\Zelto\zelto-configure.exe" recovery set "default")", std::pair("ChangeServiceConfig2W", 1072u), 1072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::fromUtf16(c.commandLine));
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        // runTool takes no arguments and finds its line in the environment, in UTF-16 as Windows
        // gives it.
        windows.environment.setCommandLine(c.commandLine);
        if (c.fault) windows.fail(c.fault->first, c.fault->second);
        EXPECT_EQ(runTool(), c.exitStatus);
    }
}

}  // namespace
}  // namespace zelto::configure
