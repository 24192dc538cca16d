// UTF-8 <-> UTF-16 conversions of the host's text rule. Portable: no Windows
// calls, so the same code runs in native tests and in the fuzzers.
#include "internal/platform/windows/utf.h"

#include <bit>
#include <cstdint>
#include <cstring>

// SSE2 exists on every x86-64 compiler; elsewhere the eight-byte path alone
// gives the same results. SSSE3's byte shuffle, which the conversion of
// multi-byte characters needs, is chosen at run time.
#if defined(__SSE2__) || defined(_M_X64)
#define ZELTO_UTF_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define ZELTO_UTF_SSSE3 1
#include <tmmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ZELTO_TARGET_SSSE3
#else
#define ZELTO_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif
#endif

// The vector steps are small functions called once per block: at -Os, as
// the host is built, GCC would call them (and pass their vectors through
// memory, in the Windows calling convention) instead of inlining them.
#if defined(_MSC_VER) && !defined(__clang__)
#define ZELTO_UTF_INLINE __forceinline
#else
#define ZELTO_UTF_INLINE inline __attribute__((always_inline))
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


// --- the check for valid UTF-8 --------------------------------------------

#ifndef ZELTO_UTF_SSE2

// One step of the scalar check, at a byte from 0x80 up: the length of the
// valid sequence it starts, or 0. The second byte's range narrows after E0
// (overlong), F0 (overlong) and F4 (beyond U+10FFFF); after ED it does not,
// as the surrogate forms are kept.
std::size_t validSequenceAt(const unsigned char* bytes, std::size_t size, std::size_t i) {
    const unsigned char b0 = bytes[i];
    if (b0 >= 0xC2 && b0 <= 0xDF) return i + 1 < size && isContinuation(bytes[i + 1]) ? 2 : 0;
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
        return 0;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!isContinuation(bytes[i + k])) return 0;
    return length;
}

// The rule, byte by byte, from `i` on; adds the units when asked.
template <bool CountUnits>
bool scanUtf8Scalar(const unsigned char* bytes, std::size_t size, std::size_t i, std::size_t& units) {
    while (i < size) {
        if (bytes[i] < 0x80) {
            ++i;
            if (CountUnits) ++units;
            continue;
        }
        const std::size_t length = validSequenceAt(bytes, size, i);
        if (length == 0) return false;
        i += length;
        if (CountUnits) units += length == 4 ? 2 : 1;
    }
    return true;
}

template <bool CountUnits>
bool scanUtf8(std::string_view text, std::size_t& units) {
    return scanUtf8Scalar<CountUnits>(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0, units);
}

#else

// Blocks of 32 bytes, each byte a bit of a mask (bit k for byte k), checked
// with bit arithmetic instead of a branch per character: every continuation
// byte must be one that a lead byte before it asks for, and every one asked
// for must be there. Signed byte comparisons serve for the ranges from 0x80
// up, which are the negative bytes.
ZELTO_UTF_INLINE std::uint32_t bitsOf(__m128i low, __m128i high) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
           (static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16);
}

// What a block leaves to the next: the continuation bytes its last lead
// bytes ask for (bits 0 to 2), and the second-byte rule for its first byte.
struct PendingBytes {
    std::uint32_t continuations = 0;
    std::uint32_t fromA0 = 0;   // after E0
    std::uint32_t from90 = 0;   // after F0
    std::uint32_t below90 = 0;  // after F4
};

struct BlockBits {
    std::uint32_t continuations;
    std::uint32_t fourByteLeads;  // two UTF-16 units each
};

// std::popcount becomes a library call without the POPCNT instruction,
// which the host cannot assume.
ZELTO_UTF_INLINE std::size_t bitCount(std::uint32_t bits) {
    bits -= (bits >> 1) & 0x55555555u;
    bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
    return (bits * 0x01010101u) >> 24;
}

