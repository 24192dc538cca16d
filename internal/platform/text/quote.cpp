// The text rule: which texts stand bare and how a quoted text is escaped.
// Runs of bytes that are written as they are go out in one copy: a log line
// is mostly such runs.
#include "internal/platform/text/quote.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "internal/platform/text/unicode_printable.h"
#include "internal/platform/windows/utf.h"

namespace zelto::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Eight bytes at a time, with the classic "has a zero byte" bit tricks. In
// each mask the lowest flagged byte is exact (a false flag can only sit
// above a true one, through a borrow or carry that runs upward), so with the
// text's first byte lowest it is the first byte of interest in the block.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

constexpr std::uint64_t zeroBytes(std::uint64_t x) { return (x - kOnes) & ~x & kHighBits; }
constexpr std::uint64_t bytesEqual(std::uint64_t x, std::uint8_t value) { return zeroBytes(x ^ (kOnes * value)); }
// Bytes with the high bit set are never flagged here; callers flag them apart.
constexpr std::uint64_t bytesBelow(std::uint64_t x, std::uint8_t bound) { return (x - kOnes * bound) & ~x & kHighBits; }

// Non-ASCII, controls, space, '=' or '"': bytes that may force quoting.
constexpr std::uint64_t mayForceQuoting(std::uint64_t x) {
    return (x & kHighBits) | bytesBelow(x, 0x21) | bytesEqual(x, '=') | bytesEqual(x, '"');
}
// DEL and every non-ASCII byte. A carry out of a byte 0xFF can only flag
// bytes above it, and it is flagged itself.
constexpr std::uint64_t bytesFromDel(std::uint64_t x) { return ((x + kOnes) | x) & kHighBits; }
// Controls, '"', '\\', DEL or non-ASCII: bytes not copied as they are when quoted.
constexpr std::uint64_t mayNeedEscape(std::uint64_t x) {
    return bytesFromDel(x) | bytesBelow(x, 0x20) | bytesEqual(x, '"') | bytesEqual(x, '\\');
}

// Where the first flagged byte of a block lies, the block's bytes in
// arithmetic order (its lowest byte first); 8 when none is flagged.
template <std::uint64_t (*Flags)(std::uint64_t)>
std::size_t firstFlagged(std::uint64_t block) {
    return static_cast<std::size_t>(std::countr_zero(Flags(block))) / 8;
}

// Eight bytes of the text in arithmetic order, whatever the machine's order.
std::uint64_t loadBlock(const char* bytes) {
    std::uint64_t block;
    std::memcpy(&block, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) block = std::byteswap(block);
    return block;
}

std::uint64_t loadHalf(const char* bytes) {
    std::uint32_t half;
    std::memcpy(&half, bytes, 4);
    if constexpr (std::endian::native == std::endian::big) half = std::byteswap(half);
    return half;
}

// The last `rest` (1..7) bytes of a text, in arithmetic order, zero above.
// Copies of a fixed size only: a copy of variable length would be a call.
std::uint64_t loadTail(std::string_view text, std::size_t rest) {
    const char* first = text.data() + text.size() - rest;
    // The text's last eight bytes, the ones already seen shifted out.
    if (text.size() >= 8) return loadBlock(text.data() + text.size() - 8) >> (8 * (8 - rest));
    // Two four-byte halves that overlap where both hold the same bytes.
    if (rest >= 4) return loadHalf(first) | (loadHalf(first + rest - 4) << (8 * (rest - 4)));
    std::uint64_t block = 0;
    for (std::size_t k = 0; k < rest; ++k) block |= std::uint64_t{static_cast<unsigned char>(first[k])} << (8 * k);
    return block;
}

// The index of the first byte at or after `i` that the mask function flags,
// or text.size().
template <std::uint64_t (*Flags)(std::uint64_t)>
std::size_t skipPlainAscii(std::string_view text, std::size_t i) {
    for (; i + 8 <= text.size(); i += 8) {
        const std::size_t first = firstFlagged<Flags>(loadBlock(text.data() + i));
        if (first < 8) return i + first;
    }
    if (i == text.size()) return i;
    const std::size_t rest = text.size() - i;
    // The short last block, padded above with a byte that is never flagged.
    static_assert(Flags('a' * kOnes) == 0);
    const std::uint64_t padding = ('a' * kOnes) << (8 * rest);
    const std::size_t first = firstFlagged<Flags>(loadTail(text, rest) | padding);
    return first < 8 ? i + first : text.size();
}

