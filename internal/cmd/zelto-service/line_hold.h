// The hold of a line that a read of the child's output cut: what follows the
// read's last line feed waits, up to a set time, for the rest of its line, so
// that an entry holds whole lines. A thread of its own ends a wait that no
// read ends; the drain never waits for the time. Portable: no Windows here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/platform/io/output_sink.h"

namespace zelto::host {

// The position of the last line feed in `bytes`, or npos: eight bytes a step.
std::size_t lastLineFeed(std::string_view bytes);

class lineHold final : public OutputSink {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The hold's time, and its one wait: tests move the time by hand.
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual TimePoint now() = 0;
        // As `changed.wait(lock)`, or `wait_until(lock, *deadline)`; may return early.
        virtual void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                          std::optional<TimePoint> deadline) = 0;
    };
    static Clock& steadyClock();

    // `out` and `clock` are not owned and must outlive the hold; `wait` is
    // more than zero. The thread starts with the first hold.
    lineHold(writer& out, std::chrono::milliseconds wait, Clock& clock = steadyClock())
        : out_(out), wait_(wait), clock_(clock) {}
    lineHold(const lineHold&) = delete;
    lineHold& operator=(const lineHold&) = delete;
    // Ends the thread; writes nothing (the drain flushes at the end of the stream).
    ~lineHold();

    // The bytes up to the last line feed go out at once, in one write with
    // what was held before them; the rest is held until its line ends, until
    // `wait` after the hold began, or until flush. A held part that outgrows
    // one entry sends its full entries on and keeps the last. When the
    // system refuses the thread, nothing is held. Returns the run's length,
    // or count 0 and the failure of this write or of one made on the hold's
    // own time: after a failure every call fails with it.
    WriteResult Write(std::string_view bytes) override;
    Status flush() override;

private:
    void run();
    void holdLocked(std::string_view bytes);
    void passLocked(std::string_view bytes);
    void flushLocked();
    bool threadRunsLocked();

    writer& out_;
    const std::chrono::milliseconds wait_;
    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string held_;  // never a line feed
    TimePoint deadline_{};
    std::optional<Error> failure_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace zelto::host
