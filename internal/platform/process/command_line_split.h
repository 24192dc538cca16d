// Splitting a command line by the rules of CommandLineToArgvW: the inverse of
// command_line.h, kept apart from it on purpose, so that the fuzzer and the
// Windows test that check one against the other (and this against the real
// CommandLineToArgvW) never check a rule against itself. Pure, byte-wise over
// UTF-8: every character the rules look at is ASCII, so bytes and UTF-16
// units split alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::process {

// A whole line: the program name by its own rules (a leading double quote
// runs to the next one with no escapes at all, otherwise the name ends at the
// first blank; backslashes in it are always literal), then the arguments.
std::vector<std::string> splitCommandLine(std::string_view line);

// Where the program name of a whole line ends, by the rules above: the
// arguments' text starts there.
std::size_t programNameEnd(std::string_view line);

// Arguments only, as they follow a program name: blanks (space, tab)
// separate; a run of backslashes is literal unless it ends at a double quote,
// where each pair stands for one backslash and an odd one makes the quote
// literal; a double quote toggles quoting, and inside quotes a doubled one is
// a literal quote that also ends the quoted part. "" is an empty argument.
std::vector<std::string> splitArguments(std::string_view line);

// True when a double quote opened in `line` is still open at its end: the
// rules above then take everything after it, blanks included, as part of one
// argument.
bool endsInsideQuotes(std::string_view line);

}  // namespace zelto::process
