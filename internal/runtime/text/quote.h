// The text rule shared by log records (%q in error formats, the logger's
// values) and the launcher's failure texts: when a text needs quoting, and
// its quoted form with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace zelto::text {

// True when the text is empty or holds a character that forces quoting.
bool needsQuoting(std::string_view text);

// Appends the quoted form: a double quote, the escaped text, a double quote.
void appendQuoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// Appends the text unchanged when it may stand bare, else quoted.
void appendText(std::string& out, std::string_view text);

}  // namespace zelto::text
