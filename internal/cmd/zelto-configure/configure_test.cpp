// The installer tool's decisions against the fake Windows: what each verb
// writes, keeps, deletes and starts, and the texts and codes of its failures,
// which the installer's log shows.
#include "internal/cmd/zelto-configure/configure.h"

#include <functional>
#include <optional>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::fake::FakeWindows;
using ConfigureTest = win::fake::FakeWindowsTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Written out again as literals, so the tests do not follow a change of path or type in the tool:
// what it writes under another key or type is not found here and the test fails.
constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
constexpr const char* kVendorKey = "Software\\Vorlund";
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kDword = 4;
constexpr std::uint32_t kMultiString = 7;

// The units' bytes as they lie in memory, embedded and final nulls included. Callers pass a
// string_view with an explicit length, because one built from the bare literal would end at the
// first null.
std::vector<std::byte> bytes(std::u16string_view units) {
    const auto raw = std::as_bytes(std::span(units));
    return {raw.begin(), raw.end()};
}

// Fills only the field its verb uses. The empty item between "--port" and "8080" is deliberate
// test data: it must survive as an argument of its own.
Request request(Verb verb) {
    Request r{verb, {}, {}, {}, {}};
    if (verb == Verb::Program) r.Program = "C:\\My App\\app.exe";
    if (verb == Verb::Arguments) r.Arguments = {"--port", "", "8080"};
    if (verb == Verb::Environment) r.Environment = {"A=1", "GREETING=hello world"};
    return r;
}

// What the tool told the administrator besides its result.
struct Notices {
    std::vector<std::string> texts;
    // The callback holds a pointer to this object, so the Notices must outlive every use of it.
    // The text is copied, since a string_view need not stay valid after the call.
    Notice notice() {
        return [this](std::string_view text) { texts.emplace_back(text); };
    }
};

// For tests that judge only the result: notices are collected and dropped.
Status run(const Request& r) {
    Notices ignored;
    return configure::run(r, ignored.notice());
}

// A configured program, a vendor key that would be left empty, and the
// service installed: every call of every verb is reached.
void configured(FakeWindows& windows) {
    // The vendor key holds nothing but the configuration key, so once remove has deleted that one
    // it goes on to inspect and delete the vendor key as well.
    windows.registry.addKey(kVendorKey);
    windows.registry.setString(kConfigKey, "", u"C:\\App\\app.exe");
    windows.files.addFile(u"C:\\App\\app.exe");
    windows.serviceControl.addService("Zelto");
}

// The three verbs run one after another on the same key, and the values are read only afterwards,
// so the test also shows that a later verb leaves the earlier ones' values alone.
TEST_F(ConfigureTest, ProgramArgumentsAndEnvironmentWriteTheirValuesInThe64BitView) {
    for (Verb verb : {Verb::Program, Verb::Arguments, Verb::Environment}) {
        const Status done = run(request(verb));
        ASSERT_TRUE(done.ok()) << done.error().text();
    }

    const auto program = fake.registry.value(kConfigKey, "");
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->type, kString);
    // 17 characters and the terminating null make 18 units; a REG_SZ stored without its null would
    // fail here.
    EXPECT_EQ(program->data, bytes(std::u16string_view(u"C:\\My App\\app.exe\0", 18)));
    const auto arguments = fake.registry.value(kConfigKey, "Arguments");
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(arguments->type, kMultiString);
    // Six characters and a null for "--port", a lone null for the empty argument, four characters
    // and a null for "8080", then the null that ends the list: 7 + 1 + 5 + 1 = 14 units.
    EXPECT_EQ(arguments->data, bytes(std::u16string_view(u"--port\0\0"
                                                         u"8080\0\0",
                                                         14)));
    const auto entries = fake.registry.value(kConfigKey, "Environment");
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->type, kMultiString);
    // "A=1" and its null take 4 units, the greeting's 20 characters and null 21, and the list's
    // end 1: 26. The blank inside the greeting does not split the entry.
    EXPECT_EQ(entries->data, bytes(std::u16string_view(u"A=1\0GREETING=hello world\0\0", 26)));
}