// Copies a run of bytes that are written as they are, in blocks of eight:
// a run of eight or more ends with a block that overlaps the one before it;
// a shorter one copies a whole block when the text goes on that far, the
// room reserved for the quoted form (four output bytes per input byte)
// absorbing what lands past the run, to be overwritten or cut off later.
char* copyRun(char* at, std::string_view text, std::size_t from, std::size_t to) {
    const std::size_t length = to - from;
    const char* source = text.data() + from;
    if (length >= 8) {
        for (std::size_t k = 0; k + 8 < length; k += 8) std::memcpy(at + k, source + k, 8);
        std::memcpy(at + length - 8, source + length - 8, 8);
    } else if (from + 8 <= text.size()) {
        std::memcpy(at, source, 8);
    } else {
        for (std::size_t k = 0; k < length; ++k) at[k] = source[k];
    }
    return at + length;
}

char* writeHex(char* at, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *at++ = kHex[(value >> shift) & 0xF];
    return at;
}

char* writeAsciiEscape(char* at, unsigned char byte) {
    *at++ = '\\';
    switch (byte) {
    case '"': *at++ = '"'; break;
    case '\\': *at++ = '\\'; break;
    case '\a': *at++ = 'a'; break;
    case '\b': *at++ = 'b'; break;
    case '\t': *at++ = 't'; break;
    case '\n': *at++ = 'n'; break;
    case '\v': *at++ = 'v'; break;
    case '\f': *at++ = 'f'; break;
    case '\r': *at++ = 'r'; break;
    default:
        *at++ = 'x';
        at = writeHex(at, byte, 2);
    }
    return at;
}

}  // namespace

char* writeQuoted(char* at, std::string_view text) {
    *at++ = '"';
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flushRun = [&] { at = copyRun(at, text, runStart, i); };
    while ((i = skipPlainAscii<mayNeedEscape>(text, i)) < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            flushRun();
            at = writeAsciiEscape(at, byte);
            runStart = ++i;
            continue;
        }
        const win::Utf8Step step = win::decodeUtf8(text, i);
        // Printable non-ASCII characters are written as they are.
        if (step.valid && isPrintable(step.codePoint)) {
            i += step.length;
            continue;
        }
        flushRun();
        *at++ = '\\';
        if (!step.valid) {
            // Only this byte is escaped; reading goes on with the next one.
            *at++ = 'x';
            at = writeHex(at, byte, 2);
        } else if (step.codePoint < 0x10000) {
            *at++ = 'u';
            at = writeHex(at, step.codePoint, 4);
        } else {
            *at++ = 'U';
            at = writeHex(at, step.codePoint, 8);
        }
        i += step.length;
        runStart = i;
    }
    flushRun();
    *at++ = '"';
    return at;
}

bool needsQuoting(std::string_view text) {
    if (text.empty()) return true;
    std::size_t i = 0;
    while ((i = skipPlainAscii<mayForceQuoting>(text, i)) < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) return true;
        const win::Utf8Step step = win::decodeUtf8(text, i);
        if (!step.valid || step.codePoint == 0xFFFD || isWhiteSpace(step.codePoint) || !isPrintable(step.codePoint))
            return true;
        i += step.length;
    }
    return false;
}

void appendQuoted(std::string& out, std::string_view text) {
    const std::size_t oldSize = out.size();
    // Written in place: per-character appends to a string cost several
    // times the work of the escaping itself.
    out.resize_and_overwrite(oldSize + quotedSizeBound(text.size()), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(writeQuoted(data + oldSize, text) - data);
    });
}

std::string quoted(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

char* writeText(char* at, std::string_view text) {
    if (needsQuoting(text)) return writeQuoted(at, text);
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

void appendText(std::string& out, std::string_view text) {
    const std::size_t oldSize = out.size();
    out.resize_and_overwrite(oldSize + quotedSizeBound(text.size()), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(writeText(data + oldSize, text) - data);
    });
}

}  // namespace zelto::text
