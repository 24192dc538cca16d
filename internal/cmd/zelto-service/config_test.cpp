// loadConfig against the fake registry, and its pure rules on their own: the
// string and multi-string decoding and the working-directory rule. Nothing
// here may touch a real registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/cmd/zelto-service/config_windows.h"
#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using win::fake::FakeWindows;

constexpr const char* kKey = R"(Software\Vorlund\Zelto)";
constexpr std::uint32_t kNone = 0, kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7, kQword = 11;

std::vector<std::byte> bytesOf(std::u16string_view units) {
    std::vector<std::byte> data;
    for (const char16_t unit : units) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    return data;
}

// Units as stored plus one stray byte: registry data need not be whole units.
std::vector<std::byte> withOddByte(std::u16string_view units) {
    auto data = bytesOf(units);
    data.push_back(std::byte{0x41});
    return data;
}

// ---- the decoding of values ----

TEST(ParseMultiStringValue, EveryNulEndsOneEntryAndOneFinalNulEndsTheList) {
    struct Case {
        std::u16string_view units;
        std::vector<std::string> entries;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {u"a\0b\0\0"sv, {"a", "b"}},
        {u"a\0\0b\0\0"sv, {"a", "", "b"}},
        {u"a\0b\0"sv, {"a"}},  // written without the list's own end: the last entry is lost
        {u"a\0\0\0"sv, {"a", ""}},
        {u"\0\0"sv, {""}},
        {u"\0"sv, {}},
        {u"ab"sv, {}},
        {u""sv, {}},
        {u"\0\0\0"sv, {"", ""}},
        {u"--port\0" u"8080\0\0"sv, {"--port", "8080"}},
        {u"Gr\u00fc\u00dfe\0\U0001F600\0\0"sv, {"Gr\xc3\xbc\xc3\x9f" "e", "\xf0\x9f\x98\x80"}},
        // A lone surrogate in an entry becomes U+FFFD; a pair stays one character.
        {u"x\xD800y\0\xDFFF\0\0"sv, {"x\xef\xbf\xbdy", "\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.units)));
        auto parsed = parseMultiStringValue(kMultiSz, bytesOf(c.units));
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(*parsed, c.entries);
    }
}

TEST(ParseMultiStringValue, OddLastByteBelongsToNoUnit) {
    using namespace std::string_view_literals;
    struct Case {
        std::vector<std::byte> data;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {withOddByte(u"a\0b\0\0"sv), {"a", "b"}},
        {withOddByte(u"a\0b"sv), {"a"}},
        {withOddByte(u""sv), {}},  // a single byte
        {{std::byte{0}}, {}},
        {withOddByte(u"\0\0"sv), {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        auto parsed = parseMultiStringValue(kMultiSz, c.data);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(*parsed, c.entries);
    }
}

TEST(ParseStringValue, UnitsUpToTheFirstNulAndLoneSurrogatesKeepTheirThreeByteForm) {
    using namespace std::string_view_literals;
    struct Case {
        std::uint32_t type;
        std::vector<std::byte> data;
        std::string text;
    };
    const Case cases[] = {
        {kSz, bytesOf(u"C:\\Tools\\app.exe\0"sv), R"(C:\Tools\app.exe)"},
        {kSz, {}, ""},
        {kSz, bytesOf(u"\0"sv), ""},
        {kSz, bytesOf(u"no terminator"sv), "no terminator"},
        {kSz, bytesOf(u"ab\0cd\0"sv), "ab"},
        {kSz, withOddByte(u"ab"sv), "ab"},
        {kSz, {std::byte{0x41}}, ""},
        {kExpandSz, bytesOf(u"%ProgramFiles%\\App\\app.exe\0"sv), R"(%ProgramFiles%\App\app.exe)"},
        {kSz, bytesOf(u"C:\\\xD800\\a\xDC01.exe\0"sv), "C:\\\xed\xa0\x80\\a\xed\xb0\x81.exe"},
        {kSz, bytesOf(u"C:\\Gr\u00fc\u00dfe\\\U0001F600.exe\0"sv), "C:\\Gr\xc3\xbc\xc3\x9f" "e\\\xf0\x9f\x98\x80.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseStringValue(c.type, c.data);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(*parsed, c.text);
    }
}

TEST(ParseValues, AnyOtherRegistryTypeIsUnexpected) {
    const auto data = bytesOf(u"text");
    for (const std::uint32_t type : {kNone, kMultiSz, kDword, 3u, kQword}) {
        SCOPED_TRACE(type);
        auto parsed = parseStringValue(type, data);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text(), "unexpected key value type");
        EXPECT_FALSE(parsed.error().code().has_value());
    }
    for (const std::uint32_t type : {kNone, kSz, kExpandSz, kDword}) {
        SCOPED_TRACE(type);
        auto parsed = parseMultiStringValue(type, data);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text(), "unexpected key value type");
    }
}

// ---- the working directory ----

TEST(WorkingDirectory, DirectoryPartOfTheProgramPathLexically) {
    struct Case {
        std::string servicePath;
        std::string workingDirectory;
    };
    const Case cases[] = {
        // Drives and relative paths.
        {R"(C:\Program Files\App\app.exe)", R"(C:\Program Files\App)"},
        {R"(C:/Tools//bin/app.exe)", R"(C:\Tools\bin)"},
        {R"(C:\app.exe)", R"(C:\)"},
        {R"(C:/)", R"(C:\)"},
        {R"(C:\Tools\)", R"(C:\Tools)"},
        {R"(C:\Tools\.\)", R"(C:\Tools)"},
        {R"(C:app.exe)", R"(C:.)"},
        {R"(C:)", R"(C:.)"},
        {R"(C:..\app.exe)", R"(C:..)"},
        {R"(app.exe)", "."},
        {R"(bin\app.exe)", "bin"},
        {R"(./app.exe)", "."},
        {"", "."},
        {R"(\app.exe)", R"(\)"},
        {"/", R"(\)"},
        {R"(%ProgramFiles%\App\app.exe)", R"(%ProgramFiles%\App)"},
        {"C:\\Gr\xc3\xbc\xc3\x9f" "e\\app.exe", "C:\\Gr\xc3\xbc\xc3\x9f" "e"},
        // Cleaning: runs of separators, "." and "..".
        {R"(C:\a\..\b\app.exe)", R"(C:\b)"},
        {R"(C:\a\.\b\\c\app.exe)", R"(C:\a\b\c)"},
        {R"(C:\..\app.exe)", R"(C:\)"},
        {R"(C:\a\..\..\b\app.exe)", R"(C:\b)"},
        {R"(..\..\a\app.exe)", R"(..\..\a)"},
        {R"(a\..\..\app.exe)", ".."},
        {R"(a\..\app.exe)", "."},
        // Cleaning never makes a volume appear.
        {R"(a\..\c:\app.exe)", R"(.\c:)"},
        {R"(ab:\app.exe)", R"(.\ab:)"},
        {R"(\a\..\??\c:\app.exe)", R"(\.\??\c:)"},
        // A doubled separator after a drive starts a UNC-like inner volume.
        {R"(C:\\Tools\app.exe)", R"(C:\\Tools\)"},
        {R"(C:\\Tools\\x\app.exe)", R"(C:\\Tools\\x)"},
        {R"(C:\\host\share\dir\app.exe)", R"(C:\\host\share\dir)"},
        // UNC shares.
        {R"(\\host\share\app.exe)", R"(\\host\share\)"},
        {R"(\\host\share)", R"(\\host\share)"},
        {R"(\\host\share\)", R"(\\host\share\)"},
        {R"(\\host)", R"(\\host)"},
        {R"(//host/share/dir/app.exe)", R"(\\host\share\dir)"},
        {R"(\\host\share\a\..\..\app.exe)", R"(\\host\share\)"},
        {R"(\\.x\a.exe)", R"(\\.x\a.exe)"},
        {R"(\\)", R"(\\.)"},
        // Device paths.
        {R"(\\?\C:\Tools\app.exe)", R"(\\?\C:\Tools)"},
        {R"(\\?\C:\)", R"(\\?\C:\)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {R"(\\?\)", R"(\\?\)"},
        {R"(\\?)", R"(\\?)"},
        {R"(\\.)", R"(\\.)"},
        {R"(\\.\C:\app.exe)", R"(\\.\C:\)"},
        {R"(\\.\pipe\name)", R"(\\.\pipe\)"},
        {R"(\??\C:\x\app.exe)", R"(\??\C:\x)"},
        {R"(/??/C:/x/app.exe)", R"(\??\C:\x)"},
        {R"(\\?\UNC\host\share\app.exe)", R"(\\?\UNC\host\share)"},
        {R"(\\.\UNC\host\share\dir\app.exe)", R"(\\.\UNC\host\share\dir)"},
        {R"(//./unc/host/share/app.exe)", R"(\\.\unc\host\share\)"},
        {R"(\\.\UNC)", R"(\\.\UNC)"},
        {R"(\\.\UNC\host)", R"(\\.\UNC\host)"},
        {R"(\\.\UNCx\app.exe)", R"(\\.\UNCx\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servicePath);
        EXPECT_EQ(workingDirectory(c.servicePath), c.workingDirectory);
    }
}

TEST(CleanPath, LexicalCleanOfAWindowsPath) {
    struct Case {
        std::string path;
        std::string cleaned;
    };
    const Case cases[] = {
        {"", "."},
        {"abc", "abc"},
        {"a//b/./c/..", R"(a\b)"},
        {"a/b/", R"(a\b)"},
        {R"(\)", R"(\)"},
        {R"(\\\)", R"(\\\)"},
        {"/../a", R"(\a)"},
        {"../a/..", ".."},
        {"./..", ".."},
        {"a/..", "."},
        {"C:", "C:."},
        {"C:a/../..", "C:.."},
        {"C:/a/", R"(C:\a)"},
        {R"(\\host\share)", R"(\\host\share)"},
        {"//host/share/", R"(\\host\share\)"},
        {R"(\??\x)", R"(\??\x.)"},
        {"a:b", "a:b"},
        {"x/a:b", R"(x\a:b)"},
        {"ab:c/", R"(.\ab:c)"},
        {"ab:c", "ab:c"},  // unchanged by cleaning, so nothing to guard
        {"a/../c:", R"(.\c:)"},
        {R"(\a\..\??\x)", R"(\.\??\x)"},
        {R"(\??x\)", R"(\.\??x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cleanPath(c.path), c.cleaned);
    }
}

// ---- loadConfig over the fake registry ----

class LoadConfigTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override {
        fake.registry.setString(kKey, "", uR"(C:\Program Files\App\app.exe)");
        fake.registry.setMultiString(kKey, "Arguments", std::u16string(u"--port\0" u"8080\0\0", 13));
        fake.registry.setMultiString(kKey, "Environment", std::u16string(u"MODE=service\0\0", 14));
    }

    void setRaw(const char* name, std::uint32_t type, std::vector<std::byte> data) {
        fake.registry.setValue(kKey, name, type, std::move(data));
    }

    // The value names queried, one per RegQueryValueExW, and the buffer sizes.
    std::vector<std::string> queries() const {
        std::vector<std::string> seen;
        const std::string prefix = "RegQueryValueExW ";
        for (const std::string& call : fake.core.journal())
            if (call.starts_with(prefix)) seen.push_back(call.substr(prefix.size()));
        return seen;
    }
};

TEST_F(LoadConfigTest, ReadsItsValuesThroughOneKeyOpenedForReading) {
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->ServicePath, R"(C:\Program Files\App\app.exe)");
    EXPECT_THAT(cfg->Args, ElementsAre("--port", "8080"));
    EXPECT_THAT(cfg->Environment, ElementsAre("MODE=service"));
    EXPECT_EQ(cfg->WorkingDirectory, R"(C:\Program Files\App)");
    EXPECT_EQ(cfg->OutputCodePage, std::nullopt) << "optional";
    EXPECT_THAT(fake.core.journal(),
                ElementsAre(R"(RegOpenKeyExW Software\Vorlund\Zelto access=0x20019)", "RegQueryValueExW  size=64",
                            "RegQueryValueExW Arguments size=64", "RegQueryValueExW Environment size=64",
                            "RegQueryValueExW OutputCodePage size=64", "RegQueryValueExW ContainProcessTree size=64",
                            "RegQueryValueExW StopTimeout size=64", "RegQueryValueExW OutputLineWait size=64",
                            "RegCloseKey"));
    EXPECT_FALSE(cfg->ContainProcessTree) << "optional";
    EXPECT_EQ(cfg->StopTimeout, 0u) << "optional";
    EXPECT_EQ(cfg->OutputLineWait, 0u) << "optional";
}

TEST_F(LoadConfigTest, ContainmentAndStopTimeLimitAreTakenWhenSet) {
    const struct {
        std::uint32_t contain, stopTimeout;
        bool contained;
    } cases[] = {{1, 2000, true}, {0, 0, false}, {7, 0xFFFFFFFF, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contain);
        fake.registry.setDword(kKey, "ContainProcessTree", c.contain);
        fake.registry.setDword(kKey, "StopTimeout", c.stopTimeout);
        auto cfg = loadConfig();
        ASSERT_TRUE(cfg) << cfg.error().text();
        EXPECT_EQ(cfg->ContainProcessTree, c.contained);
        EXPECT_EQ(cfg->StopTimeout, c.stopTimeout);
    }
}

TEST_F(LoadConfigTest, OutputLineWaitIsTakenWhenSet) {
    for (const std::uint32_t wait : {100u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(wait);
        fake.registry.setDword(kKey, "OutputLineWait", wait);
        auto cfg = loadConfig();
        ASSERT_TRUE(cfg) << cfg.error().text();
        EXPECT_EQ(cfg->OutputLineWait, wait);
    }
}

TEST_F(LoadConfigTest, OutputCodePageThatWindowsKnowsIsTaken) {
    for (const std::uint32_t codePage : {437u, 1252u, 932u, 936u}) {
        SCOPED_TRACE(codePage);
        fake.registry.setDword(kKey, "OutputCodePage", codePage);
        auto cfg = loadConfig();
        ASSERT_TRUE(cfg) << cfg.error().text();
        EXPECT_EQ(cfg->OutputCodePage, codePage);
    }
}

TEST_F(LoadConfigTest, OutputCodePageThatDecodesOnlyWithoutFlagsIsRefusedWithItsReason) {
    for (const std::uint32_t codePage : {42u, 50220u, 50225u, 50229u, 57002u, 57011u, 65000u}) {
        SCOPED_TRACE(codePage);
        fake.registry.setDword(kKey, "OutputCodePage", codePage);
        auto cfg = loadConfig();
        ASSERT_FALSE(cfg) << "taken";
        EXPECT_EQ(cfg.error().text(), "failed to retrieve key OutputCodePage: unusable code page " +
                                          std::to_string(codePage) +
                                          ": Windows decodes it only without MB_ERR_INVALID_CHARS, so every line in "
                                          "it would show U+FFFD");
    }
}

TEST_F(LoadConfigTest, StoredValuesBecomeTheRecordByTheDecodingRules) {
    using namespace std::string_view_literals;
    struct Case {
        const char* situation;
        std::uint32_t pathType;
        std::vector<std::byte> path, args, environment;
        config expected;
    };
    const Case cases[] = {
        {"zero-byte values", kSz, {}, {}, {}, {"", {}, {}, ".", std::nullopt}},
        {"expandable default kept unexpanded",
         kExpandSz,
         bytesOf(u"%ProgramFiles%\\App\\app.exe\0"sv),
         bytesOf(u"\0"sv),
         bytesOf(u"\0"sv),
         {R"(%ProgramFiles%\App\app.exe)", {}, {}, R"(%ProgramFiles%\App)", std::nullopt}},
        {"two NUL units are one empty entry",
         kSz,
         bytesOf(u"app.exe\0"sv),
         bytesOf(u"\0\0"sv),
         bytesOf(u"\0\0"sv),
         {"app.exe", {""}, {""}, ".", std::nullopt}},
        {"empty entries stay in place",
         kSz,
         bytesOf(u"C:\\app.exe\0"sv),
         bytesOf(u"\0-a\0\0-b\0\0\0"sv),
         bytesOf(u"A=1\0\0B=2\0\0"sv),
         {R"(C:\app.exe)", {"", "-a", "", "-b", ""}, {"A=1", "", "B=2"}, R"(C:\)", std::nullopt}},
        {"a value without its final NUL loses its last entry",
         kSz,
         bytesOf(u"C:\\app.exe\0"sv),
         bytesOf(u"-a\0-b"sv),
         bytesOf(u"A=1\0B=2\0"sv),
         {R"(C:\app.exe)", {"-a"}, {"A=1"}, R"(C:\)", std::nullopt}},
        {"odd byte counts", kSz, withOddByte(u"C:\\a\\app.exe\0"sv), withOddByte(u"-a\0\0"sv),
         withOddByte(u""sv), {R"(C:\a\app.exe)", {"-a"}, {}, R"(C:\a)", std::nullopt}},
        {"lone surrogates",
         kSz,
         bytesOf(u"C:\\\xD800\\app.exe\0"sv),
         bytesOf(u"\xDC00\0\0"sv),
         bytesOf(u"X=\xD800\0\0"sv),
         {"C:\\\xed\xa0\x80\\app.exe", {"\xef\xbf\xbd"}, {"X=\xef\xbf\xbd"}, "C:\\\xed\xa0\x80", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        setRaw("", c.pathType, c.path);
        setRaw("Arguments", kMultiSz, c.args);
        setRaw("Environment", kMultiSz, c.environment);
        auto cfg = loadConfig();
        ASSERT_TRUE(cfg) << cfg.error().text();
        EXPECT_EQ(cfg->ServicePath, c.expected.ServicePath);
        EXPECT_EQ(cfg->Args, c.expected.Args);
        EXPECT_EQ(cfg->Environment, c.expected.Environment);
        EXPECT_EQ(cfg->WorkingDirectory, c.expected.WorkingDirectory);
    }
}

TEST_F(LoadConfigTest, ValueLongerThanTheFirstBufferIsQueriedAgainWithTheReportedSize) {
    std::u16string units;
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        const std::string entry = "--option-number-" + std::to_string(i);
        expected.push_back(entry);
        units.append(entry.begin(), entry.end());
        units.push_back(u'\0');
    }
    units.push_back(u'\0');
    fake.registry.setMultiString(kKey, "Arguments", units);
    const std::size_t size = units.size() * 2;
    ASSERT_GT(size, 64u);

    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->Args, expected);
    EXPECT_THAT(queries(), ElementsAre(" size=64", "Arguments size=64", "Arguments size=" + std::to_string(size),
                                       "Environment size=64", "OutputCodePage size=64",
                                       "ContainProcessTree size=64", "StopTimeout size=64",
                                       "OutputLineWait size=64"));
}

TEST_F(LoadConfigTest, ValueThatGrowsBetweenQueriesIsQueriedUntilItFits) {
    const std::u16string first = std::u16string(40, u'a') + u'\0' + u'\0';
    const std::u16string grown = std::u16string(90, u'b') + u'\0' + u'\0';
    fake.registry.setMultiString(kKey, "Arguments", first);
    int argumentQueries = 0;
    fake.registry.onQuery([&](std::string_view name, std::size_t) -> std::optional<win::RegistryApi::ValueQuery> {
        // Another writer replaces the value right after the first answer.
        if (name == "Arguments" && ++argumentQueries == 2) fake.registry.setMultiString(kKey, "Arguments", grown);
        return std::nullopt;
    });

    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_THAT(cfg->Args, ElementsAre(std::string(90, 'b')));
    EXPECT_THAT(queries(), ElementsAre(" size=64", "Arguments size=64", "Arguments size=84", "Arguments size=184",
                                       "Environment size=64", "OutputCodePage size=64",
                                       "ContainProcessTree size=64", "StopTimeout size=64",
                                       "OutputLineWait size=64"));
}

TEST_F(LoadConfigTest, FirstFailureEndsTheReadWithItsStepAndKeepsTheCauseReachable) {
    const std::string unexpected = "unexpected key value type";
    struct Case {
        const char* situation;
        std::function<void(FakeWindows&)> arrange;
        std::string text;
        std::optional<std::uint32_t> code;     // carried by the wrapped cause
        std::vector<std::string> valuesRead;  // in query order
    };
    const auto setType = [](const char* name, std::uint32_t type) {
        return [=](FakeWindows& windows) { windows.registry.setValue(kKey, name, type, bytesOf(u"C:\\x.exe")); };
    };
    const auto remove = [](const char* name) {
        return [=](FakeWindows& windows) { windows.registry.removeValue(kKey, name); };
    };
    const Case cases[] = {
        {"key missing", [](FakeWindows& windows) { windows.registry.removeKey(kKey); },
         "failed to open registry: File not found.", 2, {}},
        {"key not readable by the account", [](FakeWindows& windows) { windows.registry.addKey(kKey, 0x20000); },
         "failed to open registry: Access denied.", 5, {}},
        {"default value not set", remove(""), "failed to retrieve key (Default): File not found.", 2, {""}},
        {"default value REG_MULTI_SZ", setType("", kMultiSz), "failed to retrieve key (Default): " + unexpected,
         std::nullopt, {""}},
        {"default value REG_DWORD", setType("", kDword), "failed to retrieve key (Default): " + unexpected,
         std::nullopt, {""}},
        {"default value REG_NONE", setType("", kNone), "failed to retrieve key (Default): " + unexpected,
         std::nullopt, {""}},
        {"Arguments missing", remove("Arguments"), "failed to retrieve key Arguments: File not found.", 2,
         {"", "Arguments"}},
        {"Arguments REG_SZ", setType("Arguments", kSz), "failed to retrieve key Arguments: " + unexpected,
         std::nullopt, {"", "Arguments"}},
        {"Arguments REG_EXPAND_SZ", setType("Arguments", kExpandSz), "failed to retrieve key Arguments: " + unexpected,
         std::nullopt, {"", "Arguments"}},
        {"Environment missing", remove("Environment"), "failed to retrieve key Environment: File not found.", 2,
         {"", "Arguments", "Environment"}},
        {"Environment REG_SZ", setType("Environment", kSz), "failed to retrieve key Environment: " + unexpected,
         std::nullopt, {"", "Arguments", "Environment"}},
        {"Environment REG_EXPAND_SZ", setType("Environment", kExpandSz),
         "failed to retrieve key Environment: " + unexpected, std::nullopt, {"", "Arguments", "Environment"}},
        {"OutputCodePage REG_SZ", setType("OutputCodePage", kSz),
         "failed to retrieve key OutputCodePage: " + unexpected, std::nullopt,
         {"", "Arguments", "Environment", "OutputCodePage"}},
        {"OutputCodePage REG_DWORD of two bytes",
         [](FakeWindows& windows) { windows.registry.setValue(kKey, "OutputCodePage", kDword, bytesOf(u"\x04E4")); },
         "failed to retrieve key OutputCodePage: unexpected key value size", std::nullopt,
         {"", "Arguments", "Environment", "OutputCodePage"}},
        {"OutputCodePage that Windows does not know",
         [](FakeWindows& windows) { windows.registry.setDword(kKey, "OutputCodePage", 12345); },
         "failed to retrieve key OutputCodePage: unknown code page 12345", std::nullopt,
         {"", "Arguments", "Environment", "OutputCodePage"}},
        {"ContainProcessTree REG_SZ", setType("ContainProcessTree", kSz),
         "failed to retrieve key ContainProcessTree: " + unexpected, std::nullopt,
         {"", "Arguments", "Environment", "OutputCodePage", "ContainProcessTree"}},
        {"StopTimeout REG_SZ", setType("StopTimeout", kSz), "failed to retrieve key StopTimeout: " + unexpected,
         std::nullopt, {"", "Arguments", "Environment", "OutputCodePage", "ContainProcessTree", "StopTimeout"}},
        {"StopTimeout REG_QWORD", setType("StopTimeout", 11), "failed to retrieve key StopTimeout: " + unexpected,
         std::nullopt, {"", "Arguments", "Environment", "OutputCodePage", "ContainProcessTree", "StopTimeout"}},
        {"OutputLineWait REG_SZ", setType("OutputLineWait", kSz),
         "failed to retrieve key OutputLineWait: " + unexpected, std::nullopt,
         {"", "Arguments", "Environment", "OutputCodePage", "ContainProcessTree", "StopTimeout", "OutputLineWait"}},
        {"query refused", [](FakeWindows& windows) { windows.fail("RegQueryValueExW", 5, 1, 1); },
         "failed to retrieve key Arguments: Access denied.", 5, {"", "Arguments"}},
        {"more data without a larger size",
         [](FakeWindows& windows) {
             windows.registry.onQuery([](std::string_view name, std::size_t bufferSize) {
                 return name == "Environment" ? std::optional(win::RegistryApi::ValueQuery{
                                                    234, kMultiSz, static_cast<std::uint32_t>(bufferSize)})
                                              : std::nullopt;
             });
         },
         "failed to retrieve key Environment: More data is available.", 234, {"", "Arguments", "Environment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        FakeWindows fresh;
        fresh.messages.set(234, u"More data is available.\r\n");
        fresh.registry.setString(kKey, "", uR"(C:\app.exe)");
        fresh.registry.setMultiString(kKey, "Arguments", std::u16string(u"-a\0\0", 4));
        fresh.registry.setMultiString(kKey, "Environment", std::u16string(u"A=1\0\0", 5));
        c.arrange(fresh);

        auto cfg = loadConfig();
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().text(), c.text);
        ASSERT_NE(cfg.error().cause(), nullptr);
        if (c.code) {
            EXPECT_TRUE(cfg.error().is(*c.code));
        } else {
            EXPECT_EQ(cfg.error().text(), c.text.substr(0, c.text.find(": ") + 2) + cfg.error().cause()->text());
            EXPECT_FALSE(cfg.error().cause()->code().has_value());
        }
        std::vector<std::string> read;
        for (const std::string& call : fresh.core.journal())
            if (call.starts_with("RegQueryValueExW ")) read.push_back(call.substr(17, call.find(" size=") - 17));
        EXPECT_EQ(read, c.valuesRead);
        EXPECT_THAT(fresh.core.openHandles(), IsEmpty()) << "the key stayed open";
        EXPECT_THAT(fresh.core.badCloses(), IsEmpty());
    }
}

}  // namespace
}  // namespace zelto::host