// The units of a block's first `bytes` bytes, all valid: one per byte that
// is no continuation byte, one more per four-byte character.
ZELTO_UTF_INLINE std::size_t unitsOf(std::size_t bytes, const BlockBits& bits) {
    // ASCII blocks, most of most texts, skip the counts.
    if ((bits.continuations | bits.fourByteLeads) == 0) return bytes;
    return bytes - bitCount(bits.continuations) + (bits.fourByteLeads == 0 ? 0 : bitCount(bits.fourByteLeads));
}

// The bytes of a block above `byte`, among those from 0x80 up.
ZELTO_UTF_INLINE std::uint32_t bitsAbove(__m128i low, __m128i high, std::uint32_t nonAscii, int byte) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(byte));
    return bitsOf(_mm_cmpgt_epi8(low, limit), _mm_cmpgt_epi8(high, limit)) & nonAscii;
}

ZELTO_UTF_INLINE std::uint32_t bitsEqual(__m128i low, __m128i high, int byte) {
    const __m128i value = _mm_set1_epi8(static_cast<char>(byte));
    return bitsOf(_mm_cmpeq_epi8(low, value), _mm_cmpeq_epi8(high, value));
}

// False when the block breaks the rule, given what the block before left.
ZELTO_UTF_INLINE bool checkBlock(__m128i low, __m128i high, PendingBytes& pending, BlockBits& bits) {
    const std::uint32_t nonAscii = bitsOf(low, high);
    if ((nonAscii | pending.continuations) == 0) {
        bits = {0, 0};
        return true;
    }
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const std::uint32_t continuations = bitsOf(_mm_cmplt_epi8(low, c0), _mm_cmplt_epi8(high, c0));
    const std::uint32_t leads = nonAscii & ~continuations;
    // C0 and C1 begin only overlong forms.
    if ((leads & ~bitsAbove(low, high, nonAscii, 0xC1)) != 0) return false;
    const std::uint32_t fromE0 = bitsAbove(low, high, nonAscii, 0xDF);
    std::uint64_t asked = (std::uint64_t{leads} << 1) | pending.continuations;
    // The rules of three- and four-byte characters cost only where they
    // occur: Chinese text has no four-byte ones, and rarely an E0.
    std::uint32_t fromF0 = 0;
    std::uint64_t needA0 = pending.fromA0, need90 = pending.from90, needBelow90 = pending.below90;
    if (fromE0 != 0) {
        asked |= std::uint64_t{fromE0} << 2;
        needA0 |= std::uint64_t{bitsEqual(low, high, 0xE0)} << 1;
        fromF0 = bitsAbove(low, high, nonAscii, 0xEF);
        if (fromF0 != 0) {
            if (bitsAbove(low, high, nonAscii, 0xF4) != 0) return false;  // F5..FF begin nothing
            asked |= std::uint64_t{fromF0} << 3;
            need90 |= std::uint64_t{bitsEqual(low, high, 0xF0)} << 1;
            needBelow90 |= std::uint64_t{bitsEqual(low, high, 0xF4)} << 1;
        }
    }
    if (needA0 != 0 && (needA0 & ~std::uint64_t{bitsAbove(low, high, nonAscii, 0x9F)} & 0xFFFFFFFF) != 0) return false;
    if ((need90 | needBelow90) != 0) {
        const std::uint64_t from90 = bitsAbove(low, high, nonAscii, 0x8F);
        if ((((need90 & ~from90) | (needBelow90 & from90)) & 0xFFFFFFFF) != 0) return false;
    }
    pending.fromA0 = static_cast<std::uint32_t>(needA0 >> 32);
    pending.from90 = static_cast<std::uint32_t>(need90 >> 32);
    pending.below90 = static_cast<std::uint32_t>(needBelow90 >> 32);
    if (static_cast<std::uint32_t>(asked) != continuations) return false;
    pending.continuations = static_cast<std::uint32_t>(asked >> 32);
    bits = {continuations, fromF0};
    return true;
}

