// SERVICE_ACCOUNT against the fake SCM: which accounts pass and how the SCM
// is given them, the refused ones with their reason, the SID type, and the
// account an upgrade without the property keeps.
#include "internal/cmd/zelto-configure/account.h"

#include <cstring>
#include <string>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::fake::FakeServiceControl;
using win::fake::FakeWindows;
using AccountTest = win::fake::FakeWindowsTest;
using ::testing::HasSubstr;

// Written out apart from the tool's own constant, so these tests fail if the tool's key moves.
constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";

// Takes the line through parseRequest and run, as runTool does. A refusal by either comes back as
// the same kind of Status, and notices are dropped, so a test that cares about them has to call
// run itself. The program path is quoted because it holds a blank.
Status runLine(const std::string& verbAndText) {
    const Result<Request> request = parseRequest(R"("C:\Program Files\Zelto\zelto-configure.exe" )" + verbAndText);
    if (!request) return Failure{request.error()};
    return run(*request, [](std::string_view) {});
}

// Gives nullopt when the value is absent, which the failure test relies on. The bytes are copied
// into UTF-16 units instead of being cast, so their alignment does not matter.
std::optional<std::string> remembered(const FakeWindows& windows) {
    const auto value = windows.registry.value(kConfigKey, "InstallerServiceAccount");
    if (!value) return std::nullopt;
    std::u16string units(value->data.size() / 2, u'\0');
    std::memcpy(units.data(), value->data.data(), units.size() * 2);
    return win::fromUtf16(units);
}

