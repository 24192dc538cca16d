// The host logger's call path: the level test, the time of the call, one
// whole line per write under one lock, and a failed write that costs only
// its own record.
#include "internal/runtime/logging/textlog/text_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/runtime/logging/textlog/record.h"

namespace zelto::textlog {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;

// Keeps every write; fails the writes it is told to; notices a write that
// starts while another is still inside.
class RecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        // exchange returns the previous value, so true here means another Write has entered and
        // not yet left.
        if (inside_.exchange(true)) overlapped_ = true;
        // Widens the window in which a second, unserialised write would land.
        std::this_thread::yield();
        WriteResult result{bytes.size(), std::nullopt};
        {
            // Taken only after the overlap test, so the mutex keeps the counter and the vector
            // intact without hiding two writes that meet.
            std::lock_guard lock(mutex_);
            ++attempts_;
            // Attempts count from 1 because the increment comes first; the default failAttempt_ of
            // 0 therefore never matches and no write fails.
            if (attempts_ == failAttempt_)
                result = WriteResult{0, Error("The event log file is full.", 1502)};
            else
                lines_.emplace_back(bytes);
        }
        inside_ = false;
        return result;
    }

    void failAttempt(int attempt) { failAttempt_ = attempt; }
    // The plain getters take no lock, so tests call them only when no thread is still writing.
    int attempts() const { return attempts_; }
    const std::vector<std::string>& lines() const { return lines_; }
    bool overlapped() const { return overlapped_; }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    int attempts_ = 0;
    int failAttempt_ = 0;
    std::atomic<bool> inside_{false};
    std::atomic<bool> overlapped_{false};
};

class TextLoggerTest : public win::fake::FakeWindowsTest {
protected:
    // A clock that counts its readings and steps by one millisecond.
    TextLogger::Clock steppingClock() {
        // The lambda captures the fixture, so every clock made here advances the same counter: the
        // first reading gives start_, the third start_ plus 2 ms.
        return [this] {
            ++clockReadings_;
            return start_ + chr::milliseconds{clockReadings_ - 1};
        };
    }

    RecordingSink sink_;
    LocalZone zone_;
    int clockReadings_ = 0;
    const chr::system_clock::time_point start_{chr::sys_days{2024y / 7 / 1} + 12h};
};

