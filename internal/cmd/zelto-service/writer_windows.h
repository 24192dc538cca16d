// The severity-routing writer: the host's output sink, which turns each write
// into event log entries whose type follows the words "warn" and "error" in
// the text. It holds no buffer, lock or counter, and never touches Windows
// except through the EventLog it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/platform/io/output_sink.h"
#include "internal/platform/windows/result.h"
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

namespace zelto::host {

// The event log service refuses an insertion string of more than about
// 31,700 UTF-16 units (31,701 and 31,718 were measured on Windows 10 and 11);
// longer runs are split into entries of at most this many units.
inline constexpr std::size_t kMaxEntryUnits = 31000;

inline constexpr std::uint32_t kEventId = 1;
inline constexpr std::string_view kSourceName = "Zelto";

class writer final : public OutputSink {
public:
    // Takes ownership of the event log for the life of the writer; the
    // writer never closes it.
    explicit writer(std::unique_ptr<eventlog::EventLog> log) : el(std::move(log)) {}

    // One entry per run, typed Warning when the text holds "warn", else Error
    // when it holds "error", else Info (exact, case-sensitive). A NUL byte
    // becomes U+FFFD. A run longer than kMaxEntryUnits in UTF-16 becomes
    // consecutive entries, cut after the last line feed that fits, else at
    // the limit, never inside a character, and moved back to the start of a
    // marker that the limit would cut in two; each entry is typed by its own
    // text. Returns the run's length when every entry was written, else
    // count 0 and the first failure (entries before it stay written).
    // Safe to call from several threads at once.
    WriteResult Write(std::string_view bytes) override;
    WriteResult WriteValidUtf8(std::string_view bytes, std::size_t utf16Units) override;

    // The entries of the run that its last entry does not hold: those Write
    // would cut off at kMaxEntryUnits, typed and cut as there. Returns how
    // many bytes of the run they took (0 for a run that fits one entry), or
    // count 0 and the first failure.
    WriteResult WriteFullEntries(std::string_view bytes);

private:
    // `utf16Units`, when known, is the count of the whole run.
    WriteResult writeEntries(std::string_view bytes, bool keepLast, std::optional<std::size_t> utf16Units) const;

    std::unique_ptr<eventlog::EventLog> el;
};

// Opens the event source "Zelto", registering it when needed. On failure the
// error of openEventLogWindows comes back unchanged.
zelto::Result<writer> newWriter();

}  // namespace zelto::host
