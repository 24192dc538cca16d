// The configuration tool's command lines as the installer builds them: a
// property's text pasted after the verb, split by CommandLineToArgvW's rules.
#include "internal/cmd/zelto-configure/request.h"

#include <gtest/gtest.h>

namespace zelto::configure {
namespace {

using Words = std::vector<std::string>;
constexpr const char* kTool = R"("C:\Program Files\Zelto\zelto-configure.exe" )";

TEST(ConfigureRequest, CommandTakesTheProgramAndSplitsTheArgumentsProperty) {
    struct Case {
        std::string tail;  // what follows the verb: "[PROGRAM]" [ARGUMENTS]
        std::string program;
        Words arguments;
    };
    const Case cases[] = {
        {R"("C:\App\app.exe")", R"(C:\App\app.exe)", {}},
        {R"("C:\App\app.exe" --port 8080)", R"(C:\App\app.exe)", {"--port", "8080"}},
        {R"("C:\My App\app.exe" "two words" x)", R"(C:\My App\app.exe)", {"two words", "x"}},
        {R"("app.exe" a "" b)", "app.exe", {"a", "", "b"}},
        {R"("app.exe" "say \"hi\"" \"q\")", "app.exe", {R"(say "hi")", R"("q")"}},
        {R"("app.exe" "C:\my dir\\" C:\dir\)", "app.exe", {R"(C:\my dir\)", R"(C:\dir\)"}},
        {R"("app.exe" --opt=a=b)", "app.exe", {"--opt=a=b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const Result<Request> request = parseRequest(std::string(kTool) + "command " + c.tail);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, Verb::Command);
        EXPECT_EQ(request->Program, c.program);
        EXPECT_EQ(request->Arguments, c.arguments);
    }
}

TEST(ConfigureRequest, EnvironmentSplitsEntriesByTheSameRules) {
    struct Case {
        std::string tail;
        Words entries;
    };
    const Case cases[] = {
        {"", {}},
        {"APP_MODE=production", {"APP_MODE=production"}},
        {R"(A=1 "GREETING=hello world" B=)", {"A=1", "GREETING=hello world", "B="}},
        {R"(OPTS=a=b;c=d "Q=say \"hi\"")", {"OPTS=a=b;c=d", R"(Q=say "hi")"}},
        {R"(TMP=C:\App\tmp\ "P=C:\my dir\\")", {R"(TMP=C:\App\tmp\)", R"(P=C:\my dir\)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const Result<Request> request = parseRequest(std::string(kTool) + "environment " + c.tail);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, Verb::Environment);
        EXPECT_EQ(request->Environment, c.entries);
    }
}

TEST(ConfigureRequest, VerbsWithoutWords) {
    const std::pair<std::string, Verb> cases[] = {
        {"defaults", Verb::Defaults}, {"remove", Verb::Remove}, {"start", Verb::Start}, {"start  ", Verb::Start}};
    for (const auto& [line, verb] : cases) {
        SCOPED_TRACE(line);
        const Result<Request> request = parseRequest(kTool + line);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, verb);
    }
}

TEST(ConfigureRequest, RefusesWhatWouldWriteABrokenConfiguration) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no verb: command, environment, defaults, remove, start or recovery"},
        {"set x", "unknown verb \"set\""},
        {"command", "command: no program"},
        {R"(command "" a)", "command: no program"},
        {"environment A=1 novalue", "environment: entry \"novalue\" is not NAME=value"},
        {"environment =C:=C:\\", "environment: entry \"=C:=C:\\\" is not NAME=value"},
        {R"(environment "")", "environment: entry \"\" is not NAME=value"},
        {"remove now", "remove takes no words, got \"now\""},
    };
    for (const auto& [line, text] : cases) {
        SCOPED_TRACE(line);
        const Result<Request> request = parseRequest(kTool + line);
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error().text(), text);
    }
}

TEST(ConfigureRequest, MultiStringDataEndsEachEntryAndTheList) {
    EXPECT_EQ(multiStringData({}), std::u16string(1, u'\0'));
    EXPECT_EQ(multiStringData({""}), std::u16string(2, u'\0'));
    EXPECT_EQ(multiStringData({"a", "", "b c"}), std::u16string(u"a\0\0b c\0\0", 8));
    EXPECT_EQ(multiStringData({"\xe2\x82\xac"}), std::u16string(u"\u20ac\0\0", 3));
}

}  // namespace
}  // namespace zelto::configure
