// The text rule shared by log records (%q in error formats, the logger's
// values) and the launcher's failure texts: when a text needs quoting, and
// its quoted form with backslash escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::text {

// True when the text is empty or holds a character that forces quoting.
bool needsQuoting(std::string_view text);

// The most bytes the quoted form of a text of `size` bytes can take: every
// byte written as \xhh, and the two quotes. A buffer reserved with this
// bound never grows while the text is appended.
constexpr std::size_t quotedSizeBound(std::size_t size) { return 4 * size + 2; }

// Appends the quoted form: a double quote, the escaped text, a double quote.
void appendQuoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// Appends the text unchanged when it may stand bare, else quoted.
void appendText(std::string& out, std::string_view text);

// The same two forms written at `at`, which must have room for
// quotedSizeBound(text.size()) bytes; each returns the end of what it wrote.
// For callers that build a whole line in one buffer.
char* writeQuoted(char* at, std::string_view text);
char* writeText(char* at, std::string_view text);

}  // namespace zelto::text
