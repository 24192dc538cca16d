// Command-line splitting. Never shares code with the escaping in
// command_line.cpp: each is the other's check.
#include "internal/platform/process/command_line_split.h"

namespace zelto::process {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::size_t at = 0;
    std::string program;
    if (at < line.size() && line[at] == '"') {
        ++at;
        while (at < line.size() && line[at] != '"') program += line[at++];
        if (at < line.size()) ++at;
    } else {
        while (at < line.size() && !isBlank(line[at])) program += line[at++];
    }
    std::vector<std::string> arguments{std::move(program)};
    for (std::string& argument : splitArguments(line.substr(at))) arguments.push_back(std::move(argument));
    return arguments;
}

std::vector<std::string> splitArguments(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string argument;
        bool quoted = false;
        while (at < line.size()) {
            const char c = line[at];
            if (isBlank(c) && !quoted) break;
            if (c == '\\') {
                std::size_t run = 0;
                while (at < line.size() && line[at] == '\\') {
                    ++run;
                    ++at;
                }
                if (at < line.size() && line[at] == '"') {
                    argument.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        argument += '"';
                        ++at;
                    }
                } else {
                    argument.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                // The C run-time since 2008 would stay inside the quotes here;
                // CommandLineToArgvW ends them.
                if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    quoted = false;
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            argument += c;
            ++at;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace zelto::process
