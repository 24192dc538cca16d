// Text at Windows calls: UTF-8 inside the host, UTF-16 at the boundary.
// A lone surrogate survives a round trip through its three-byte form; any
// other byte that starts no valid UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/windows/result.h"

namespace zelto::win {

// One step of strict UTF-8 decoding: surrogates, overlong forms and values
// above U+10FFFF are invalid. An invalid step has length 1.
struct Utf8Step {
    char32_t codePoint;  // U+FFFD when !valid
    std::size_t length;
    bool valid;
};
Utf8Step decodeUtf8(std::string_view text, std::size_t at);

// True when the conversion to UTF-16 replaces nothing: strict UTF-8, plus
// the three-byte forms of lone surrogates, which it keeps as their units.
// Fast over ASCII, sixteen bytes at a time; reads only, never copies.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates included, as three bytes).
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-8 to UTF-16. NUL bytes pass through; c_str() supplies the terminator.
std::u16string toUtf16(std::string_view text);

// The form handed to Windows: fails with "invalid argument" when the text
// holds a NUL byte, because Windows would see a shorter text.
Result<std::u16string> toWindowsText(std::string_view text);

// UTF-16 to UTF-8, stopping at the first NUL unit. A lone surrogate keeps its
// three-byte form, so toUtf16 gives the same unit back.
std::string fromUtf16(std::u16string_view text);

// As fromUtf16, but a lone surrogate becomes U+FFFD.
std::string fromUtf16Replacing(std::u16string_view text);

// The number of UTF-16 units toUtf16 gives for a text that isValidUtf8
// accepts, from the same check; none for any other text.
std::optional<std::size_t> utf16LengthIfValid(std::string_view text);

// toWindowsText into `units`, whose content it replaces and whose storage it
// reuses: the event log sink keeps one such buffer per thread. On failure
// `units` holds the conversion all the same.
Status toWindowsTextInto(std::string_view text, std::u16string& units);

}  // namespace zelto::win
