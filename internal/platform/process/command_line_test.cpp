// Command-line escaping against the splitter's rules, as one table.
#include "internal/platform/process/command_line.h"

#include <gtest/gtest.h>

#include "internal/platform/process/command_line_cases.h"

namespace zelto::process {
namespace {

TEST(CommandLine, EscapesEachArgumentSoTheSplitterGivesItBack) {
    for (const auto& c : testing::commandLineCases()) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(escapeArgument(c.argument), c.escaped);
    }
}

TEST(CommandLine, JoinsEscapedElementsWithSingleSpacesProgramNameIncluded) {
    EXPECT_EQ(commandLine({R"(C:\Program Files\svc.exe)", "", "a b", R"(C:\my dir\)", "x"}),
              R"("C:\Program Files\svc.exe" "" "a b" "C:\my dir\\" x)");
    // An empty last element must still appear as a pair of quotes, or the child would get one
    // argument fewer.
    EXPECT_EQ(commandLine({"svc", ""}), R"(svc "")");
}

}  // namespace
}  // namespace zelto::process
