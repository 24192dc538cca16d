// The host logger's call path: level test, time, line, one locked write.
// Nothing here may report a failure to the caller or write anywhere else.
#include "internal/runtime/logging/textlog/text_logger.h"

#include <string>
#include <utility>

#include "internal/runtime/logging/textlog/record.h"

namespace zelto::textlog {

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
        const std::string line = formatRecord(now, offsetMinutes, level, message, attrs);
        std::lock_guard lock(writeMutex_);
        // A failed write is not reported, retried or written elsewhere.
        (void)sink_.Write(line);
    } catch (...) {
    }
}

TextLogger newTextLogger(OutputSink& sink, Level minimum) { return TextLogger(sink, minimum); }

}  // namespace zelto::textlog