template <bool CountUnits>
bool scanUtf8(std::string_view text, std::size_t& units) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    PendingBytes pending;
    BlockBits bits{};
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16));
        if (!checkBlock(low, high, pending, bits)) return false;
        if (CountUnits) units += unitsOf(32, bits);
    }
    // The rest, padded with NUL bytes: a sequence still open at the end
    // meets them where it asks for continuation bytes, and fails.
    alignas(16) unsigned char last[32] = {};
    std::memcpy(last, bytes + at, size - at);
    if (!checkBlock(_mm_load_si128(reinterpret_cast<const __m128i*>(last)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(last + 16)), pending, bits))
        return false;
    if (CountUnits) units += unitsOf(size - at, bits);
    return true;
}

#endif

// --- the conversion to UTF-16 ---------------------------------------------

// One step of the conversion at `at`: its units written at `units + count`.
// Returns the position after it.
std::size_t convertStep(std::string_view text, std::size_t at, char16_t* units, std::size_t& count, bool& nul) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) {
        nul |= b0 == 0;
        units[count++] = b0;
        return at + 1;
    }
    char16_t surrogate = 0;
    if (surrogateAt(text, at, surrogate)) {
        units[count++] = surrogate;
        return at + 3;
    }
    const Utf8Step step = decodeUtf8(text, at);
    if (step.codePoint >= 0x10000) {
        const char32_t v = step.codePoint - 0x10000;
        units[count++] = static_cast<char16_t>(0xD800 + (v >> 10));
        units[count++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
        units[count++] = static_cast<char16_t>(step.codePoint);
    }
    return at + step.length;
}

// Without SSSE3: ASCII sixteen or eight bytes at a time, the rest step by step.
std::size_t convertAsciiBlocks(std::string_view text, char16_t* units, bool& nul) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
#ifdef ZELTO_UTF_SSE2
        if (at + 16 <= text.size()) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            if (_mm_movemask_epi8(bytes) == 0) {
                const __m128i zero = _mm_setzero_si128();
                nul |= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)) != 0;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count + 8), _mm_unpackhi_epi8(bytes, zero));
                count += 16;
                at += 16;
                continue;
            }
        }
#endif
        if (at + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                // A zero byte in the word: the classic test, exact when no byte has its high bit.
                nul |= ((word - 0x0101010101010101u) & ~word & 0x8080808080808080u) != 0;
                for (std::size_t k = 0; k < 8; ++k) units[count + k] = static_cast<unsigned char>(text[at + k]);
                count += 8;
                at += 8;
                continue;
            }
        }
        at = convertStep(text, at, units, count, nul);
    }
    return count;
}

#ifdef ZELTO_UTF_SSSE3

// For each mask of eight units to keep, the byte shuffle that packs them to
// the front, and their number.
struct PackTable {
    alignas(16) unsigned char shuffles[256][16];
    unsigned char counts[256];
};

constexpr PackTable makePackTable() {
    PackTable table{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((keep & (1u << lane)) == 0) continue;
            table.shuffles[keep][2 * count] = static_cast<unsigned char>(2 * lane);
            table.shuffles[keep][2 * count + 1] = static_cast<unsigned char>(2 * lane + 1);
            ++count;
        }
        for (unsigned k = 2 * count; k < 16; ++k) table.shuffles[keep][k] = 0x80;  // a zero unit
        table.counts[keep] = static_cast<unsigned char>(count);
    }
    return table;
}

constexpr PackTable kPackTable = makePackTable();

bool hasSsse3() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 1);
    return (info[2] & (1 << 9)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
#endif
}

