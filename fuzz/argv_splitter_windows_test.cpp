// The fuzzers' command-line splitter against the real CommandLineToArgvW, on
// every input of the command-line fuzzer's corpus: the input read as a raw
// line, and the line the launcher escapes from the input's argument list. A
// test tool: it calls CommandLineToArgvW directly, on purpose.
#include "internal/platform/windows/real/win32.h"
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/argv_splitter.h"
#include "internal/platform/process/command_line.h"
#include "internal/platform/windows/utf.h"

namespace {

std::vector<std::string> windowsSplit(const std::string& line) {
    const std::u16string units = zelto::win::toUtf16(line);
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(units.c_str()), &count);
    std::vector<std::string> arguments;
    if (argv == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(zelto::win::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    LocalFree(argv);
    return arguments;
}

// Only text that survives the trip through UTF-16 can be compared there.
bool survivesUtf16(const std::string& text) { return zelto::win::fromUtf16(zelto::win::toUtf16(text)) == text; }

std::vector<std::string> corpusInputs() {
    std::vector<std::string> inputs;
    for (const auto& file : std::filesystem::directory_iterator(ZELTO_COMMAND_LINE_CORPUS)) {
        std::ifstream in(file.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

TEST(ArgvSplitterWindowsTest, SplitsEveryCorpusInputAsCommandLineToArgvWDoes) {
    const std::vector<std::string> inputs = corpusInputs();
    ASSERT_FALSE(inputs.empty()) << "no corpus at " << ZELTO_COMMAND_LINE_CORPUS;
    std::size_t compared = 0;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(::testing::PrintToString(input));
        // The raw line: NULs become blanks so the whole input is one line.
        std::string raw = input;
        std::replace(raw.begin(), raw.end(), '\0', ' ');
        if (!raw.empty() && survivesUtf16(raw)) {
            EXPECT_EQ(zelto::fuzzing::splitCommandLine(raw), windowsSplit(raw)) << "raw line";
            // The same line as the arguments after a plain program name, as
            // the installer's configuration tool splits its properties.
            std::vector<std::string> afterProgram = windowsSplit("p " + raw);
            afterProgram.erase(afterProgram.begin());
            EXPECT_EQ(zelto::process::splitArguments(raw), afterProgram) << "arguments after a program name";
            ++compared;
        }

        std::vector<std::string> arguments = zelto::fuzzing::argumentsFromInput(input);
        arguments[0] = zelto::fuzzing::asProgramName(std::move(arguments[0]));
        if (!std::all_of(arguments.begin(), arguments.end(), survivesUtf16)) continue;
        const std::string line = zelto::process::commandLine(arguments);
        EXPECT_EQ(windowsSplit(line), arguments) << "escaped line " << line;
        ++compared;
    }
    // Most of the corpus is valid UTF-8 on purpose; a corpus that compared
    // nothing would pass silently.
    EXPECT_GE(compared, inputs.size());
}

}  // namespace
