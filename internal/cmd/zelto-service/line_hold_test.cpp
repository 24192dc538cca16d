// The line hold over the writer and the fake event log, on a clock the tests
// move by hand: when a held part goes out, and that nothing is lost, doubled
// or reordered on the way.
#include "internal/cmd/zelto-service/line_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kError = 1, kWarning = 2, kInfo = 4;

// Time that moves only in advance(), which returns once the hold's thread has
// acted on the new time and waits again. The hold's thread must be running.
class ManualClock final : public lineHold::Clock {
public:
    lineHold::TimePoint now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& holdLock,
              std::optional<lineHold::TimePoint> deadline) override {
        {
            std::lock_guard lock(mutex_);
            holdMutex_ = holdLock.mutex();
            changed_ = &changed;
            // A deadline passed by a time set since the hold looked: no wait.
            if (deadline && now_ >= *deadline) return;
            ++waits_;
        }
        waiting_.notify_all();
        changed.wait(holdLock);
    }
    void advance(std::chrono::milliseconds by) {
        std::unique_lock lock(mutex_);
        now_ += by;
        const int seen = waits_;
        std::mutex* holdMutex = holdMutex_;
        std::condition_variable* changed = changed_;
        lock.unlock();
        if (changed != nullptr) {
            // Under the hold's lock: its thread is in its wait, or will see the time.
            std::lock_guard holdLock(*holdMutex);
            changed->notify_all();
        }
        lock.lock();
        // Woken by the hold's thread entering its next wait.
        waiting_.wait(lock, [&] { return waits_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable waiting_;
    lineHold::TimePoint now_{};
    int waits_ = 0;
    std::mutex* holdMutex_ = nullptr;
    std::condition_variable* changed_ = nullptr;
};

struct Entry {
    std::uint16_t type;
    std::string text;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << entry.type << ":\"" << entry.text << '"';
}

class LineHoldTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override {
        fake.registry.addKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zelto");
        auto opened = newWriter();
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        out.emplace(std::move(*opened));
    }
    void TearDown() override {
        clearThreadStartFailure();
        out.reset();
        FakeWindowsTest::TearDown();
    }
    // The entries from the `from`th on.
    std::vector<Entry> entries(std::size_t from = 0) const {
        const auto events = fake.eventLog.events();
        std::vector<Entry> all;
        for (std::size_t i = from; i < events.size(); ++i)
            all.push_back({events[i].type, win::fromUtf16(events[i].strings.at(0))});
        return all;
    }

    ManualClock clock;
    std::optional<writer> out;
};

void write(lineHold& hold, std::string_view bytes) {
    const WriteResult written = hold.Write(bytes);
    ASSERT_FALSE(written.error) << written.error->text();
    EXPECT_EQ(written.count, bytes.size());
}

TEST(LastLineFeed, FindsTheLastOneAtEveryPlaceOfAWord) {
    for (std::size_t size = 0; size <= 24; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            std::string bytes(size, 'x');
            // Bytes that differ from a line feed in one bit, and 0x8A, which
            // a check without its high bit would take for one.
            for (std::size_t i = 0; i < size; ++i) bytes[i] = "\x0b\x8a\x0e\x02"[i % 4];
            if (at < size) bytes[at] = '\n';
            if (at > 2) bytes[at - 3] = '\n';
            SCOPED_TRACE(testing::Message() << "size " << size << ", line feed at " << at);
            EXPECT_EQ(lastLineFeed(bytes), bytes.rfind('\n'));
        }
    }
}

