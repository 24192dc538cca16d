// The host logger's call path: level test, time, line, one locked write.
// Nothing here may report a failure to the caller or write anywhere else.
#include "internal/runtime/logging/textlog/text_logger.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "internal/runtime/logging/textlog/record.h"

namespace zelto::textlog {
namespace {
// Room for a record whose texts take up to about 450 bytes: the bound
// reckons four bytes for every byte of text.
constexpr std::size_t kStackLineSize = 2048;
}  // namespace

TextLogger::TextLogger(OutputSink& sink, Level minimum)
    : TextLogger(sink, minimum, [] { return std::chrono::system_clock::now(); }, processZone()) {}

TextLogger::TextLogger(OutputSink& sink, Level minimum, Clock clock, LocalZone& zone)
    : sink_(sink), minimum_(minimum), clock_(std::move(clock)), zone_(zone) {}

void TextLogger::log(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
    if (static_cast<int>(level) < static_cast<int>(minimum_)) return;
    // Logging is the last resort for reporting: even running out of memory
    // while building the line, or a sink that throws, costs only this record.
    try {
        // The time marks the call, not the moment the lock is won.
        const auto now = clock_();
        const int offsetMinutes = zone_.rules().offsetMinutesAt(now);
        // A typical record fits in a buffer on the stack and costs no heap
        // allocation; a longer one takes exactly one.
        char stackLine[kStackLineSize];
        std::unique_ptr<char[]> heapLine;
        char* line = stackLine;
        if (const std::size_t bound = recordSizeBound(message, attrs); bound > sizeof stackLine) {
            heapLine = std::make_unique_for_overwrite<char[]>(bound);
            line = heapLine.get();
        }
        const char* end = writeRecord(line, now, offsetMinutes, level, message, attrs);
        std::lock_guard lock(writeMutex_);
        // A failed write is not reported, retried or written elsewhere.
        (void)sink_.Write(std::string_view(line, static_cast<std::size_t>(end - line)));
    } catch (...) {
    }
}

TextLogger newTextLogger(OutputSink& sink, Level minimum) { return TextLogger(sink, minimum); }

}  // namespace zelto::textlog