// Runs check and then set for each spelling, and looks at what the SCM was given as well as what
// was remembered.
TEST_F(AccountTest, AccountsWithoutAPasswordReachTheScmInItsSpelling) {
    struct Case {
        const char* given;
        const char16_t* account;
        std::optional<std::u16string> password;  // "" for the built-in accounts, NULL for the others
    };
    const Case cases[] = {
        {"LocalSystem", u"LocalSystem", u""},
        {"localsystem", u"LocalSystem", u""},
        {"", u"LocalSystem", u""},
        {"NT SERVICE\\Zelto", u"NT SERVICE\\Zelto", std::nullopt},
        {"nt service\\zelto", u"NT SERVICE\\Zelto", std::nullopt},
        {"NT AUTHORITY\\LocalService", u"NT AUTHORITY\\LocalService", u""},
        {"NT AUTHORITY\\NETWORKSERVICE", u"NT AUTHORITY\\NetworkService", u""},
        {"CONTOSO\\zelto-gmsa$", u"CONTOSO\\zelto-gmsa$", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A new fake for each case, so that no key written by the case before can hide a write by
        // the check.
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        const Status checked = runLine(std::string("account check ") + c.given);
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        // Has to come before the set, which creates the key.
        EXPECT_FALSE(windows.registry.hasKey(kConfigKey)) << "the check wrote";
        const Status set = runLine(std::string("account set ") + c.given);
        ASSERT_TRUE(set.ok()) << set.error().text();
        // Compares the password too: u"" and nullopt are unequal, so a built-in account given no
        // password would fail here.
        EXPECT_EQ(windows.serviceControl.account("Zelto"), (FakeServiceControl::Account{c.account, c.password}));
        EXPECT_EQ(windows.serviceControl.sidType("Zelto"), 1u) << "SERVICE_SID_TYPE_UNRESTRICTED";
        EXPECT_EQ(remembered(windows), win::fromUtf16(c.account));
        // 0x2 is the right to change the configuration and nothing more; a wider request would
        // show up as another number.
        EXPECT_THAT(windows.core.journal(), ::testing::Contains("OpenServiceW Zelto access=0x2"));
    }
}

// The refusal already comes from parseRequest, so no service is added and run is never called.
TEST_F(AccountTest, AccountsThatNeedAPasswordAreRefusedWithTheReason) {
    struct Case {
        const char* given;
        const char* reason;
    };
    // Each malformed name trips a different check: .\machine$ the "." domain, \zelto$ the empty
    // domain, CONTOSO\$ the minimum length of the name, and CONTOSO\a b$ the blank. Names without
    // a backslash, such as zelto, never get as far as those checks.
    const Case cases[] = {
        {"CONTOSO\\alice", "is an account with a password, which the installer never takes"},
        {".\\zelto", "is an account with a password"},
        {"zelto", "is an account with a password"},
        {".\\machine$", "is an account with a password"},
        {"\\zelto$", "is an account with a password"},
        {"CONTOSO\\$", "is an account with a password"},
        {"CONTOSO\\a b$", "is an account with a password"},
        {"zelto@contoso.com", "is an account with a password"},
        {"NT AUTHORITY\\SYSTEM\\x", "is an account with a password"},
        {"NT SERVICE\\Other", "is the virtual account of another service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        for (const char* mode : {"check", "set"}) {
            const Result<Request> request =
                parseRequest(std::string("zelto-configure.exe account ") + mode + " " + c.given);
            ASSERT_FALSE(request.ok()) << "accepted";
            EXPECT_THAT(request.error().text(), HasSubstr(c.reason));
            EXPECT_THAT(request.error().text(), HasSubstr("give LocalSystem, NT SERVICE\\Zelto (recommended)"));
        }
    }
    // LocalSystem stands where the mode belongs, so the line is refused before any account is
    // read.
    const Result<Request> noMode = parseRequest("zelto-configure.exe account LocalSystem");
    ASSERT_FALSE(noMode.ok()) << "accepted";
    EXPECT_EQ(noMode.error().text(), "account takes check or set, then the account");
}

// The steps build on each other through the one fixture fake: each "default" sees what the last
// set remembered.
TEST_F(AccountTest, WithoutThePropertyTheRememberedAccountIsKept) {
    fake.serviceControl.addService("Zelto");
    // A first install without the property: LocalSystem, as ever.
    ASSERT_TRUE(runLine("account check default").ok());
    // Nothing is remembered yet, so this falls back to LocalSystem and then remembers it.
    Status set = runLine("account set default");
    ASSERT_TRUE(set.ok()) << set.error().text();
    EXPECT_EQ(fake.serviceControl.account("Zelto").name, u"LocalSystem");

    set = runLine("account set NT SERVICE\\Zelto");
    ASSERT_TRUE(set.ok()) << set.error().text();
    // An upgrade without the property, whose InstallServices wrote the
    // package's LocalSystem.
    fake.serviceControl.addService("Zelto");
    // Makes sure that adding the service again really reset its account; otherwise the next set
    // could pass without doing anything.
    ASSERT_EQ(fake.serviceControl.account("Zelto").name, u"LocalSystem");
    set = runLine("account set default");
    ASSERT_TRUE(set.ok()) << set.error().text();
    // Only the name was stored, so the missing password shows that the rule was derived again from
    // it.
    EXPECT_EQ(fake.serviceControl.account("Zelto"), (FakeServiceControl::Account{u"NT SERVICE\\Zelto", std::nullopt}));

    // A remembered value that was edited into one the installer refuses.
    fake.registry.setString(kConfigKey, "InstallerServiceAccount", u"CONTOSO\\alice");
    // The word default passes parseRequest; the refusal comes from run, once the registry value
    // has been read.
    const Status refused = runLine("account check default");
    ASSERT_FALSE(refused.ok()) << "accepted";
    // The message holds two backslashes, because quoting the account escapes the one it contains.
    EXPECT_THAT(refused.error().text(),
                HasSubstr("the remembered service account InstallerServiceAccount: SERVICE_ACCOUNT "
                          "\"CONTOSO\\\\alice\" is an account with a password"));
    EXPECT_THAT(refused.error().text(), ::testing::EndsWith("give SERVICE_ACCOUNT to replace it"));
}

TEST_F(AccountTest, AFailedCallNamesItsStepAndChangesNothingAfterIt) {
    struct Case {
        const char* function;
        int skip;
        const char* text;
    };
    // Listed in the order setAccount makes the calls. Remembering is the last of them, so a
    // failure at any of the four must leave no remembered value.
    const Case cases[] = {
        {"OpenServiceW", 0, "failed to open the service: Access denied."},
        {"ChangeServiceConfigW", 0, "failed to set the service's account: Access denied."},
        {"ChangeServiceConfig2W", 0, "failed to set the service's SID type: Access denied."},
        {"RegSetValueExW", 0, "failed to remember the service account: Access denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        // 5 is ERROR_ACCESS_DENIED, the source of the "Access denied." that ends each expected
        // text.
        windows.fail(c.function, 5, 1, c.skip);
        const Status set = runLine("account set NT SERVICE\\Zelto");
        ASSERT_FALSE(set.ok()) << "no failure";
        EXPECT_EQ(set.error().text(), c.text);
        EXPECT_EQ(remembered(windows), std::nullopt) << "remembered an account that was not set";
        // Every early return must still close the service and key handles opened before it.
        EXPECT_THAT(windows.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
    }
}

TEST_F(AccountTest, AnScmWithoutSidTypesGetsANoticeAndTheAccount) {
    // Wine 8's SCM answers ERROR_INVALID_LEVEL (measured); Windows keeps the type.
    fake.serviceControl.addService("Zelto");
    // 124 is the one code that setAccount turns into a notice; the test above shows that 5 from
    // the same call is a failure.
    fake.fail("ChangeServiceConfig2W", 124, 1);
    std::vector<std::string> notices;
    const Result<Request> request = parseRequest("zelto-configure.exe account set NT SERVICE\\Zelto");
    ASSERT_TRUE(request.ok()) << request.error().text();
    // Calls run directly because runLine discards notices. Each is copied into a string, as the
    // view is only good during the call.
    const Status set = run(*request, [&](std::string_view text) { notices.emplace_back(text); });
    ASSERT_TRUE(set.ok()) << set.error().text();
    EXPECT_EQ(fake.serviceControl.account("Zelto").name, u"NT SERVICE\\Zelto");
    // No type was stored, yet the account was set and remembered, so the refused level stopped
    // neither step.
    EXPECT_EQ(fake.serviceControl.sidType("Zelto"), std::nullopt);
    EXPECT_EQ(remembered(fake), "NT SERVICE\\Zelto");
    ASSERT_EQ(notices.size(), 1u);
    // Only the start is compared, since the system's own message follows inside the parentheses.
    EXPECT_THAT(notices[0], ::testing::StartsWith("the service control manager keeps no SID types ("));
}

}  // namespace
}  // namespace zelto::configure
