// Command-line escaping. The splitter treats backslashes literally unless a
// run of them ends at a double quote: then each pair stands for one backslash
// and an odd one escapes the quote. So only runs before a quote (or before the
// closing quote we add) are doubled.
#include "internal/platform/process/command_line.h"

namespace zelto::process {

std::string escapeArgument(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    const bool hasBlank = argument.find_first_of(" \t") != std::string_view::npos;
    const bool hasSpecial = argument.find_first_of("\"\\") != std::string_view::npos;
    if (!hasBlank && !hasSpecial) return std::string(argument);
    if (!hasSpecial) return "\"" + std::string(argument) + "\"";

    std::string escaped;
    escaped.reserve(argument.size() + 8);
    if (hasBlank) escaped += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') escaped.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        escaped += c;
    }
    if (hasBlank) {
        // The closing quote follows the trailing run, so it must not escape it.
        escaped.append(backslashes, '\\');
        escaped += '"';
    }
    return escaped;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        line += escapeArgument(arguments[i]);
    }
    return line;
}

}  // namespace zelto::process