// The units of eight bytes whose lead bytes start whole characters of one,
// two or three bytes: each lead's unit, from it and the one or two bytes
// after it (`next`, `afterNext`); the lanes of continuation bytes are dropped
// later. Blocks without characters of two (or of three) bytes, such as
// Cyrillic and Chinese text with ASCII, leave out the other's arithmetic.
template <bool Two, bool Three>
ZELTO_TARGET_SSSE3 ZELTO_UTF_INLINE __m128i unitsOfLanes(__m128i lead, __m128i next, __m128i afterNext) {
    const __m128i low6 = _mm_set1_epi16(0x3F);
    __m128i units = lead;
    if (Two) {
        const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lead, _mm_set1_epi16(0x1F)), 6),
                                         _mm_and_si128(next, low6));
        const __m128i isTwo = _mm_cmpgt_epi16(lead, _mm_set1_epi16(0xBF));
        units = _mm_or_si128(_mm_and_si128(isTwo, two), _mm_andnot_si128(isTwo, units));
    }
    if (Three) {
        const __m128i three = _mm_or_si128(
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lead, _mm_set1_epi16(0x0F)), 12),
                         _mm_slli_epi16(_mm_and_si128(next, low6), 6)),
            _mm_and_si128(afterNext, low6));
        const __m128i isThree = _mm_cmpgt_epi16(lead, _mm_set1_epi16(0xDF));
        units = _mm_or_si128(_mm_and_si128(isThree, three), _mm_andnot_si128(isThree, units));
    }
    return units;
}

// Both halves of a block, packed to the front without the continuation
// bytes' lanes and stored at `units + count`; `keep` has a bit per lane.
template <bool Two, bool Three>
ZELTO_TARGET_SSSE3 ZELTO_UTF_INLINE void storeUnits(__m128i bytes, std::uint32_t keep, char16_t* units,
                                                    std::size_t& count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i next = _mm_srli_si128(bytes, 1);
    const __m128i afterNext = _mm_srli_si128(bytes, 2);
    const __m128i first = unitsOfLanes<Two, Three>(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next, zero),
                                                   _mm_unpacklo_epi8(afterNext, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count),
                     _mm_shuffle_epi8(first, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                 kPackTable.shuffles[keep & 0xFF]))));
    count += kPackTable.counts[keep & 0xFF];
    const __m128i second = unitsOfLanes<Two, Three>(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next, zero),
                                                    _mm_unpackhi_epi8(afterNext, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count),
                     _mm_shuffle_epi8(second, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                  kPackTable.shuffles[keep >> 8]))));
    count += kPackTable.counts[keep >> 8];
}

// How many bytes from the start of a block of sixteen the vector step
// converts: whole valid characters of one to three bytes, up to a character
// that runs on past the block. 0 when the block holds anything else (a
// four-byte character, an invalid byte), for the step rule.
ZELTO_UTF_INLINE std::uint32_t bitsAbove(__m128i bytes, std::uint32_t nonAscii, int byte) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(byte))))) &
           nonAscii;
}

struct Window {
    std::uint32_t continuations;
    std::uint32_t twoByteLeads;
    std::uint32_t threeByteLeads;
};

ZELTO_TARGET_SSSE3 ZELTO_UTF_INLINE std::uint32_t vectorWindow(__m128i bytes, std::uint32_t nonAscii, Window& kinds) {
    const auto continuations = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC0)))));
    const std::uint32_t leads = nonAscii & ~continuations;
    if ((leads & ~bitsAbove(bytes, nonAscii, 0xC1)) != 0 || bitsAbove(bytes, nonAscii, 0xEF) != 0) return 0;
    const std::uint32_t threeByteLeads = bitsAbove(bytes, nonAscii, 0xDF);
    const std::uint32_t open = (leads & 0x8000) | (threeByteLeads & 0xC000);
    const std::uint32_t window = open != 0 ? static_cast<std::uint32_t>(std::countr_zero(open)) : 16;
    const std::uint32_t inWindow = (1u << window) - 1;
    // Every character that starts in the window ends in it, and takes
    // exactly its continuation bytes.
    const std::uint32_t asked = ((leads & inWindow) << 1) | ((threeByteLeads & inWindow) << 2);
    if (asked != (continuations & inWindow)) return 0;
    if ((threeByteLeads & inWindow) != 0) {
        const std::uint32_t afterE0 =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xE0)))))
            << 1;
        if ((afterE0 & ~bitsAbove(bytes, nonAscii, 0x9F) & inWindow) != 0) return 0;
    }
    kinds = {continuations, leads & ~threeByteLeads & inWindow, threeByteLeads & inWindow};
    return window;
}

