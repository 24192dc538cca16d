// Routing and splitting of written runs into event log entries. Portable: the
// event log is reached only through EventLog, so the same code runs against
// the fake, the real sink and the benchmark's null sink.
#include "internal/cmd/zelto-service/writer_windows.h"

#include <cstring>
#include <string>

#include "internal/platform/windows/utf.h"

// The drain hands over up to 32 KiB per write, so the scans below run 16
// bytes at a time where SSE2 exists (every x86-64 compiler offers it) and a
// byte at a time elsewhere, with the same results.
#if defined(__SSE2__) || defined(_M_X64)
#define ZELTO_WRITER_SSE2 1
#include <emmintrin.h>
#endif

namespace zelto::host {
namespace {

constexpr std::string_view kWarnMarker = "warn";
constexpr std::string_view kErrorMarker = "error";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct Markers {
    bool warn = false;
    bool error = false;
};

void checkMarkers(std::string_view window, Markers& found) {
    if (!found.warn) found.warn = window.find(kWarnMarker) != std::string_view::npos;
    if (!found.error) found.error = window.find(kErrorMarker) != std::string_view::npos;
}

// Which markers the text holds. Vectors pick out the 64-byte blocks that hold
// "wa" or "rr" (the rare pair of each marker); only those are searched.
Markers markersIn(std::string_view text) {
    Markers found;
    std::size_t at = 0;
#ifdef ZELTO_WRITER_SSE2
    const __m128i w = _mm_set1_epi8('w'), a = _mm_set1_epi8('a'), r = _mm_set1_epi8('r');
    const char* p = text.data();
    // Each block reads one byte past itself for the second byte of a pair.
    for (; at + 65 <= text.size(); at += 64) {
        __m128i pairs = _mm_setzero_si128();
        for (std::size_t k = 0; k < 64; k += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + k));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + k + 1));
            const __m128i wa = _mm_and_si128(_mm_cmpeq_epi8(first, w), _mm_cmpeq_epi8(second, a));
            const __m128i rr = _mm_and_si128(_mm_cmpeq_epi8(first, r), _mm_cmpeq_epi8(second, r));
            pairs = _mm_or_si128(pairs, _mm_or_si128(wa, rr));
        }
        if (_mm_movemask_epi8(pairs) == 0) continue;
        // "error" has its pair one byte in; a marker may run into the next block.
        const std::size_t from = at == 0 ? 0 : at - 1;
        checkMarkers(text.substr(from, at + 64 + kErrorMarker.size() - from), found);
        if (found.warn) return found;
    }
    at = at == 0 ? 0 : at - 1;
#endif
    checkMarkers(text.substr(at), found);
    return found;
}

// The length of the ASCII prefix, looking no further than `limit` bytes.
std::size_t asciiPrefix(std::string_view text, std::size_t limit) {
    const std::size_t end = text.size() < limit ? text.size() : limit;
    std::size_t i = 0;
#ifdef ZELTO_WRITER_SSE2
    for (; i + 16 <= end; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
    }
#endif
    while (i < end && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// One character of the UTF-16 conversion: its bytes in the run and its units,
// with the unit at each end for the surrogate-pair rule.
struct Character {
    std::size_t bytes;
    std::size_t units;
    char16_t firstUnit;
    char16_t lastUnit;
};

// Mirrors win::toUtf16: a lone surrogate's three-byte form is one unit, a
// valid four-byte form two, anything else that decodes one unit.
Character characterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, 1, lead, lead};
    if (lead == 0xED && at + 2 < text.size()) {
        const auto second = static_cast<unsigned char>(text[at + 1]);
        const auto third = static_cast<unsigned char>(text[at + 2]);
        if (second >= 0xA0 && second <= 0xBF && (third & 0xC0) == 0x80) {
            const auto unit = static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
            return {3, 1, unit, unit};
        }
    }
    const win::Utf8Step step = win::decodeUtf8(text, at);
    if (step.codePoint >= 0x10000) return {step.length, 2, 0xD800, 0xDC00};
    const auto unit = static_cast<char16_t>(step.codePoint);
    return {step.length, 1, unit, unit};
}

// The byte length of the next entry: the whole text when its UTF-16 form has
// at most `limit` units, else the longest prefix that fits, shortened to end
// after its last line feed when it holds one. A cut never separates the bytes
// of one character, nor two lone surrogates that Windows would read as a pair.
std::size_t nextEntryLength(std::string_view text, std::size_t limit) {
    // Every byte gives at most one unit, so a text of few bytes always fits.
    if (text.size() <= limit) return text.size();
    std::size_t at = 0;
    std::size_t units = 0;
    char16_t lastUnit = 0;
    bool pairAtCut = false;
    while (at < text.size()) {
        // ASCII is one unit per byte: skip it in bulk.
        const std::size_t ascii = asciiPrefix(text.substr(at), limit - units);
        if (ascii > 0) {
            at += ascii;
            units += ascii;
            lastUnit = static_cast<char16_t>(text[at - 1]);
            continue;
        }
        const Character c = characterAt(text, at);
        if (units + c.units > limit) {
            pairAtCut = isHighSurrogate(lastUnit) && isLowSurrogate(c.firstUnit);
            break;
        }
        at += c.bytes;
        units += c.units;
        lastUnit = c.lastUnit;
    }
    if (at == text.size()) return at;
    const std::size_t lineFeed = text.substr(0, at).rfind('\n');
    if (lineFeed != std::string_view::npos) return lineFeed + 1;
    // A lone high surrogate at the cut goes with its partner; it is three bytes.
    if (pairAtCut && at > 3) return at - 3;
    return at;
}

std::string withoutNul(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + 16);
    for (char c : bytes) {
        if (c == '\0')
            text += kReplacementUtf8;
        else
            text += c;
    }
    return text;
}

zelto::Status writeEntry(const eventlog::EventLog& log, std::string_view text) {
    const Markers found = markersIn(text);
    if (found.warn) return log.Warning(kEventId, text);
    if (found.error) return log.Error(kEventId, text);
    return log.Info(kEventId, text);
}

}  // namespace

WriteResult writer::Write(std::string_view bytes) {
    std::string replaced;
    std::string_view text = bytes;
    // The sink refuses a NUL, which would stop the drain of a child's output
    // for good; the replacement character keeps the byte visible instead.
    if (!bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
        replaced = withoutNul(bytes);
        text = replaced;
    }
    do {
        const std::size_t length = nextEntryLength(text, kMaxEntryUnits);
        if (auto written = writeEntry(*el, text.substr(0, length)); !written) return {0, written.error()};
        text.remove_prefix(length);
    } while (!text.empty());
    return {bytes.size(), std::nullopt};
}

zelto::Result<writer> newWriter() {
    auto log = eventlog::openEventLogWindows(kSourceName);
    if (!log) return log.error();
    return writer(std::move(*log));
}

}  // namespace zelto::host
