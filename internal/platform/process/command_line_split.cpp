// Command-line splitting. Never shares code with the escaping in
// command_line.cpp: each is the other's check.
#include "internal/platform/process/command_line_split.h"

namespace zelto::process {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// One pass yields both results, so splitArguments and endsInsideQuotes can't disagree about a
// line. With no argument in the line, the flag stays false.
struct Split {
    std::vector<std::string> arguments;
    bool endsInsideQuotes = false;
};

Split split(std::string_view line);

}  // namespace

std::size_t programNameEnd(std::string_view line) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == '"') {
        // The search starts past the opening quote. Without a closing one the whole line is the
        // name.
        at = line.find('"', 1);
        return at == std::string_view::npos ? line.size() : at + 1;
    }
    while (at < line.size() && !isBlank(line[at])) ++at;
    return at;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    const std::size_t end = programNameEnd(line);
    std::string program(line.substr(0, end));
    if (!program.empty() && program.front() == '"') {
        program.erase(0, 1);
        // An unclosed name has no quote to drop, and a lone quote is already empty here, so back()
        // needs the check.
        if (!program.empty() && program.back() == '"') program.pop_back();
    }
    // The name is always element 0, even when empty.
    std::vector<std::string> arguments{std::move(program)};
    for (std::string& argument : splitArguments(line.substr(end))) arguments.push_back(std::move(argument));
    return arguments;
}

std::vector<std::string> splitArguments(std::string_view line) { return split(line).arguments; }

bool endsInsideQuotes(std::string_view line) { return split(line).endsInsideQuotes; }

namespace {

Split split(std::string_view line) {
    Split result;
    std::vector<std::string>& arguments = result.arguments;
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
                // The whole run is counted first, because its meaning depends on what follows it.
                // Three backslashes and a quote add one backslash and a literal quote; after an
                // even run the quote is left for the next turn, which treats it as a delimiter.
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
                    // In "a""b c" the second and third quotes add one literal quote and end
                    // quoting, so the blank after b splits.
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
        // Pushed even when empty, which is how "" becomes an argument.
        arguments.push_back(std::move(argument));
        // Only the last argument can end with quoting open, since a blank ends one only outside
        // quotes.
        result.endsInsideQuotes = quoted;
    }
    return result;
}

}  // namespace

}  // namespace zelto::process