TEST_F(LineHoldTest, HeldPartGoesOutWhenItsLineEndsItsTimeHasPassedOrAtAFlush) {
    // Steps: a text is a write, a duration moves the clock, flush is a flush.
    struct Flush {};
    using Step = std::variant<std::string, std::chrono::milliseconds, Flush>;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"a line in three pieces is one entry, typed by a marker that a read cut",
         {"level=wa", "rn msg=", "slow\n"},
         {{kWarning, "level=warn msg=slow\n"}}},
        {"whole lines go at once; the rest waits for its line",
         {"one\ntwo\nthr", "ee\nfour\n"},
         {{kInfo, "one\ntwo\n"}, {kInfo, "three\nfour\n"}}},
        {"a held part goes when its time has passed, not before",
         {"part", 99ms, " two", 1ms, " three\n"},
         {{kInfo, "part two"}, {kInfo, " three\n"}}},
        {"the time runs from the first byte held; the next hold has its own",
         {"a", 60ms, "b", 40ms, "c", 60ms, "\n"},
         {{kInfo, "ab"}, {kInfo, "c\n"}}},
        {"a flush (end of stream, stop) sends the held part once", {"x\ny", Flush{}, Flush{}, "z\n"},
         {{kInfo, "x\n"}, {kInfo, "y"}, {kInfo, "z\n"}}},
        {"a line that ends a read holds nothing", {"whole\n", Flush{}}, {{kInfo, "whole\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = fake.eventLog.events().size();
        ManualClock caseClock;  // it keeps pointers into its hold
        lineHold hold(*out, 100ms, caseClock);
        for (const Step& step : c.steps) {
            if (const auto* text = std::get_if<std::string>(&step)) {
                write(hold, *text);
            } else if (const auto* by = std::get_if<std::chrono::milliseconds>(&step)) {
                caseClock.advance(*by);
            } else {
                const Status flushed = hold.flush();
                EXPECT_TRUE(flushed) << flushed.error().text();
            }
        }
        EXPECT_EQ(entries(before), c.entries);
    }
}

TEST_F(LineHoldTest, LongLineInPiecesIsCutOnlyAtTheEntryLimitAndKeepsEveryMarker) {
    // 100,000 bytes without a line feed, in 4 KiB reads, with markers that the
    // reads and the limit would cut.
    std::string line;
    for (int i = 0; line.size() < 100000; ++i) line += i % 7 == 0 ? "error " : "text ";
    line.resize(100000);
    for (std::size_t at : {4094u, 30998u, 61996u}) line.replace(at, 5, "error");
    lineHold hold(*out, 100ms, clock);
    for (std::size_t at = 0; at < line.size(); at += 4096) write(hold, std::string_view(line).substr(at, 4096));
    const Status flushed = hold.flush();
    ASSERT_TRUE(flushed) << flushed.error().text();

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        SCOPED_TRACE(i);
        joined += logged[i].text;
        EXPECT_EQ(logged[i].type, kError);
        // Cut at the limit, or before a marker that it would have cut.
        if (i + 1 < logged.size()) {
            EXPECT_GE(logged[i].text.size(), kMaxEntryUnits - 4);
            EXPECT_LE(logged[i].text.size(), kMaxEntryUnits);
        }
    }
    EXPECT_EQ(joined, line);
    std::size_t markers = 0;
    for (std::size_t at = line.find("error"); at != std::string::npos; at = line.find("error", at + 1)) ++markers;
    std::size_t found = 0;
    for (const Entry& entry : logged)
        for (std::size_t at = entry.text.find("error"); at != std::string::npos; at = entry.text.find("error", at + 1))
            ++found;
    EXPECT_EQ(found, markers);
}

TEST_F(LineHoldTest, FailedWriteFailsEveryLaterCallAndHoldsNothing) {
    lineHold hold(*out, 100ms, clock);
    write(hold, "held");
    fake.fail("ReportEventW", 1502);
    const Status flushed = hold.flush();
    ASSERT_FALSE(flushed);
    const WriteResult later = hold.Write("more\n");
    ASSERT_TRUE(later.error);
    EXPECT_EQ(later.count, 0u);
    EXPECT_EQ(later.error->text(), flushed.error().text());
    EXPECT_TRUE(entries().empty());
}

TEST_F(LineHoldTest, WithoutItsThreadNothingIsHeld) {
    failThreadStartAfter(0);
    lineHold hold(*out, 100ms, clock);
    write(hold, "part");
    write(hold, "\n");
    EXPECT_EQ(entries(), (std::vector<Entry>{{kInfo, "part"}, {kInfo, "\n"}}));
}

}  // namespace
}  // namespace zelto::host
