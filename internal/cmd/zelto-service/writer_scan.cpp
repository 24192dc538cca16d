// Block finders for the writer: a portable one that defines the answer and,
// on x86-64, SSE2 (every such processor has it) and AVX2 (chosen only when
// the processor has it and the system saves its registers). No state beyond
// the one-time choice.
#include "internal/cmd/zelto-service/writer_scan.h"

#include <array>

#if defined(__x86_64__) || defined(_M_X64)
#define ZELTO_SCAN_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ZELTO_TARGET_AVX2
#else
#define ZELTO_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace zelto::host::scan {
namespace {

bool needsLook(unsigned char byte, unsigned char next, bool nonAscii) {
    return byte == 0 || (nonAscii && byte >= 0x80) || (byte == 'w' && next == 'a') || (byte == 'r' && next == 'r');
}

std::size_t nextPortable(std::string_view text, std::size_t from, bool nonAscii) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (; from + kBlockBytes < text.size(); from += kBlockBytes)
        for (std::size_t at = from; at < from + kBlockBytes; ++at)
            if (needsLook(bytes[at], bytes[at + 1], nonAscii)) return from;
    return from;
}

#ifdef ZELTO_SCAN_X86

// Both vector finders test, per byte, the pairs against the byte after it
// (an unaligned load one byte on) and fold everything into the sign bits of
// one vector per block. Byte minus 1, saturated, is negative exactly for NUL
// and for the bytes from 0x80 up, so a non-ASCII search costs one operation,
// no more than the NUL search it includes.
template <bool NonAscii>
std::size_t nextSse2(const char* data, std::size_t size, std::size_t from) {
    const __m128i w = _mm_set1_epi8('w'), a = _mm_set1_epi8('a'), r = _mm_set1_epi8('r');
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (; from + kBlockBytes < size; from += kBlockBytes) {
        __m128i look = zero;
        for (std::size_t k = 0; k < kBlockBytes; k += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + k));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + k + 1));
            const __m128i wa = _mm_and_si128(_mm_cmpeq_epi8(first, w), _mm_cmpeq_epi8(second, a));
            const __m128i rr = _mm_and_si128(_mm_cmpeq_epi8(first, r), _mm_cmpeq_epi8(second, r));
            const __m128i special = NonAscii ? _mm_subs_epi8(first, one) : _mm_cmpeq_epi8(first, zero);
            look = _mm_or_si128(look, _mm_or_si128(_mm_or_si128(wa, rr), special));
        }
        if (_mm_movemask_epi8(look) != 0) return from;
    }
    return from;
}

std::size_t nextSse2(std::string_view text, std::size_t from, bool nonAscii) {
    return nonAscii ? nextSse2<true>(text.data(), text.size(), from) : nextSse2<false>(text.data(), text.size(), from);
}

// mingw's GCC cannot align the stack for 32-byte values (GCC bug 54412), so
// this must keep every vector in registers: a test disassembles the host and
// fails on any aligned 32-byte access to the stack.
template <bool NonAscii>
ZELTO_TARGET_AVX2 std::size_t nextAvx2(const char* data, std::size_t size, std::size_t from) {
    const __m256i w = _mm256_set1_epi8('w'), a = _mm256_set1_epi8('a'), r = _mm256_set1_epi8('r');
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    for (; from + kBlockBytes < size; from += kBlockBytes) {
        __m256i look = zero;
        for (std::size_t k = 0; k < kBlockBytes; k += 32) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + k));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + k + 1));
            const __m256i wa = _mm256_and_si256(_mm256_cmpeq_epi8(first, w), _mm256_cmpeq_epi8(second, a));
            const __m256i rr = _mm256_and_si256(_mm256_cmpeq_epi8(first, r), _mm256_cmpeq_epi8(second, r));
            const __m256i special = NonAscii ? _mm256_subs_epi8(first, one) : _mm256_cmpeq_epi8(first, zero);
            look = _mm256_or_si256(look, _mm256_or_si256(_mm256_or_si256(wa, rr), special));
        }
        if (_mm256_movemask_epi8(look) != 0) break;
    }
    // Dirty upper halves make every later SSE instruction of the thread pay a
    // transition (the UTF-16 conversion right after, say); GCC inserts the
    // clearing itself only when it optimises for speed, not at -Os.
    _mm256_zeroupper();
    return from;
}

ZELTO_TARGET_AVX2 std::size_t nextAvx2(std::string_view text, std::size_t from, bool nonAscii) {
    return nonAscii ? nextAvx2<true>(text.data(), text.size(), from) : nextAvx2<false>(text.data(), text.size(), from);
}

// AVX2 needs the instructions and a system that saves the 256-bit registers
// on a thread switch (OSXSAVE, and XCR0 holding the SSE and AVX states).
bool hasAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool osSavesState = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0 && (_xgetbv(0) & 6) == 6;
    if (!osSavesState) return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    // GCC's and clang's check includes the XCR0 test.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
}

#endif  // ZELTO_SCAN_X86

struct Finders {
    std::array<BlockFinder, 3> all{};
    std::size_t count = 0;
};

Finders availableFinders() {
    Finders finders;
    finders.all[finders.count++] = {"portable", nextPortable};
#ifdef ZELTO_SCAN_X86
    finders.all[finders.count++] = {"sse2", nextSse2};
    if (hasAvx2()) finders.all[finders.count++] = {"avx2", nextAvx2};
#endif
    return finders;
}

}  // namespace

std::span<const BlockFinder> blockFinders() {
    static const Finders finders = availableFinders();
    return {finders.all.data(), finders.count};
}

const BlockFinder& fastestBlockFinder() { return blockFinders().back(); }

}  // namespace zelto::host::scan
