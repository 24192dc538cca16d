// The severity-routing writer: any run of bytes, up to several times the
// longest entry, is taken whole; its entries put back together give the run
// with each NUL byte as U+FFFD; no entry is longer than the event log takes,
// none is cut inside a character or before a line feed that would have fitted,
// nor inside a marker, nor before the limit except at the start of a marker
// that the limit would have cut; and each entry's type follows its own words.
// Every block finder this processor runs gives the portable one's answers on
// the run.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/zelto-service/writer_scan.h"
#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/platform/windows/utf.h"

namespace {

struct Entry {
    char type;  // 'e', 'i' or 'w'
    std::string text;
};

class RecordingEventLog final : public zelto::eventlog::EventLog {
public:
    explicit RecordingEventLog(std::vector<Entry>& entries) : entries_(entries) {}
    zelto::Status Close() override { return {}; }
    zelto::Status Error(std::uint32_t, std::string_view message) const override { return add('e', message); }
    zelto::Status Info(std::uint32_t, std::string_view message) const override { return add('i', message); }
    zelto::Status Warning(std::uint32_t, std::string_view message) const override { return add('w', message); }

private:
    zelto::Status add(char type, std::string_view message) const {
        entries_.push_back({type, std::string(message)});
        return {};
    }
    std::vector<Entry>& entries_;
};

std::size_t units(std::string_view text) { return zelto::win::toUtf16(text).size(); }

constexpr std::string_view kMarkers[] = {"warn", "error"};

// The three-byte form of a lone surrogate, high (0xA0-0xAF) or low.
bool loneSurrogateAt(std::string_view text, std::size_t at, bool high) {
    if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xED) return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return (high ? second >= 0xA0 && second <= 0xAF : second >= 0xB0 && second <= 0xBF) && (third & 0xC0) == 0x80;
}

// The bytes of the character at `at` as the event log sees it: a lone
// surrogate's form is one unit, and a lone high one followed by a lone low
// one is a pair that no cut may separate.
std::size_t characterBytes(std::string_view text, std::size_t at) {
    if (loneSurrogateAt(text, at, true)) return loneSurrogateAt(text, at + 3, false) ? 6 : 3;
    if (loneSurrogateAt(text, at, false)) return 3;
    return zelto::win::decodeUtf8(text, at).length;
}

// How many bytes of `next`, whole characters only, would still have fitted
// into the entry `text`.
std::size_t fittingBytes(const std::string& text, const std::string& next) {
    std::size_t fits = 0;
    while (fits < next.size()) {
        const std::size_t more = characterBytes(next, fits);
        if (units(text + next.substr(0, fits + more)) > zelto::host::kMaxEntryUnits) break;
        fits += more;
    }
    return fits;
}

std::string_view markerAtStart(std::string_view text) {
    for (const std::string_view marker : kMarkers)
        if (text.starts_with(marker)) return marker;
    return {};
}

// Whether a marker begins in `text` and ends in `next`.
bool markerAcross(std::string_view text, std::string_view next) {
    for (const std::string_view marker : kMarkers)
        for (std::size_t inText = 1; inText < marker.size(); ++inText)
            if (text.ends_with(marker.substr(0, inText)) && next.starts_with(marker.substr(inText))) return true;
    return false;
}

void checkBlockFinders(std::string_view run, std::size_t start) {
    namespace scan = zelto::host::scan;
    const scan::BlockFinder& portable = scan::blockFinders().front();
    for (const scan::BlockFinder& finder : scan::blockFinders()) {
        for (const bool nonAscii : {false, true}) {
            for (std::size_t from = start;; from += scan::kBlockBytes) {
                const std::size_t at = portable.next(run, from, nonAscii);
                if (finder.next(run, from, nonAscii) != at) std::abort();
                if (at + scan::kBlockBytes >= run.size()) break;
                from = at;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how often the rest is repeated, so that runs reach
    // past the entry limit a few times over.
    std::string run;
    const std::string_view piece(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t copies = 1 + (piece.empty() ? 0 : (data[0] * 400u) / piece.size());
    for (std::size_t i = 0; i < copies; ++i) run += piece;

    checkBlockFinders(run, data[0] % zelto::host::scan::kBlockBytes);

    std::vector<Entry> entries;
    zelto::host::writer sink(std::make_unique<RecordingEventLog>(entries));
    const zelto::WriteResult written = sink.Write(run);
    if (written.error || written.count != run.size()) std::abort();

    std::string expected;
    for (char c : run) expected += c == '\0' ? std::string("\xef\xbf\xbd") : std::string(1, c);
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& text = entries[i].text;
        joined += text;
        if (units(text) > zelto::host::kMaxEntryUnits) std::abort();
        const char type = text.find("warn") != std::string::npos    ? 'w'
                          : text.find("error") != std::string::npos ? 'e'
                                                                     : 'i';
        if (entries[i].type != type) std::abort();
        if (i + 1 == entries.size() || text.ends_with('\n')) continue;
        // Cut at the limit: no line feed to cut after. Either the next
        // character would not have fitted and no marker spans the cut, or the
        // next entry begins with a marker that the limit would have cut.
        if (text.find('\n') != std::string::npos) std::abort();
        const std::string& next = entries[i + 1].text;
        const std::size_t fits = fittingBytes(text, next);
        const std::string_view cutMarker = markerAtStart(next);
        if (fits == 0) {
            if (markerAcross(text, next)) std::abort();
        } else if (cutMarker.empty() || fits >= cutMarker.size()) {
            std::abort();
        }
    }
    if (joined != expected) std::abort();
    return 0;
}
