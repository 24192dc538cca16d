// The configuration tool's command lines as the installer builds them: a
// property's text pasted after the verb, split by CommandLineToArgvW's rules.
#include "internal/cmd/zelto-configure/request.h"

#include <gtest/gtest.h>

namespace zelto::configure {
namespace {

using Words = std::vector<std::string>;
// Whole command lines go into parseRequest, and each test compares the verb and the field that
// verb fills, or the exact text of the refusal. No fake is needed, since parsing calls nothing in
// Windows. The program's path is quoted and holds a blank, so every case also proves that the verb
// is looked for after the closing quote and not after the first blank. The recovery verb has its
// tests in recovery_test.cpp, and the last test here covers multiStringData, which turns parsed
// lists into registry data.
constexpr const char* kTool = R"("C:\Program Files\Zelto\zelto-configure.exe" )";

// A list splitter would cut C:\My Apps\app.exe in two at its blank. Here only the blanks between
// the verb and the path are dropped, be they spaces or a tab, and the rest is kept to the last
// character.
TEST(ConfigureRequest, ProgramTakesTheRestOfTheLineAsItStands) {
    // The UTF-8 path is written as two literals because a hex escape takes every hex digit after
    // it: the "e" would otherwise be read as part of \x9f.
    const std::pair<std::string, std::string> cases[] = {
        {R"(program C:\App\app.exe)", R"(C:\App\app.exe)"},
        {R"(program C:\My Apps\app.exe)", R"(C:\My Apps\app.exe)"},
        // No quoting rule applies, so a trailing backslash stays itself.
        {R"(program C:\My Apps\)", R"(C:\My Apps\)"},
        {R"(program  	C:/App/app.exe)", "C:/App/app.exe"},
        {R"(program \\server\share\app.exe)", R"(\\server\share\app.exe)"},
        {"program C:\\Gr\xc3\xbc\xc3\x9f"
         "e\\app.exe",
         "C:\\Gr\xc3\xbc\xc3\x9f"
         "e\\app.exe"},
    };
    for (const auto& [line, program] : cases) {
        SCOPED_TRACE(line);
        const Result<Request> request = parseRequest(kTool + line);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, Verb::Program);
        EXPECT_EQ(request->Program, program);
    }
}

TEST(ConfigureRequest, ArgumentsSplitsByTheRulesOfCommandLineToArgvW) {
    struct Case {
        std::string tail;
        Words arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"--port 8080", {"--port", "8080"}},
        {R"("two words" x)", {"two words", "x"}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("say \"hi\"" \"q\")", {R"(say "hi")", R"("q")"}},
        {R"("C:\my dir\\" C:\dir\)", {R"(C:\my dir\)", R"(C:\dir\)"}},
        {"--opt=a=b", {"--opt=a=b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // With an empty tail the line still ends in a blank after the verb; that must give an
        // empty list, not one empty argument.
        const Result<Request> request = parseRequest(std::string(kTool) + "arguments " + c.tail);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, Verb::Arguments);
        EXPECT_EQ(request->Arguments, c.arguments);
    }
}

// Quotes go around the whole entry, name included. The name ends at the first equals sign, so
// OPTS=a=b;c=d is one entry, and B= is valid with an empty value.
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

// Blanks after a verb are no words, so "start  " passes. Snapshot and restore do take a mark, but
// accept a line without one.
TEST(ConfigureRequest, VerbsWithoutWords) {
    const std::pair<std::string, Verb> cases[] = {
        {"defaults", Verb::Defaults}, {"remove", Verb::Remove},         {"start", Verb::Start},
        {"start  ", Verb::Start},     {"defaults \t ", Verb::Defaults}, {"snapshot", Verb::Snapshot},
        {"restore", Verb::Restore},   {"discard", Verb::Discard},
    };
    for (const auto& [line, verb] : cases) {
        SCOPED_TRACE(line);
        const Result<Request> request = parseRequest(kTool + line);
        ASSERT_TRUE(request.ok()) << request.error().text();
        EXPECT_EQ(request->verb, verb);
    }
    // Like program, service-path takes the rest of the line, so the blank in Program Files needs
    // no quotes and the path is stored without them.
    const Result<Request> path =
        parseRequest(std::string(kTool) + R"(service-path C:\Program Files\Zelto\zelto-service.exe)");
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(path->HostPath, R"(C:\Program Files\Zelto\zelto-service.exe)");
}

TEST(ConfigureRequest, RefusesWhatWouldWriteABrokenConfiguration) {
    // Refused text is shown quoted and escaped, so bin\app.exe appears in the message with two
    // backslashes.
    const std::pair<std::string, std::string> cases[] = {
        {"",
         "no verb: program, arguments, environment, defaults, remove, start, service-path, snapshot, restore, "
         "discard, recovery, settings or account"},
        {"set x", "unknown verb \"set\""},
        {"program", "PROGRAM is blank: give the program's full path"},
        {"program  \t ", "PROGRAM is blank: give the program's full path"},
        {"program app.exe", R"(PROGRAM "app.exe" is not an absolute path: give the full path, such as C:\App\app.exe)"},
        {R"(program bin\app.exe)",
         R"(PROGRAM "bin\\app.exe" is not an absolute path: give the full path, such as C:\App\app.exe)"},
        {R"(program \app.exe)",
         R"(PROGRAM "\\app.exe" is not an absolute path: give the full path, such as C:\App\app.exe)"},
        {R"(program C:app.exe)",
         R"(PROGRAM "C:app.exe" is not an absolute path: give the full path, such as C:\App\app.exe)"},
        {R"(program "C:\App\app.exe")",
         R"(PROGRAM "\"C:\\App\\app.exe\"" is not an absolute path: give the full path, such as C:\App\app.exe)"},
        {R"(arguments A=1 "B=2 C=3)", R"(ARGUMENTS "A=1 \"B=2 C=3" has a double quote that is never closed)"},
        {R"(environment "A=1)", R"(ENVIRONMENT "\"A=1" has a double quote that is never closed)"},
        {"environment A=1 novalue", "ENVIRONMENT entry \"novalue\" is not NAME=value"},
        {"environment =C:=C:\\", "ENVIRONMENT entry \"=C:=C:\\\\\" is not NAME=value"},
        {R"(environment "")", "ENVIRONMENT entry \"\" is not NAME=value"},
        {"defaults --port 8080",
         "ARGUMENTS and ENVIRONMENT are written only with PROGRAM: give PROGRAM too, or leave them out to keep the "
         "configuration (got \"--port 8080\")"},
        {"remove now", "remove takes no words, got \"now\""},
        {"service-path", "service-path: no path"},
    };
    for (const auto& [line, text] : cases) {
        SCOPED_TRACE(line);
        const Result<Request> request = parseRequest(kTool + line);
        // Stops before error() is read, which has no meaning for a request that was accepted.
        ASSERT_FALSE(request.ok()) << "accepted";
        EXPECT_EQ(request.error().text(), text);
    }
}

TEST(ConfigureRequest, MultiStringDataEndsEachEntryAndTheList) {
    // The list's own NUL is there even without entries.
    EXPECT_EQ(multiStringData({}), std::u16string(1, u'\0'));
    // An empty entry adds its own NUL, which makes two units and keeps it apart from an empty
    // list.
    EXPECT_EQ(multiStringData({""}), std::u16string(2, u'\0'));
    // The length is given because the text holds NULs, at the first of which the string would
    // otherwise end: a, NUL, NUL, three units for "b c", its NUL and the list's make 8.
    EXPECT_EQ(multiStringData({"a", "", "b c"}), std::u16string(u"a\0\0b c\0\0", 8));
    // Three UTF-8 bytes become the single unit U+20AC, so the data has 3 units with the two NULs,
    // not 5.
    EXPECT_EQ(multiStringData({"\xe2\x82\xac"}), std::u16string(u"\u20ac\0\0", 3));
}

}  // namespace
}  // namespace zelto::configure
