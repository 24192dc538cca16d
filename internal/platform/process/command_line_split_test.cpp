// Command-line splitting, as one table of lines and the arguments they hold,
// and against the escaping table read backwards.
#include "internal/platform/process/command_line_split.h"

#include <gtest/gtest.h>

#include "internal/platform/process/command_line_cases.h"

namespace zelto::process {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLineSplit, SplitsArgumentsByTheRulesOfCommandLineToArgvW) {
    struct Case {
        std::string line;
        Arguments arguments;
    };
    // Blank-only lines give no argument at all, while a pair of quotes gives an empty one. Quotes
    // may also open and close in mid-argument: x"y z"w is the single argument xy zw.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"--port 8080", {"--port", "8080"}},
        {"  a\t\tb  ", {"a", "b"}},
        {R"("two words" x)", {"two words", "x"}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("")", {""}},
        {R"("say \"hi\"")", {R"(say "hi")"}},
        {R"(\"hi\")", {R"("hi")"}},
        {R"(C:\dir\ x)", {R"(C:\dir\)", "x"}},
        {R"("C:\my dir\\" x)", {R"(C:\my dir\)", "x"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\\\"b c")", {R"(a\\b c)"}},
        {R"("a""b")", {R"(a"b)"}},
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"(x"y z"w)", {"xy zw"}},
        {R"("unterminated quote)", {"unterminated quote"}},
        {"A=1 \"B=x y\" C=a=b", {"A=1", "B=x y", "C=a=b"}},
        {"caf\xc3\xa9 \"\xe2\x82\xac 5\"", {"caf\xc3\xa9", "\xe2\x82\xac 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitArguments(c.line), c.arguments);
    }
}

// Reads the shared table from escaped form to argument, so a wrong rule in either the escaping or
// the splitting shows up as a mismatch.
TEST(CommandLineSplit, GivesBackEveryEscapedArgument) {
    for (const auto& c : testing::commandLineCases()) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(splitArguments(c.escaped), Arguments{c.argument});
        // Neighbours on both sides show that the escaped form closes its own quotes. If "C:\my
        // dir\\" ended in a single backslash, its last quote would be literal and y would join the
        // argument.
        EXPECT_EQ(splitArguments("x " + c.escaped + " y"), (Arguments{"x", c.argument, "y"}));
    }
}

TEST(CommandLineSplit, ReadsTheProgramNameByItsOwnRules) {
    EXPECT_EQ(splitCommandLine(R"("C:\Program Files\svc.exe" a "b c")"),
              (Arguments{R"(C:\Program Files\svc.exe)", "a", "b c"}));
    // Backslashes stay literal in the name, even before its closing quote.
    EXPECT_EQ(splitCommandLine(R"("C:\dir\"x y)"), (Arguments{R"(C:\dir\)", "x", "y"}));
    // The name doesn't start with a quote, so the later backslash and quote are plain characters
    // and only the blank ends it.
    EXPECT_EQ(splitCommandLine(R"(svc.exe\" a)"), (Arguments{R"(svc.exe\")", "a"}));
    // An empty line still has a program name, the empty one, whereas splitArguments gives nothing
    // for it.
    EXPECT_EQ(splitCommandLine(""), Arguments{""});
    // The end lies one past the closing quote: 24 characters of path and two quotes make 26.
    EXPECT_EQ(programNameEnd(R"("C:\Program Files\svc.exe" a)"), 26u);
    EXPECT_EQ(programNameEnd("svc.exe a"), 7u);
    // With no closing quote the end is the length of the line.
    EXPECT_EQ(programNameEnd(R"("open)"), 5u);
}

TEST(CommandLineSplit, TellsAQuoteLeftOpenAtTheEnd) {
    // A lone quote at the end counts as open although its argument is empty, and a
    // backslash-escaped quote outside quotes opens nothing.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {R"(a "b c")", false},
        {R"(a "" b)", false},
        {R"("a""b c)", false},   // the doubled quote ends the quoted part
        {R"("a""b c")", true},   // ... so the last quote opens a new one
        {R"(\"a)", false},
        {R"(A=1 "B=2 C=3)", true},
        {R"(a ")", true},
        {R"("C:\dir\")", true},  // \" is a literal quote, still inside the quotes
        {R"("a" "b)", true},
    };
    for (const auto& [line, open] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(endsInsideQuotes(line), open);
    }
}

}  // namespace
}  // namespace zelto::process
