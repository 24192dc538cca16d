// The text rule: which texts stand bare and how a quoted text is escaped.
#include "internal/runtime/text/quote.h"

#include "internal/platform/windows/utf.h"
#include "internal/runtime/text/unicode_printable.h"

namespace zelto::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, with leading zeros; higher bits are dropped. For
// 0x1B and 2 digits the shifts are 4 and 0, giving "1b".
void appendHex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// ASCII bytes that force quoting: controls, space, '=' and '"'.
bool asciiForcesQuoting(unsigned char c) { return c < 0x21 || c == '=' || c == '"'; }

}  // namespace

bool needsQuoting(std::string_view text) {
    // An empty text is quoted so that it shows as "" rather than as nothing.
    if (text.empty()) return true;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // A backslash is not in this set, so C:\App stays bare with single backslashes; the
            // same path with a space in it is quoted and has them doubled.
            if (asciiForcesQuoting(byte)) return true;
            ++i;
            continue;
        }
        const win::Utf8Step step = win::decodeUtf8(text, i);
        // A correctly encoded U+FFFD forces quoting just as malformed bytes do.
        if (!step.valid || step.codePoint == 0xFFFD || isWhiteSpace(step.codePoint) || !isPrintable(step.codePoint))
            return true;
        i += step.length;
    }
    return false;
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Controls without a short escape: 0x1B becomes \x1b.
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    appendHex(out, byte, 2);
                } else {
                    out += static_cast<char>(byte);
                }
            }
            ++i;
            continue;
        }
        const win::Utf8Step step = win::decodeUtf8(text, i);
        // Only the byte at i is written, as \x and two digits, which keeps malformed input visible
        // as its raw value.
        if (!step.valid) {
            out += "\\x";
            appendHex(out, byte, 2);
        } else if (isPrintable(step.codePoint)) {
            out.append(text.substr(i, step.length));
        } else if (step.codePoint < 0x10000) {
            // Four digits are enough below 0x10000; larger code points need the eight-digit form,
            // so 0x1F can never be confused with a following digit.
            out += "\\u";
            appendHex(out, step.codePoint, 4);
        } else {
            out += "\\U";
            appendHex(out, step.codePoint, 8);
        }
        // Relies on decodeUtf8 giving a length of at least 1 even for an invalid step; with 0 the
        // loop would never end.
        i += step.length;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

void appendText(std::string& out, std::string_view text) {
    if (needsQuoting(text))
        appendQuoted(out, text);
    else
        out.append(text);
}

}  // namespace zelto::text
