// TextLogger, the host logger: one line of text per record that passes the
// level test, handed to the output sink in one write. It keeps nothing from
// one call to the next; its one lock covers the write alone.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "internal/platform/io/output_sink.h"
#include "internal/runtime/logging/textlog/local_zone.h"
#include "internal/runtime/logging/textlog/logger.h"

namespace zelto::textlog {

class TextLogger final : public Logger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The host's logger: the system clock and the process's time zone. The
    // sink is not owned and must outlive the logger.
    TextLogger(OutputSink& sink, Level minimum);
    // A logger that reads its time from `clock` and its zone from `zone`,
    // which must outlive it.
    TextLogger(OutputSink& sink, Level minimum, Clock clock, LocalZone& zone);
    TextLogger(const TextLogger&) = delete;
    TextLogger& operator=(const TextLogger&) = delete;

    // Records below the minimum cost one comparison. A failed write loses
    // its record and nothing else: no report, no retry.
    void log(Level level, std::string_view message, std::initializer_list<Attr> attrs = {}) override;

private:
    OutputSink& sink_;
    const Level minimum_;
    const Clock clock_;
    LocalZone& zone_;
    std::mutex writeMutex_;
};

// Construction cannot fail. The result is built in place, since a logger
// that holds a mutex cannot be moved.
TextLogger newTextLogger(OutputSink& sink, Level minimum);

}  // namespace zelto::textlog
