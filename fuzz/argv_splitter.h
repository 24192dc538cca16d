// A command-line splitter that follows the rules by which CommandLineToArgvW
// splits a line, written only to check the launcher's escaping against it.
// It must never share code with the launcher: a fault copied into both halves
// would check itself. Test-only; pure, byte-wise over UTF-8 (every character
// the rules look at is ASCII, so bytes and UTF-16 units split alike).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::fuzzing {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The program name has rules of its own: a leading double quote runs to the
// next one with no escapes at all, otherwise the name ends at the first blank.
// Backslashes in it are always literal, which is why a path ending in a
// backslash cannot be passed quoted.
inline std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    std::string program;
    if (at < line.size() && line[at] == '"') {
        ++at;
        while (at < line.size() && line[at] != '"') program += line[at++];
        if (at < line.size()) ++at;
    } else {
        while (at < line.size() && !isBlank(line[at])) program += line[at++];
    }
    arguments.push_back(std::move(program));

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
                    // Pairs stand for one backslash each; an odd one left over
                    // makes the quote a literal one.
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
                // Inside quotes, a doubled quote is one literal quote and ends
                // the quoted part (the C run-time since 2008 stays inside).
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
