// The severity-routing writer: any run of bytes, up to several times the
// longest entry, is taken whole; its entries put back together give the run
// with each NUL byte as U+FFFD; no entry is longer than the event log takes,
// none is cut inside a character or before a line feed that would have fitted;
// and each entry's type follows its own words. Every block finder this
// processor runs gives the portable one's answers on the run.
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
        // Cut at the limit: no line feed to cut after, and the next character
        // would not have fitted.
        if (text.find('\n') != std::string::npos) std::abort();
        const std::string& next = entries[i + 1].text;
        const auto step = zelto::win::decodeUtf8(next, 0);
        if (units(text + next.substr(0, step.length)) <= zelto::host::kMaxEntryUnits) std::abort();
    }
    if (joined != expected) std::abort();
    return 0;
}
