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

constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
constexpr const char* kVendorKey = "Software\\Vorlund";
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kDword = 4;
constexpr std::uint32_t kMultiString = 7;

std::vector<std::byte> bytes(std::u16string_view units) {
    const auto raw = std::as_bytes(std::span(units));
    return {raw.begin(), raw.end()};
}

Request request(Verb verb) {
    Request r{verb, {}, {}, {}};
    if (verb == Verb::Command) {
        r.Program = "C:\\My App\\app.exe";
        r.Arguments = {"--port", "", "8080"};
    }
    if (verb == Verb::Environment) r.Environment = {"A=1", "GREETING=hello world"};
    return r;
}

// A configured program, a vendor key that would be left empty, and the
// service installed: every call of every verb is reached.
void configured(FakeWindows& windows) {
    windows.registry.addKey(kVendorKey);
    windows.registry.setString(kConfigKey, "", u"C:\\App\\app.exe");
    windows.serviceControl.addService("Zelto");
}

TEST_F(ConfigureTest, CommandAndEnvironmentWriteTheirValuesInThe64BitView) {
    const Status command = run(request(Verb::Command));
    ASSERT_TRUE(command.ok()) << command.error().text();
    const Status environment = run(request(Verb::Environment));
    ASSERT_TRUE(environment.ok()) << environment.error().text();

    const auto program = fake.registry.value(kConfigKey, "");
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->type, kString);
    EXPECT_EQ(program->data, bytes(std::u16string_view(u"C:\\My App\\app.exe\0", 18)));
    const auto arguments = fake.registry.value(kConfigKey, "Arguments");
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(arguments->type, kMultiString);
    EXPECT_EQ(arguments->data, bytes(std::u16string_view(u"--port\0\0" u"8080\0\0", 14)));
    const auto entries = fake.registry.value(kConfigKey, "Environment");
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->type, kMultiString);
    EXPECT_EQ(entries->data, bytes(std::u16string_view(u"A=1\0GREETING=hello world\0\0", 26)));
}

TEST_F(ConfigureTest, DefaultsAddOnlyMissingValuesAndKeepAnyExistingOne) {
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
             w.registry.setDword(kVendorKey, "Shared", 1);
         },
         true},
        {"configuration already gone, vendor key empty", [](FakeWindows& w) { w.registry.addKey(kVendorKey); },
         false},
        {"nothing there at all", [](FakeWindows&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"Software\\Vorlund\\Other", kConfigKey, kVendorKey}) fake.registry.removeKey(key);
        c.setUp(fake);
        const Status done = run(request(Verb::Remove));
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_FALSE(fake.registry.hasKey(kConfigKey));
        EXPECT_FALSE(fake.registry.hasKey("Software\\Vorlund\\Zelto\\Deeper"));
        EXPECT_EQ(fake.registry.hasKey(kVendorKey), c.vendorKept);
        if (c.vendorKept) {
            EXPECT_EQ(fake.registry.hasKey("Software\\Vorlund\\Other"),
                      fake.registry.valueNames(kVendorKey).empty());
        }
    }
    // Both the look and the delete go to the 64-bit view.
    EXPECT_THAT(fake.core.journal(), Contains("RegOpenKeyExW Software\\Vorlund access=0x101"));
    EXPECT_THAT(fake.core.journal(), Contains("RegDeleteKeyExW Software\\Vorlund access=0x100"));
}