TEST_F(TextLoggerTest, LevelTestComesFirst) {
    struct Case {
        Level minimum;
        int level;
        bool written;
    };
    // Levels are plain ints so that values between the named ones can be tried, such as -1 just
    // under Info and 7 under Error.
    const Case cases[] = {
        {Level::Info, -4, false}, {Level::Info, -1, false}, {Level::Info, 0, true},   {Level::Info, 8, true},
        {Level::Debug, -5, false}, {Level::Debug, -4, true}, {Level::Error, 7, false}, {Level::Error, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum " << static_cast<int>(c.minimum) << ", level " << c.level);
        // A fresh sink and a zeroed reading count per case let both expectations below be a plain
        // 0 or 1.
        RecordingSink sink;
        LocalZone zone;
        clockReadings_ = 0;
        TextLogger logger(sink, c.minimum, steppingClock(), zone);
        logger.log(static_cast<Level>(c.level), "x", {intAttr("n", 1)});
        EXPECT_EQ(sink.attempts(), c.written ? 1 : 0);
        // Below the minimum not even the clock is read.
        EXPECT_EQ(clockReadings_, c.written ? 1 : 0);
    }
}

TEST_F(TextLoggerTest, OneWholeLinePerRecordInTheZoneReadAtFirstLog) {
    // Biases are minutes to add to local time to get UTC. Daylight time runs from the last Sunday
    // of March to the last Sunday of October, so a July instant has -60 + -60 = -120 minutes:
    // 12:00 UTC is written as 14:00 with +02:00.
    fake.timeZone.set({-60, {0, 10, 0, 5, 3, 0, 0, 0}, 0, {0, 3, 0, 5, 2, 0, 0, 0}, -60});
    TextLogger logger(sink_, Level::Debug, steppingClock(), zone_);
    // Constructing the logger must not read the zone; the first record does.
    EXPECT_EQ(fake.timeZone.calls(), 0);

    const Error err("failed to open registry: Access is denied.", 5);
    logger.log(Level::Info, "starting program", {textAttr("command", R"(C:\App\app.exe)")});
    logger.log(Level::Error, "service exited with error", {errorAttr("err", &err), intAttr("exit_code", -1)});

    ASSERT_EQ(sink_.lines().size(), 2u);
    // The message is quoted for its space, while the path stays bare because a backslash alone
    // does not force quoting.
    EXPECT_EQ(sink_.lines()[0],
              "time=2024-07-01T14:00:00.000+02:00 level=INFO msg=\"starting program\" command=C:\\App\\app.exe\n");
    EXPECT_EQ(sink_.lines()[1],
              "time=2024-07-01T14:00:00.001+02:00 level=ERROR msg=\"service exited with error\" "
              "err=\"failed to open registry: Access is denied.\" exit_code=-1\n");
    // Still one call after two records: the second reuses the zone already read.
    EXPECT_EQ(fake.timeZone.calls(), 1);
}

TEST_F(TextLoggerTest, FailedWriteLosesExactlyThatRecord) {
    sink_.failAttempt(2);
    TextLogger logger(sink_, Level::Debug, steppingClock(), zone_);
    for (std::int64_t n : {1, 2, 3}) logger.log(Level::Info, "record", {intAttr("n", n)});

    EXPECT_EQ(sink_.attempts(), 3) << "a failed write is not retried";
    ASSERT_EQ(sink_.lines().size(), 2u);
    // The stamps show that the lost record used up a clock reading: .000 and .002 arrive, and .001
    // went with the failed write.
    EXPECT_EQ(sink_.lines()[0], "time=2024-07-01T12:00:00.000Z level=INFO msg=record n=1\n");
    EXPECT_EQ(sink_.lines()[1], "time=2024-07-01T12:00:00.002Z level=INFO msg=record n=3\n");
}

TEST_F(TextLoggerTest, LongRecordsAreWrittenWholeAsShortOnes) {
    TextLogger logger(sink_, Level::Debug, steppingClock(), zone_);
    // The value grows three bytes at a time, so the real sizes are 12, 402 and 5001. Quoting turns
    // each group of three into five, as the backslash and the tab each take two characters.
    for (const std::size_t length : {std::size_t{10}, std::size_t{400}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        // Every third byte escaped, so the line is longer than the text.
        std::string value;
        while (value.size() < length) value += "a\\\t";
        const Attr attrs[] = {textAttr("value", value), intAttr("n", -1)};
        // Must be computed before the log call, which advances the counter; it equals what the
        // clock will return for that record.
        const auto instant = start_ + chr::milliseconds{clockReadings_};
        logger.log(Level::Info, "long record", {attrs[0], attrs[1]});
        ASSERT_FALSE(sink_.lines().empty());
        // formatRecord, called directly with a zero offset, supplies the expected bytes, so a line
        // cut short or split at some length would differ.
        EXPECT_EQ(sink_.lines().back(), formatRecord(instant, 0, Level::Info, "long record", attrs));
    }
}

TEST_F(TextLoggerTest, TwoThreadsLoggingAtOnceGiveWholeLines) {
    // A constant clock keeps the fixture's unsynchronised counter out of the two threads, and
    // makes order depend on n alone.
    TextLogger logger(sink_, Level::Debug, [] { return chr::system_clock::time_point{}; }, zone_);
    constexpr int kRecords = 300;
    const auto logMany = [&logger](std::string_view who) {
        for (std::int64_t n = 0; n < kRecords; ++n)
            logger.log(Level::Info, "worker record", {textAttr("who", who), intAttr("n", n)});
    };
    std::thread first(logMany, "first");
    std::thread second(logMany, "second");
    first.join();
    second.join();

    // Both joins come first, so the sink's unlocked getters can be read here.
    EXPECT_FALSE(sink_.overlapped()) << "two writes reached the sink at once";
    ASSERT_EQ(sink_.lines().size(), 2u * kRecords);
    // Each thread's lines arrive whole and in its own order.
    std::int64_t next[2] = {0, 0};
    for (const std::string& line : sink_.lines()) {
        const bool isFirst = line.find("who=first ") != std::string::npos;
        std::string expected = "time=1970-01-01T00:00:00.000Z level=INFO msg=\"worker record\" who=";
        expected += isFirst ? "first" : "second";
        // Each thread has its own counter, advanced only by its own lines. However the two
        // interleave, a torn, missing or reordered line breaks the exact comparison below.
        expected += " n=" + std::to_string(next[isFirst ? 0 : 1]++) + "\n";
        ASSERT_EQ(line, expected);
    }
}

TEST_F(TextLoggerTest, HostLoggerUsesTheSystemClockAndTheProcessZone) {
    // All biases zero means UTC, so the stamp ends in Z and has the fixed width the substr calls
    // below rely on.
    fake.timeZone.set({0, {}, 0, {}, 0});
    RecordingSink sink;
    TextLogger logger = newTextLogger(sink, Level::Debug);

    // The two readings bracket the logger's own, which cannot be predicted with the real clock.
    const auto before = chr::system_clock::now();
    logger.log(Level::Info, "x");
    const auto after = chr::system_clock::now();

    ASSERT_EQ(sink.lines().size(), 1u);
    // "time=" takes 5 characters and a stamp like 2024-07-01T12:00:00.000Z takes 24, so the rest
    // of the line begins at 29.
    const std::string stamp = sink.lines()[0].substr(5, 24);
    std::string earliest, latest;
    appendTimeStamp(earliest, before, 0);
    appendTimeStamp(latest, after, 0);
    // Same-width UTC stamps sort as their instants do.
    EXPECT_LE(earliest, stamp);
    // Equality is allowed at both ends, since all three readings may fall within the same
    // millisecond.
    EXPECT_LE(stamp, latest);
    EXPECT_EQ(sink.lines()[0].substr(29), " level=INFO msg=x\n");
}

}  // namespace
}  // namespace zelto::textlog
