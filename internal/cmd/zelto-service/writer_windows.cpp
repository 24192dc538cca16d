// Routing and splitting of written runs into event log entries. Portable: the
// event log is reached only through EventLog, so the same code runs against
// the fake, the real sink and the benchmark's null sink.
#include "internal/cmd/zelto-service/writer_windows.h"

#include <string>

#include "internal/cmd/zelto-service/writer_scan.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

constexpr std::string_view kWarnMarker = "warn";
constexpr std::string_view kErrorMarker = "error";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::size_t kNone = std::string_view::npos;
// A three-byte character is one unit; four bytes make two.
constexpr std::size_t kMaxBytesPerUnit = 3;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What one pass over a text finds: enough to cut an entry and to type it.
// An entry [0, n) holds a marker exactly when the marker's first occurrence
// ends at or before n.
struct Survey {
    std::size_t asciiPrefix = kNone;  // bytes before the first non-ASCII byte
    std::size_t warnEnd = kNone;
    std::size_t errorEnd = kNone;
    std::size_t firstNul = kNone;  // when set, the rest is not surveyed
};

std::size_t endOf(std::string_view text, std::size_t from, std::string_view marker) {
    const std::size_t at = text.find(marker, from);
    return at == kNone ? kNone : at + marker.size();
}

// Exact search of both markers among starts [from, to), for those not found yet.
void findMarkers(std::string_view text, std::size_t from, std::size_t to, Survey& found) {
    if (from >= text.size()) return;
    const std::string_view window = text.substr(0, to + kErrorMarker.size() - 1);
    if (found.warnEnd == kNone) found.warnEnd = endOf(window, from, kWarnMarker);
    if (found.errorEnd == kNone) found.errorEnd = endOf(window, from, kErrorMarker);
}

std::size_t firstNonAscii(std::string_view text, std::size_t from) {
    while (from < text.size() && static_cast<unsigned char>(text[from]) < 0x80) ++from;
    return from;
}