TEST_F(ConfigureTest, DefaultsAddOnlyMissingValuesAndKeepAnyExistingOne) {
    // An empty list is stored as a single null unit, two bytes, and not as a value without data.
    const std::vector<std::byte> emptyList = bytes(std::u16string_view(u"\0", 1));
    struct Expected {
        std::uint32_t type;
        std::vector<std::byte> data;
    };
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        Expected arguments;
        Expected environment;
    };
    const std::vector<std::byte> listAB = bytes(std::u16string_view(u"a\0b\0\0", 5));
    const std::vector<std::byte> text = bytes(std::u16string_view(u"x\0", 2));
    const std::vector<std::byte> five{std::byte{5}, std::byte{0}, std::byte{0}, std::byte{0}};
    // A value counts as existing whatever its type, the case of its name or its size: a REG_SZ, a
    // lower-case "environment" and a REG_BINARY of no bytes all have to come through with type and
    // data unchanged.
    const Case cases[] = {
        {"no key at all", [](FakeWindows&) {}, {kMultiString, emptyList}, {kMultiString, emptyList}},
        {"lists already there",
         [&](FakeWindows& w) {
             w.registry.setValue(kConfigKey, "Arguments", kMultiString, listAB);
             w.registry.setValue(kConfigKey, "Environment", kMultiString, listAB);
         },
         {kMultiString, listAB},
         {kMultiString, listAB}},
        {"Arguments a REG_SZ, Environment missing",
         [&](FakeWindows& w) { w.registry.setValue(kConfigKey, "Arguments", kString, text); },
         {kString, text},
         {kMultiString, emptyList}},
        {"Environment a REG_DWORD, Arguments missing",
         [&](FakeWindows& w) { w.registry.setValue(kConfigKey, "environment", kDword, five); },
         {kMultiString, emptyList},
         {kDword, five}},
        {"Arguments an empty REG_BINARY",
         [&](FakeWindows& w) { w.registry.setValue(kConfigKey, "Arguments", 3, {}); },
         {3, {}},
         {kMultiString, emptyList}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's fake, so the key left by the previous case has to go
        // first, or its values would pass for existing ones.
        fake.registry.removeKey(kConfigKey);
        c.setUp(fake);
        const Status done = run(request(Verb::Defaults));
        ASSERT_TRUE(done.ok()) << done.error().text();
        const auto arguments = fake.registry.value(kConfigKey, "Arguments");
        const auto environment = fake.registry.value(kConfigKey, "Environment");
        ASSERT_TRUE(arguments.has_value() && environment.has_value());
        EXPECT_EQ(arguments->type, c.arguments.type);
        EXPECT_EQ(arguments->data, c.arguments.data);
        EXPECT_EQ(environment->type, c.environment.type);
        EXPECT_EQ(environment->data, c.environment.data);
        // Two values in each case also means that the lower-case "environment" was not joined by a
        // second "Environment", and that no default value for the program was written.
        EXPECT_EQ(fake.registry.valueNames(kConfigKey).size(), 2u) << "nothing else written";
    }
}

