// The registry round trip: values written through the boundary's own
// RegCreateKeyExW and RegSetValueExW, read back by loadConfig. The same cases
// run against the fake natively and against the real registry under Wine, so
// the fake cannot drift from what Windows stores and reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/cmd/zelto-service/config_windows.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/system_error.h"

#ifdef _WIN32
#include "internal/platform/windows/real/real_windows_test.h"
#else
#include "internal/platform/windows/fake/fake_windows_test.h"
#endif

namespace zelto::host {
namespace {

#ifdef _WIN32
// The key stays behind after the run; CTest's cleanup step removes it.
using RegistryRoundTrip = win::real::RealWindowsTest;
#else
using RegistryRoundTrip = win::fake::FakeWindowsTest;
#endif

// The registry's own type numbers: REG_SZ, REG_EXPAND_SZ, REG_DWORD and REG_MULTI_SZ.
constexpr std::uint32_t kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Splits each unit low byte first, the order in which Windows stores UTF-16: u'A' (0x0041) becomes
// 41 00, the lone surrogate 0xD800 becomes 00 D8. No terminator is added, so a case without a NUL
// reaches the registry without one.
std::vector<std::byte> bytesOf(std::u16string_view units) {
    std::vector<std::byte> data;
    for (const char16_t unit : units) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    return data;
}

// The cases fill this by position. environmentType comes last with a default, so that only a case
// that wants a wrong type has to name it.
struct Stored {
    std::uint32_t pathType;
    std::u16string path, args, environment;  // units as stored, NULs included
    std::uint32_t environmentType = kMultiSz;
};

// Creates the key, or opens it when it is already there, and overwrites the three required values;
// other values in the key are left alone. The first failure ends it, with the earlier values
// already written.
Status store(const Stored& values) {
    auto created = win::api().registry->createKey(win::localMachineKey(), uR"(Software\Vorlund\Zelto)", 0,
                                                  kKeyAllAccess);
    if (!created) return Failure{created.error()};
    // Borrowed from `created`, which keeps the key open until the last setValue has returned.
    const win::Handle key = created->key.get();
    // The empty name is the key's default value; the path of the executable is stored there, not
    // under a name.
    if (auto set = win::api().registry->setValue(key, u"", values.pathType, bytesOf(values.path)); !set) return set;
    if (auto set = win::api().registry->setValue(key, u"Arguments", kMultiSz, bytesOf(values.args)); !set) return set;
    return win::api().registry->setValue(key, u"Environment", values.environmentType, bytesOf(values.environment));
}

TEST_F(RegistryRoundTrip, LoadConfigReadsBackWhatWasStored) {
    using namespace std::string_literals;
    std::u16string longArgs;
    std::vector<std::string> longExpected;
    for (char c = 'a'; c <= 'h'; ++c) {
        const std::string entry = std::string("--long-argument-") + c;
        longExpected.push_back(entry);
        longArgs.append(entry.begin(), entry.end());
        longArgs.push_back(u'\0');
    }
    longArgs.push_back(u'\0');
    // Eight entries of 17 units and a NUL each, plus the list's own NUL, make 145 units or 290
    // bytes. The check keeps the list above 64 bytes should the entries ever be shortened.
    ASSERT_GT(longArgs.size() * 2, 64u);

    struct Case {
        const char* situation;
        Stored stored;
        config expected;
    };
    // The s suffix keeps the NULs inside a literal, which a plain pointer would end at. In the
    // lists the last NUL closes the list and each one before it ends an entry: two NUL units give
    // one empty entry, a single NUL gives none. Without a closing NUL, "-a", NUL, "-b" yields only
    // "-a", since nothing ends "-b". A lone surrogate survives as three bytes in the path but
    // turns into U+FFFD in a list. An empty path has "." as its directory, and a share's root
    // keeps its trailing separator.
    const Case cases[] = {
        {"plain values with empty entries",
         {kSz, u"C:\\Program Files\\App\\app.exe\0"s, u"--port\0\0" u"8080\0\0"s, u"A=1\0B=\0\0"s},
         {R"(C:\Program Files\App\app.exe)", {"--port", "", "8080"}, {"A=1", "B="}, R"(C:\Program Files\App)", std::nullopt}},
        {"expandable path and a long argument list",
         {kExpandSz, u"%ProgramFiles%\\App\\app.exe\0"s, longArgs, u"\0"s},
         {R"(%ProgramFiles%\App\app.exe)", longExpected, {}, R"(%ProgramFiles%\App)", std::nullopt}},
        {"zero-byte values and two NUL units", {kSz, u""s, u""s, u"\0\0"s}, {"", {}, {""}, ".", std::nullopt}},
        {"lists without their final NUL", {kSz, u"\\\\host\\share\\app.exe"s, u"-a\0-b"s, u"X=1"s},
         {R"(\\host\share\app.exe)", {"-a"}, {}, R"(\\host\share\)", std::nullopt}},
        {"lone surrogates", {kSz, u"C:\\\xD800\\app.exe\0"s, u"\xDC00\0\0"s, u"\0"s},
         {"C:\\\xed\xa0\x80\\app.exe", {"\xef\xbf\xbd"}, {}, "C:\\\xed\xa0\x80", std::nullopt}},
    };
    // All cases use the same key; each store replaces all three values, so nothing of the previous
    // case shows through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const Status stored = store(c.stored);
        ASSERT_TRUE(stored) << stored.error().text();
        auto cfg = loadConfig();
        ASSERT_TRUE(cfg) << cfg.error().text();
        EXPECT_EQ(cfg->ServicePath, c.expected.ServicePath);
        EXPECT_EQ(cfg->Args, c.expected.Args);
        EXPECT_EQ(cfg->Environment, c.expected.Environment);
        EXPECT_EQ(cfg->WorkingDirectory, c.expected.WorkingDirectory);
    }
}

TEST_F(RegistryRoundTrip, ValueOfAnotherTypeFailsWithItsStep) {
    using namespace std::string_literals;
    // The path and the arguments are valid, so the type of Environment is the only thing that can
    // fail.
    const Status stored = store({kSz, u"C:\\app.exe\0"s, u"-a\0\0"s, u"A=1\0"s, kExpandSz});
    ASSERT_TRUE(stored) << stored.error().text();
    auto cfg = loadConfig();
    ASSERT_FALSE(cfg);
    // The text joins the step that failed, with the value's name, to the parser's reason.
    EXPECT_EQ(cfg.error().text(), "failed to retrieve key Environment: unexpected key value type");
}

TEST_F(RegistryRoundTrip, ValuesTheHostDoesNotReadLeaveTheConfigurationAsItIs) {
    // The installer remembers its restart delays beside the configuration;
    // an administrator may add notes of their own.
    using namespace std::string_literals;
    const Status stored = store({kSz, u"C:\\App\\app.exe\0"s, u"-a\0\0"s, u"A=1\0\0"s});
    ASSERT_TRUE(stored) << stored.error().text();
    auto key = win::api().registry->openKey(win::localMachineKey(), uR"(Software\Vorlund\Zelto)", 0, kKeyAllAccess);
    ASSERT_TRUE(key) << key.error().text();
    // Both extra values sit in the very key that loadConfig reads, with types it accepts for other
    // names.
    for (const auto& [name, type, data] : {std::tuple{u"InstallerRestartDelays"s, kSz, u"5,10,60\0"s},
                                           std::tuple{u"Note"s, kMultiSz, u"x\0\0"s}}) {
        const Status set = win::api().registry->setValue(key->get(), name, type, bytesOf(data));
        ASSERT_TRUE(set) << set.error().text();
    }
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->ServicePath, R"(C:\App\app.exe)");
    EXPECT_THAT(cfg->Args, ::testing::ElementsAre("-a"));
    EXPECT_THAT(cfg->Environment, ::testing::ElementsAre("A=1"));
    EXPECT_EQ(cfg->WorkingDirectory, R"(C:\App)");
}