// One pass over the text, which stops at the first NUL. The block finder
// skips the blocks that hold neither a NUL nor a marker's pair nor, while none
// has been seen, a non-ASCII byte; only the others are looked at byte by byte.
Survey survey(std::string_view text) {
    Survey found;
    const auto next = scan::fastestBlockFinder().next;
    std::size_t at = 0;
    for (;; at += scan::kBlockBytes) {
        at = next(text, at, found.asciiPrefix == kNone);
        if (at + scan::kBlockBytes >= text.size()) break;
        const std::string_view block = text.substr(at, scan::kBlockBytes);
        if (const std::size_t nul = block.find('\0'); nul != kNone) {
            found.firstNul = at + nul;
            return found;
        }
        if (found.asciiPrefix == kNone) {
            const std::size_t high = firstNonAscii(block, 0);
            if (high < block.size()) found.asciiPrefix = at + high;
        }
        // "error" has its pair one byte in, so its start may lie in the
        // block before.
        findMarkers(text, at == 0 ? 0 : at - 1, at + scan::kBlockBytes, found);
    }
    // The tail, shorter than a block and its next byte.
    if (const std::size_t nul = text.find('\0', at); nul != kNone) {
        found.firstNul = nul;
        return found;
    }
    findMarkers(text, at == 0 ? 0 : at - 1, text.size(), found);
    if (found.asciiPrefix == kNone) found.asciiPrefix = firstNonAscii(text, at);
    return found;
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

// The longest prefix whose UTF-16 form has at most `limit` units, given that
// its first `ascii` bytes are ASCII, and whether the character after it
// would complete a surrogate pair with the prefix's last unit.
struct Fit {
    std::size_t bytes;
    bool pairAtCut;
};
Fit longestFit(std::string_view text, std::size_t ascii, std::size_t limit) {
    if (ascii >= limit) return {limit, false};
    std::size_t at = ascii;
    std::size_t units = ascii;
    char16_t lastUnit = at > 0 ? static_cast<char16_t>(text[at - 1]) : u'\0';
    while (at < text.size()) {
        // ASCII is one unit per byte: taken in bulk, up to the limit.
        const std::size_t asciiEnd = firstNonAscii(text.substr(0, at + (limit - units)), at);
        if (asciiEnd > at) {
            units += asciiEnd - at;
            at = asciiEnd;
            lastUnit = static_cast<char16_t>(text[at - 1]);
            if (at == text.size()) break;
        }
        const Character c = characterAt(text, at);
        if (units + c.units > limit) return {at, isHighSurrogate(lastUnit) && isLowSurrogate(c.firstUnit)};
        at += c.bytes;
        units += c.units;
        lastUnit = c.lastUnit;
    }
    return {at, false};
}

// A cut inside "warn" or "error" would leave the marker to neither entry:
// such a cut moves back to the marker's start, which is never the text's own
// start (an entry is far longer than a marker), so the entry is not empty. A
// line feed cut never needs it, and markers are ASCII, so the new cut falls
// between characters.
std::size_t beforeStraddlingMarker(std::string_view text, std::size_t cut) {
    for (const std::string_view marker : {kWarnMarker, kErrorMarker}) {
        for (std::size_t inside = 1; inside < marker.size() && inside < cut; ++inside) {
            if (text.substr(cut - inside, marker.size()) == marker) return cut - inside;
        }
    }
    return cut;
}

// The next entry: its length and its markers. The whole text when its UTF-16
// form has at most `limit` units; else the longest prefix that fits, ending
// after its last line feed when it holds one, else before a marker that the
// limit would cut. A cut never separates the bytes of one character, nor two
// lone surrogates that Windows would read as a pair.
// No entry, only the survey's firstNul, when the bytes looked at hold a NUL.
struct Entry {
    std::size_t length;
    Survey markers;
};
Entry nextEntry(std::string_view text, std::size_t limit, std::optional<std::size_t> knownUnits) {
    // Every byte gives at most one unit, so a text of few bytes always fits.
    if (text.size() <= limit) return {text.size(), survey(text)};
    // No unit takes more than three bytes, so one survey of that many holds
    // every marker of the entry, wherever it is cut.
    const Survey found = survey(text.substr(0, kMaxBytesPerUnit * limit));
    if (found.firstNul != kNone) return {0, found};
    // Text of multi-byte characters is often longer in bytes than the limit
    // and shorter in units: 32 KiB of Cyrillic is about 17,000. Its exact
    // count comes from the vectorised check for valid UTF-8 (made already
    // by a caller that knows it), and only a text that does not fit, or is
    // not valid, is walked character by character.
    if (found.asciiPrefix < limit && text.size() <= kMaxBytesPerUnit * limit) {
        const auto units = knownUnits ? knownUnits : win::utf16LengthIfValid(text);
        if (units && *units <= limit) return {text.size(), found};
    }
    const Fit fit = longestFit(text, found.asciiPrefix, limit);
    std::size_t cut = fit.bytes;
    if (cut < text.size()) {
        const std::size_t lineFeed = text.substr(0, cut).rfind('\n');
        if (lineFeed != kNone)
            cut = lineFeed + 1;
        else if (fit.pairAtCut)
            cut -= 3;  // the lone high surrogate, three bytes, goes with its partner
        else
            cut = beforeStraddlingMarker(text, cut);
    }
    return {cut, found};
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

zelto::Status writeEntry(const eventlog::EventLog& log, std::string_view text, const Survey& markers) {
    if (markers.warnEnd <= text.size()) return log.Warning(kEventId, text);
    if (markers.errorEnd <= text.size()) return log.Error(kEventId, text);
    return log.Info(kEventId, text);
}

// The bytes of `original` whose NUL-replaced form is `replacedLength` long.
std::size_t originalLength(std::string_view original, std::size_t replacedLength) {
    std::size_t at = 0;
    for (std::size_t replaced = 0; replaced < replacedLength; ++at)
        replaced += original[at] == '\0' ? kReplacementUtf8.size() : 1;
    return at;
}

}  // namespace

WriteResult writer::Write(std::string_view bytes) {
    const WriteResult written = writeEntries(bytes, false, std::nullopt);
    return {written.error ? 0 : bytes.size(), written.error};
}

WriteResult writer::WriteValidUtf8(std::string_view bytes, std::size_t utf16Units) {
    const WriteResult written = writeEntries(bytes, false, utf16Units);
    return {written.error ? 0 : bytes.size(), written.error};
}

WriteResult writer::WriteFullEntries(std::string_view bytes) {
    return writeEntries(bytes, true, std::nullopt);
}

WriteResult writer::writeEntries(std::string_view bytes, bool keepLast, std::optional<std::size_t> utf16Units) const {
    std::string replaced;
    std::string_view text = bytes;
    // The part of `bytes` that `text` stands for, once NULs were replaced.
    std::string_view original;
    std::size_t taken = 0;
    do {
        // The known count is the whole run's: not of a rest, nor of a text
        // whose NULs were replaced.
        const bool wholeRun = text.data() == bytes.data() && text.size() == bytes.size();
        const Entry entry = nextEntry(text, kMaxEntryUnits, wholeRun ? utf16Units : std::nullopt);
        if (entry.markers.firstNul != kNone) {
            // The sink refuses a NUL, which would stop the drain of a child's
            // output for good; the replacement character keeps the byte
            // visible instead. The rest is surveyed again without them.
            original = bytes.substr(taken);
            replaced = withoutNul(original);
            text = replaced;
            continue;
        }
        if (keepLast && entry.length == text.size()) break;
        const std::string_view entryText = text.substr(0, entry.length);
        if (auto written = writeEntry(*el, entryText, entry.markers); !written) return {0, written.error()};
        text.remove_prefix(entry.length);
        if (original.data() == nullptr) {
            taken += entry.length;
        } else {
            const std::size_t length = originalLength(original, entry.length);
            taken += length;
            original.remove_prefix(length);
        }
    } while (!text.empty());
    return {taken, std::nullopt};
}

zelto::Result<writer> newWriter() {
    auto log = eventlog::openEventLogWindows(kSourceName);
    if (!log) return log.error();
    return writer(std::move(*log));
}

}  // namespace zelto::host
