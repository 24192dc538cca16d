// UTF-8 <-> UTF-16 conversions of the host's text rule. Portable: no Windows
// calls, so the same code runs in native tests and in the fuzzers.
#include "internal/platform/windows/utf.h"

#include <cstdint>
#include <cstring>

// SSE2 exists on every x86-64 compiler; elsewhere the eight-byte path alone
// gives the same results.
#if defined(__SSE2__) || defined(_M_X64)
#define ZELTO_UTF_SSE2 1
#include <emmintrin.h>
#endif

namespace zelto::win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A three-byte sequence ED A0..BF xx: the encoded form of a lone surrogate.
bool surrogateAt(std::string_view text, std::size_t at, char16_t& unit) {
    if (at + 3 > text.size()) return false;
    const auto b0 = static_cast<unsigned char>(text[at]);
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !isContinuation(b2)) return false;
    unit = static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    return true;
}

template <bool ReplaceSurrogates>
std::string fromUtf16Impl(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (ReplaceSurrogates && isSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

Utf8Step decodeUtf8(std::string_view text, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    if (at + length > text.size()) return {kReplacement, 1, false};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if (!isContinuation(b)) return {kReplacement, 1, false};
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || isSurrogate(c)) return {kReplacement, 1, false};
    return {c, length, true};
}

bool isValidUtf8(std::string_view text) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b0 = bytes[i];
        if (b0 < 0x80) {
#ifdef ZELTO_UTF_SSE2
            // The whole ASCII run at once, up to its first high byte: one
            // load per run, also between the words of a non-Latin text.
            if (i + 16 <= size) {
                const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
                i += high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
                continue;
            }
#endif
            ++i;
            continue;
        }
        // Two-byte characters come first: the common case of Latin, Greek
        // and Cyrillic text.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (i + 1 >= size || !isContinuation(bytes[i + 1])) return false;
            i += 2;
            continue;
        }
        // The second byte's range narrows after E0 (overlong), F0 (overlong)
        // and F4 (beyond U+10FFFF); after ED it does not, as the surrogate
        // forms are kept.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(bytes[i + k])) return false;
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string toUtf16(std::string_view text) {
    // Every byte gives at most one unit (four bytes give two), so the units
    // fit in text.size(). The drain converts up to 32 KiB per event, mostly
    // ASCII: eight bytes at a time without a high bit are widened in one go,
    // which is what keeps a child's output from waiting on this loop.
    std::u16string out(text.size(), u'\0');
    char16_t* const units = out.data();
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
#ifdef ZELTO_UTF_SSE2
        if (i + 16 <= text.size()) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            if (_mm_movemask_epi8(bytes) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count + 8), _mm_unpackhi_epi8(bytes, zero));
                count += 16;
                i += 16;
                continue;
            }
        }
#endif
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                for (std::size_t k = 0; k < 8; ++k) units[count + k] = static_cast<unsigned char>(text[i + k]);
                count += 8;
                i += 8;
                continue;
            }
        }
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            units[count++] = b0;
            ++i;
            continue;
        }
        char16_t surrogate = 0;
        if (surrogateAt(text, i, surrogate)) {
            units[count++] = surrogate;
            i += 3;
            continue;
        }
        const Utf8Step step = decodeUtf8(text, i);
        if (step.codePoint >= 0x10000) {
            const char32_t v = step.codePoint - 0x10000;
            units[count++] = static_cast<char16_t>(0xD800 + (v >> 10));
            units[count++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            units[count++] = static_cast<char16_t>(step.codePoint);
        }
        i += step.length;
    }
    out.resize(count);
    return out;
}

Result<std::u16string> toWindowsText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return Failure{Error("invalid argument")};
    return toUtf16(text);
}

std::string fromUtf16(std::u16string_view text) { return fromUtf16Impl<false>(text); }

std::string fromUtf16Replacing(std::u16string_view text) { return fromUtf16Impl<true>(text); }

}  // namespace zelto::win