// Sixteen bytes a step: ASCII widened, characters of two and three bytes
// (Cyrillic, Greek, CJK...) decoded in vector lanes and packed with a byte
// shuffle, the NUL test beside; anything else step by step.
ZELTO_TARGET_SSSE3 std::size_t convertSsse3(std::string_view text, char16_t* units, bool& nul) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    const __m128i zero = _mm_setzero_si128();
    __m128i nulBytes = zero;
    std::size_t count = 0;
    std::size_t at = 0;
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const auto nonAscii = static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
        if (nonAscii == 0) {
            nulBytes = _mm_or_si128(nulBytes, _mm_cmpeq_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(units + count + 8), _mm_unpackhi_epi8(bytes, zero));
            count += 16;
            at += 16;
            continue;
        }
        Window kinds{};
        const std::uint32_t window = vectorWindow(bytes, nonAscii, kinds);
        if (window == 0) {
            for (const std::size_t end = at + 16; at < end;) at = convertStep(text, at, units, count, nul);
            continue;
        }
        const std::uint32_t inWindow = (1u << window) - 1;
        // A NUL beyond the window is looked at again with the next block.
        if ((static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & inWindow) != 0) nul = true;
        const std::uint32_t keep = ~kinds.continuations & inWindow;
        if (kinds.threeByteLeads == 0)
            storeUnits<true, false>(bytes, keep, units, count);
        else if (kinds.twoByteLeads == 0)
            storeUnits<false, true>(bytes, keep, units, count);
        else
            storeUnits<true, true>(bytes, keep, units, count);
        at += window;
    }
    nul |= _mm_movemask_epi8(nulBytes) != 0;
    while (at < size) at = convertStep(text, at, units, count, nul);
    return count;
}

#endif  // ZELTO_UTF_SSSE3

// Every byte gives at most one unit (four bytes give two), so the units fit
// in text.size(); the vector stores of eight units stay inside that too, as
// a block of sixteen bytes is converted only when it lies whole in the text.
void convertInto(std::string_view text, std::u16string& out, bool& nul) {
    out.resize_and_overwrite(text.size(), [&](char16_t* units, std::size_t) {
#ifdef ZELTO_UTF_SSSE3
        static const bool ssse3 = hasSsse3();
        if (ssse3) return convertSsse3(text, units, nul);
#endif
        return convertAsciiBlocks(text, units, nul);
    });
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

bool isValidUtf8(std::string_view text) {
    std::size_t units = 0;
    return scanUtf8<false>(text, units);
}

std::optional<std::size_t> utf16LengthIfValid(std::string_view text) {
    std::size_t units = 0;
    if (!scanUtf8<true>(text, units)) return std::nullopt;
    return units;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    bool nul = false;
    convertInto(text, out, nul);
    return out;
}

Result<std::u16string> toWindowsText(std::string_view text) {
    std::u16string out;
    if (auto converted = toWindowsTextInto(text, out); !converted) return Failure{converted.error()};
    return out;
}

Status toWindowsTextInto(std::string_view text, std::u16string& units) {
    bool nul = false;
    convertInto(text, units, nul);
    if (nul) return Failure{Error("invalid argument")};
    return {};
}

std::string fromUtf16(std::u16string_view text) { return fromUtf16Impl<false>(text); }

std::string fromUtf16Replacing(std::u16string_view text) { return fromUtf16Impl<true>(text); }

}  // namespace zelto::win