TEST_F(RegistryRoundTrip, OutputCodePageIsTakenWhenWindowsKnowsAndDecodesIt) {
    using namespace std::string_literals;
    // A single NUL is an empty list, so the required values pass and only the code page decides
    // the outcome.
    const Status stored = store({kSz, u"C:\\app.exe\0"s, u"\0"s, u"\0"s});
    ASSERT_TRUE(stored) << stored.error().text();
    auto key = win::api().registry->openKey(win::localMachineKey(), uR"(Software\Vorlund\Zelto)", 0, kKeyAllAccess);
    ASSERT_TRUE(key) << key.error().text();
    struct Case {
        std::uint32_t codePage;
        // Empty when the page must be accepted.
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {1252, std::nullopt},
        {437, std::nullopt},
        {932, std::nullopt},
        {936, std::nullopt},
        {12345, "failed to retrieve key OutputCodePage: unknown code page 12345"},
        {50220, "failed to retrieve key OutputCodePage: unusable code page 50220: Windows decodes it only without "
                "MB_ERR_INVALID_CHARS, so every line in it would show U+FFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        // A REG_DWORD is stored least significant byte first. Each page here fits in 16 bits, so
        // the upper two bytes are zero: 1252 (0x04E4) is written as E4 04 00 00.
        const std::vector<std::byte> data = {std::byte(c.codePage & 0xFF), std::byte((c.codePage >> 8) & 0xFF),
                                             std::byte{0}, std::byte{0}};
        const Status set = win::api().registry->setValue(key->get(), u"OutputCodePage", kDword, data);
        ASSERT_TRUE(set) << set.error().text();
        auto cfg = loadConfig();
        if (c.error) {
            ASSERT_FALSE(cfg);
            EXPECT_EQ(cfg.error().text(), *c.error);
        } else {
            ASSERT_TRUE(cfg) << cfg.error().text();
            EXPECT_EQ(cfg->OutputCodePage, c.codePage);
        }
    }
    // The other tests of the key know no OutputCodePage.
    key->reset();
    // The handle is closed beforehand because Windows removes a deleted key only once its last
    // handle is closed.
    const Status removed = win::api().registry->deleteTree(win::localMachineKey(), uR"(Software\Vorlund\Zelto)");
    EXPECT_TRUE(removed) << removed.error().text();
}

#ifdef _WIN32
// Driven by CTest around scripts/zelto-config (the config section of
// CMakeLists.txt), which writes what these expect; a plain run skips them.
TEST_F(RegistryRoundTrip, DISABLED_ReadsWhatTheConfigScriptWrote) {
    // Nothing is stored here: the registry must already be in the state the script left.
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    // The path comes back as written, with its forward slashes and its variable; only the working
    // directory below is cleaned to backslashes.
    EXPECT_EQ(cfg->ServicePath, "%ProgramFiles%/App/app.exe");
    // The last literal is split because a hex escape takes every hex digit that follows: unsplit,
    // the "e" would become part of \x9f.
    EXPECT_THAT(cfg->Args, ::testing::ElementsAre("", "two words", "Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_THAT(cfg->Environment, ::testing::ElementsAre("A=1", ""));
    EXPECT_EQ(cfg->WorkingDirectory, R"(%ProgramFiles%\App)");
}

TEST_F(RegistryRoundTrip, DISABLED_FailsOnTheEnvironmentTheConfigScriptLeftOut) {
    auto cfg = loadConfig();
    ASSERT_FALSE(cfg);
    // Error 2 is ERROR_FILE_NOT_FOUND. The expected text is taken from the system instead of being
    // spelled out, as its wording depends on the system.
    EXPECT_EQ(cfg.error().text(), "failed to retrieve key Environment: " + win::systemMessage(2));
    // The number must survive the added prefix, so that callers can test for it without parsing
    // the text.
    EXPECT_TRUE(cfg.error().is(2));
}

TEST_F(RegistryRoundTrip, DISABLED_FindsNoKeyAfterTheConfigScriptDeletedIt) {
    auto cfg = loadConfig();
    ASSERT_FALSE(cfg);
    // A missing key and a missing value both give error 2; only the prefix tells them apart.
    EXPECT_EQ(cfg.error().text(), "failed to open registry: " + win::systemMessage(2));
    EXPECT_TRUE(cfg.error().is(2));
}
#endif

}  // namespace
}  // namespace zelto::host
