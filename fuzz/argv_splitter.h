// The fuzzers' view of command lines: the splitter that checks the launcher's
// escaping (command_line_split.h, which must never share code with the
// escaping: a fault copied into both halves would check itself), and the
// fuzz input read as an argument list. Test-only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/process/command_line_split.h"

namespace zelto::fuzzing {

// The splitter ships in the launcher's folder (the installer's configuration
// tool splits its properties with it) but shares no code with the escaping.
using zelto::process::splitCommandLine;

// The fuzz input as a list of arguments: elements separated by NUL bytes, the
// first one the program name. Always at least one element.
inline std::vector<std::string> argumentsFromInput(std::string_view input) {
    std::vector<std::string> arguments;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = input.find('\0', begin);
        arguments.emplace_back(input.substr(begin, end == std::string_view::npos ? input.npos : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return arguments;
}

// A program name that Windows can start at all holds no double quote, and one
// that must be quoted cannot end in a backslash (the name's own rules keep
// backslashes literal, so the doubled trailing run would come back doubled).
// Such names are made valid rather than skipped, so the rest of the list is
// still checked.
inline std::string asProgramName(std::string name) {
    std::erase(name, '"');
    if (name.find_first_of(" \t") != std::string::npos)
        while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

}  // namespace zelto::fuzzing