TEST_F(ConfigureTest, StartStartsTheServiceOnlyWhenAProgramIsConfigured) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        bool alreadyRunning;
        bool starts;
    };
    const Case cases[] = {
        {"no configuration key", [](FakeWindows&) {}, false, false},
        {"key without a program", [](FakeWindows& w) { w.registry.addKey(kConfigKey); }, false, false},
        {"program a REG_SZ holding only its NUL", [](FakeWindows& w) { w.registry.setString(kConfigKey, "", u""); },
         false, false},
        {"program configured", [](FakeWindows& w) { w.registry.setString(kConfigKey, "", u"C:\\a.exe"); }, false,
         true},
        {"program configured, service running already",
         [](FakeWindows& w) { w.registry.setString(kConfigKey, "", u"C:\\a.exe"); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;  // a fresh service database for each case
        windows.serviceControl.addService("Zelto", c.alreadyRunning);
        c.setUp(windows);
        const Status done = run(request(Verb::Start));
        ASSERT_TRUE(done.ok()) << done.error().text();
        if (c.starts) {
            EXPECT_THAT(windows.serviceControl.started(), ElementsAre("zelto"));
            EXPECT_THAT(windows.core.journal(), Contains("OpenSCManagerW access=0x1"));
            EXPECT_THAT(windows.core.journal(), Contains("OpenServiceW Zelto access=0x10"));
        } else {
            EXPECT_THAT(windows.serviceControl.started(), IsEmpty());
        }
        if (!c.starts && !c.alreadyRunning) {
            EXPECT_THAT(windows.core.journal(), Not(Contains("OpenSCManagerW access=0x1"))) << "no program, no SCM";
        }
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
    EXPECT_THAT(fake.core.journal(), IsEmpty());
}

TEST_F(ConfigureTest, AFailedCallNamesItsStepAndCarriesItsCode) {
    struct Case {
        Verb verb;
        const char* function;
        std::uint32_t code;
        int skip;
        std::string text;
    };
    const Case cases[] = {
        {Verb::Command, "RegCreateKeyExW", 5, 0, "failed to create the configuration key: Windows error 5"},
        {Verb::Command, "RegSetValueExW", 1021, 0, "failed to write the program: Windows error 1021"},
        {Verb::Command, "RegSetValueExW", 1021, 1, "failed to write Arguments: Windows error 1021"},
        {Verb::Environment, "RegCreateKeyExW", 5, 0, "failed to create the configuration key: Windows error 5"},
        {Verb::Environment, "RegSetValueExW", 5, 0, "failed to write Environment: Windows error 5"},
        {Verb::Defaults, "RegCreateKeyExW", 5, 0, "failed to create the configuration key: Windows error 5"},
        {Verb::Defaults, "RegQueryValueExW", 1015, 0, "failed to look for a value: Windows error 1015"},
        {Verb::Defaults, "RegSetValueExW", 5, 0, "failed to write an empty list: Windows error 5"},
        {Verb::Remove, "RegDeleteTreeW", 5, 0, "failed to delete the configuration key: Windows error 5"},
        {Verb::Remove, "RegOpenKeyExW", 5, 0, "failed to open the vendor key: Windows error 5"},
        {Verb::Remove, "RegQueryInfoKeyW", 1018, 0, "failed to inspect the vendor key: Windows error 1018"},
        {Verb::Remove, "RegDeleteKeyExW", 5, 0, "failed to delete the vendor key: Windows error 5"},
        {Verb::Start, "RegOpenKeyExW", 5, 0, "failed to open the configuration key: Windows error 5"},
        {Verb::Start, "RegQueryValueExW", 1015, 0, "failed to look for the program: Windows error 1015"},
        {Verb::Start, "OpenSCManagerW", 5, 0, "failed to connect to the service control manager: Windows error 5"},
        {Verb::Start, "OpenServiceW", 1060, 0, "failed to open the service: Windows error 1060"},
        {Verb::Start, "StartServiceW", 1058, 0, "failed to start the service: Windows error 1058"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeWindows windows;
        configured(windows);
        windows.fail(c.function, c.code, 1, c.skip);
        const Status done = run(request(c.verb));
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.text);
        EXPECT_EQ(done.error().code(), c.code) << done.error().text();
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

TEST_F(ConfigureTest, MissingKeysAreNotFailuresOfRemove) {
    // A repair or a second uninstall finds nothing to delete.
    for (const char* function : {"RegDeleteTreeW", "RegDeleteKeyExW"}) {
        SCOPED_TRACE(function);
        FakeWindows windows;
        configured(windows);
        windows.fail(function, 2, 1);
        const Status done = run(request(Verb::Remove));
        ASSERT_TRUE(done.ok()) << done.error().text();
    }
}

TEST_F(ConfigureTest, ToolExitsWithTheFailedCallsCodeAnd87ForARefusedLine) {
    struct Case {
        std::u16string commandLine;
        std::optional<std::pair<const char*, std::uint32_t>> fault;
        int exitStatus;
    };
    const Case cases[] = {
        {uR"("C:\Zelto\zelto-configure.exe" start)", std::nullopt, 0},
        {uR"("C:\Zelto\zelto-configure.exe" command "C:\a.exe" x)", std::nullopt, 0},
        {uR"("C:\Zelto\zelto-configure.exe" command)", std::nullopt, 87},
        {uR"("C:\Zelto\zelto-configure.exe" remove now)", std::nullopt, 87},
        {uR"("C:\Zelto\zelto-configure.exe" defaults)", std::pair("RegCreateKeyExW", 5u), 5},
        {uR"("C:\Zelto\zelto-configure.exe" start)", std::pair("StartServiceW", 1058u), 1058},
        // A failure that left no code (last error 0) still fails the action.
        {uR"("C:\Zelto\zelto-configure.exe" start)", std::pair("OpenSCManagerW", 0u), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::fromUtf16(c.commandLine));
        FakeWindows windows;
        configured(windows);
        windows.environment.setCommandLine(c.commandLine);
        if (c.fault) windows.fail(c.fault->first, c.fault->second);
        EXPECT_EQ(runTool(), c.exitStatus);
    }
}

}  // namespace
}  // namespace zelto::configure
