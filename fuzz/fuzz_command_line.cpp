// The child's command line: for any list of arguments, the escaped line splits
// back to exactly that list by the rules of CommandLineToArgvW (the splitter
// of argv_splitter.h, written apart from the launcher and checked against the
// real CommandLineToArgvW under Wine on this target's corpus).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/argv_splitter.h"
#include "internal/platform/process/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments = zelto::fuzzing::argumentsFromInput(input);
    arguments[0] = zelto::fuzzing::asProgramName(std::move(arguments[0]));

    const std::string line = zelto::process::commandLine(arguments);
    if (zelto::fuzzing::splitCommandLine(line) != arguments) std::abort();

    // Each element alone, after a plain program name: escaping never leans on
    // its neighbours.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string single = "p " + zelto::process::escapeArgument(arguments[i]);
        if (zelto::fuzzing::splitCommandLine(single) != std::vector<std::string>{"p", arguments[i]}) std::abort();
    }
    return 0;
}