TEST_F(ConfigureTest, RemoveDeletesTheKeyAndTheVendorKeyOnlyWhenItHoldsNothingElse) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        bool vendorKept;
    };
    const Case cases[] = {
        {"configuration with a subkey, vendor key left empty",
         [](FakeWindows& w) {
             w.registry.addKey(kVendorKey);
             w.registry.setString(kConfigKey, "", u"C:\\app.exe");
             // A subkey makes a plain delete of the configuration key insufficient: the whole tree
             // has to go, which the check on Deeper below confirms.
             w.registry.addKey("Software\\Vorlund\\Zelto\\Deeper");
         },
         false},
        {"vendor key holds another product's key",
         [](FakeWindows& w) {
             w.registry.addKey(kVendorKey);
             w.registry.addKey(kConfigKey);
             w.registry.addKey("Software\\Vorlund\\Other");
         },
         true},
        {"vendor key holds a value",
         [](FakeWindows& w) {
             w.registry.addKey(kConfigKey);
             // The vendor key has no other subkey here, so only the count of its values can save
             // it.
             w.registry.setDword(kVendorKey, "Shared", 1);
         },
         true},
        {"configuration already gone, vendor key empty", [](FakeWindows& w) { w.registry.addKey(kVendorKey); }, false},
        {"nothing there at all", [](FakeWindows&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Children are removed before their parent, so each case starts without any of the three
        // keys.
        for (const char* key : {"Software\\Vorlund\\Other", kConfigKey, kVendorKey}) fake.registry.removeKey(key);
        c.setUp(fake);
        const Status done = run(request(Verb::Remove));
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_FALSE(fake.registry.hasKey(kConfigKey));
        EXPECT_FALSE(fake.registry.hasKey("Software\\Vorlund\\Zelto\\Deeper"));
        EXPECT_EQ(fake.registry.hasKey(kVendorKey), c.vendorKept);
        if (c.vendorKept) {
            // Checks that whatever kept the vendor key is still there. In one case Other exists
            // and the key has no values, true on both sides; in the other the Shared value exists
            // and Other does not, false on both sides.
            EXPECT_EQ(fake.registry.hasKey("Software\\Vorlund\\Other"), fake.registry.valueNames(kVendorKey).empty());
        }
    }
    // Both the look and the delete go to the 64-bit view.
    EXPECT_THAT(fake.core.journal(), Contains("RegOpenKeyExW Software\\Vorlund access=0x101"));
    // The delete carries the view flag alone, 0x100, where the open above adds the query right,
    // 0x1. Without the flag in both, a 32-bit caller could look at one view and delete in the
    // other.
    EXPECT_THAT(fake.core.journal(), Contains("RegDeleteKeyExW Software\\Vorlund access=0x100"));
}

// Injects one failure into each step in turn. The text has to name the step and end with the
// system's message, and the code has to remain reachable for the exit status.
TEST_F(ConfigureTest, AFailedCallNamesItsStepAndKeepsTheSystemMessageAndCode) {
    struct Case {
        Verb verb;
        const char* function;
        std::uint32_t code;
        int skip;
        std::string text;
    };
    // Code 5 has a message in these tests, "Access denied."; 1015, 1018 and 1021 have none, so
    // their texts fall back to the number. Both forms must pass through the wrapping unchanged.
    const Case cases[] = {
        {Verb::Program, "RegCreateKeyExW", 5, 0, "failed to create the configuration key: Access denied."},
        {Verb::Program, "RegSetValueExW", 1021, 0, "failed to write the program: winapi error #1021"},
        {Verb::Arguments, "RegSetValueExW", 1021, 0, "failed to write Arguments: winapi error #1021"},
        {Verb::Environment, "RegCreateKeyExW", 5, 0, "failed to create the configuration key: Access denied."},
        {Verb::Environment, "RegSetValueExW", 5, 0, "failed to write Environment: Access denied."},
        {Verb::Defaults, "RegQueryValueExW", 1015, 0, "failed to look for a value: winapi error #1015"},
        {Verb::Defaults, "RegSetValueExW", 5, 0, "failed to write an empty list: Access denied."},
        {Verb::Remove, "RegDeleteTreeW", 5, 0, "failed to delete the configuration key: Access denied."},
        {Verb::Remove, "RegOpenKeyExW", 5, 0, "failed to open the vendor key: Access denied."},
        {Verb::Remove, "RegQueryInfoKeyW", 1018, 0, "failed to inspect the vendor key: winapi error #1018"},
        {Verb::Remove, "RegDeleteKeyExW", 5, 0, "failed to delete the vendor key: Access denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh fake for each case, so neither an injected failure nor a half-finished remove
        // reaches the next one.
        FakeWindows windows;
        configured(windows);
        windows.fail(c.function, c.code, 1, c.skip);
        const Status done = run(request(c.verb));
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.text);
        ASSERT_NE(done.error().cause(), nullptr) << done.error().text();
        // The code is looked for on the cause and not on the outer error, which only adds the
        // step's name. windowsCode finds it by walking the same chain.
        EXPECT_EQ(done.error().cause()->code(), c.code) << done.error().text();
        // The early returns are what is tested here: a step that fails while a key is open must
        // still close it.
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

// A program that is missing or is a directory does not fail the verb: the value is written in all
// three cases, and only the notice differs.
TEST_F(ConfigureTest, AProgramThatIsNotThereIsWrittenWithANotice) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        std::vector<std::string> notices;
    };
    // These are raw strings, so the doubled backslashes are really in the notice: the quoting of
    // the path escapes them.
    const Case cases[] = {
        {"the program exists", [](FakeWindows& w) { w.files.addFile(u"C:\\My App\\app.exe"); }, {}},
        {"not installed yet",
         [](FakeWindows&) {},
         {R"(PROGRAM "C:\\My App\\app.exe" cannot be found (File not found.): it is configured all the same; )"
          "start the service once it exists"}},
        {"a directory",
         [](FakeWindows& w) { w.files.addDirectory(u"C:\\My App\\app.exe"); },
         {R"(PROGRAM "C:\\My App\\app.exe" is a directory: it is configured all the same; )"
          "start the service once it is a program"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        c.setUp(windows);
        Notices notices;
        const Status done = configure::run(request(Verb::Program), notices.notice());
        ASSERT_TRUE(done.ok()) << done.error().text();
        // Compares the whole list, so an existing program must give no notice at all and the
        // others exactly one.
        EXPECT_EQ(notices.texts, c.notices);
        const auto program = windows.registry.value(kConfigKey, "");
        ASSERT_TRUE(program.has_value());
        EXPECT_EQ(program->data, bytes(std::u16string_view(u"C:\\My App\\app.exe\0", 18)));
    }
}

TEST_F(ConfigureTest, MissingKeysAreNotFailuresOfRemove) {
    // A repair or a second uninstall finds nothing to delete.
    for (const char* function : {"RegDeleteTreeW", "RegDeleteKeyExW"}) {
        SCOPED_TRACE(function);
        FakeWindows windows;
        configured(windows);
        // Code 2 is ERROR_FILE_NOT_FOUND. For RegDeleteKeyExW this plays a vendor key that was
        // there when it was inspected and gone when it was to be deleted.
        windows.fail(function, 2, 1);
        const Status done = run(request(Verb::Remove));
        ASSERT_TRUE(done.ok()) << done.error().text();
    }
}

TEST_F(ConfigureTest, ToolExitsWithTheFailedCallsCodeAndTellsTheEventLogWhy) {
    struct Case {
        std::u16string commandLine;
        std::optional<std::pair<const char*, std::uint32_t>> fault;
        int exitStatus;
        // Type 1 is an error event and 2 a warning. A missing program is the warning case: the
        // exit status stays 0, so the event has to carry the news.
        std::optional<std::pair<std::uint16_t, std::u16string>> event;  // type, text
    };
    // Refused command lines end with 87, and a failed call with its own code, as RegCreateKeyExW's
    // 5 shows. In the texts the quoted path has its backslashes doubled, while the example path in
    // the advice stands unquoted and keeps single ones.
    const Case cases[] = {
        {uR"("C:\Zelto\zelto-configure.exe" start)", std::nullopt, 0, std::nullopt},
        {uR"("C:\Zelto\zelto-configure.exe" arguments x)", std::nullopt, 0, std::nullopt},
        {uR"("C:\Zelto\zelto-configure.exe" program bin\app.exe)", std::nullopt, 87,
         std::pair(1,
                   uR"(zelto-configure: PROGRAM "bin\\app.exe" is not an absolute path: give the full path, )"
                   uR"(such as C:\App\app.exe)")},
        {uR"("C:\Zelto\zelto-configure.exe" remove now)", std::nullopt, 87,
         std::pair(1, uR"(zelto-configure: remove takes no words, got "now")")},
        {uR"("C:\Zelto\zelto-configure.exe" defaults)", std::pair("RegCreateKeyExW", 5u), 5,
         std::pair(1, u"zelto-configure: failed to create the configuration key: Access denied.")},
        {uR"("C:\Zelto\zelto-configure.exe" program C:\App\missing.exe)", std::nullopt, 0,
         std::pair(2,
                   uR"(zelto-configure: PROGRAM "C:\\App\\missing.exe" cannot be found (File not found.): )"
                   u"it is configured all the same; start the service once it exists")},
        // A failure that left no code (last error 0) still fails the action.
        {uR"("C:\Zelto\zelto-configure.exe" start)", std::pair("OpenSCManagerW", 0u), 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::fromUtf16(c.commandLine));
        FakeWindows windows;
        configured(windows);
        // runTool takes no parameters: it gets its words from this command line, so it has to be
        // set before the call.
        windows.environment.setCommandLine(c.commandLine);
        if (c.fault) windows.fail(c.fault->first, c.fault->second);
        EXPECT_EQ(runTool(), c.exitStatus);
        // A case without an expected event checks the exit status only; it does not claim that the
        // log stayed empty.
        if (!c.event) continue;
        const auto events = windows.eventLog.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.event->first);
        EXPECT_EQ(events[0].eventId, 1u);
        EXPECT_THAT(events[0].strings, ElementsAre(c.event->second));
        EXPECT_THAT(windows.eventLog.registeredSources(), ElementsAre(u"Zelto"));
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "the event source is deregistered";
    }
}

}  // namespace
}  // namespace zelto::configure
