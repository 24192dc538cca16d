// The text rule: the quoted form decodes back to the original bytes with a
// decoder written only for this check, never holds a raw CR or LF, and a text
// left bare holds nothing that would have forced quoting.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/text/quote.h"

namespace {

// Folds the digits from the left, four bits each: "e9" gives 14, then 14 * 16 + 9 = 233.
// Upper-case digits are refused. The widths in unquote allow at most eight digits, which just fill
// the 32 bits.
std::optional<std::uint32_t> hexValue(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else return std::nullopt;
    }
    return value;
}

// Picks the length by the size of the code point: 0x20AC takes the three-byte branch and gives E2
// 82 AC. Surrogates are not refused here; a wrong value shows when the caller compares the bytes.
void putUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reverses the quoted form; nothing when it is malformed.
std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        // Escaped quotes are consumed below together with their backslash, so a quote met here
        // stands bare.
        if (q[i] == '"') return std::nullopt;
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        if (++i == q.size()) return std::nullopt;
        const char e = q[i];
        // The two strings run in parallel: 'n' is at index 5 in the first, and index 5 of the
        // second is the line feed.
        const std::string_view simple = "\"\\abtnvfr";
        const std::string_view bytes = "\"\\\a\b\t\n\v\f\r";
        if (const auto k = simple.find(e); k != std::string_view::npos) {
            out += bytes[k];
            continue;
        }
        const std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (width == 0 || i + width >= q.size() + 1) return std::nullopt;
        const auto value = hexValue(q.substr(i + 1, width));
        if (!value) return std::nullopt;
        // \x stands for one raw byte, not a code point: ff must come back as FF, where putUtf8
        // would write C3 BF.
        if (e == 'x') out += static_cast<char>(*value);
        else putUtf8(out, *value);
        i += width;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string q = zelto::text::quoted(text);
    if (q.find('\n') != std::string::npos || q.find('\r') != std::string::npos) std::abort();
    const auto back = unquote(q);
    if (!back || *back != text) std::abort();

    // Checked one way only: a text quoted without need does not abort.
    if (!zelto::text::needsQuoting(text)) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and fall under 0x20.
        for (unsigned char c : text)
            if (c <= 0x20 || c == '=' || c == '"') std::abort();
        std::string bare;
        zelto::text::appendText(bare, text);
        if (bare != text) std::abort();
    }
    return 0;
}
