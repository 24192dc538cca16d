// The severity-routing writer over the real sink and the fake event log:
// routing, NUL replacement, splitting of long runs and failure counts.
#include "internal/cmd/zelto-service/writer_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

#ifdef _WIN32
#include "internal/platform/windows/real/real_windows.h"
#endif

namespace zelto::host {
namespace {

using ::testing::ElementsAre;

// The values Windows gives EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE and
// EVENTLOG_INFORMATION_TYPE.
constexpr std::uint16_t kError = 1, kWarning = 2, kInfo = 4;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Opens a writer through newWriter for each test. Events pile up in the fake log while a test
// runs, so tests that loop over cases note the event count before each write and look only at what
// came after.
class WriterTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override {
        // The key ends in kSourceName, so the source is already registered when newWriter opens
        // it.
        fake.registry.addKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zelto");
        auto opened = newWriter();
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        out.emplace(std::move(*opened));
    }
    // The host never closes the writer's source; here its owner does when the
    // writer goes, before the leak check.
    void TearDown() override {
        out.reset();
        FakeWindowsTest::TearDown();
    }

    // Gives the text of every event logged so far in the test, earlier cases included. It also
    // checks that each event has ID 1 and exactly one string; an event without strings yields an
    // empty text, since front() on an empty vector is undefined.
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> all;
        for (const auto& event : fake.eventLog.events()) {
            EXPECT_EQ(event.eventId, 1u);
            EXPECT_EQ(event.strings.size(), 1u);
            all.push_back(event.strings.empty() ? u"" : event.strings.front());
        }
        return all;
    }
    std::vector<std::uint16_t> types() const {
        std::vector<std::uint16_t> all;
        for (const auto& event : fake.eventLog.events()) all.push_back(event.type);
        return all;
    }

    // Optional because a writer cannot exist without an open event log: SetUp fills it, and
    // TearDown can destroy it at a chosen moment.
    std::optional<writer> out;
};

TEST_F(WriterTest, EachRunIsOneEntryTypedByItsMarkers) {
    struct Case {
        std::string text;
        std::uint16_t type;
        std::u16string entry;
    };
    // Markers match as plain substrings, so "warnings" and "error_code" count, while capitals do
    // not. "warn" is tested first and wins even when "error" comes earlier. A NUL is replaced
    // before typing, so "err\0or" holds no marker. The explicit lengths 9 and 6 keep the NULs,
    // where a plain literal would end at the first. The empty run still gives one entry, because
    // the loop in writeEntries runs its body before testing for the end.
    const Case cases[] = {
        {"service exited with error\n", kError, u"service exited with error\n"},
        {"level=warn msg=slow\n", kWarning, u"level=warn msg=slow\n"},
        {"an error, then a warn", kWarning, u"an error, then a warn"},
        {"line one error\nline two\nline three warn\n", kWarning, u"line one error\nline two\nline three warn\n"},
        {"WARN Warning ERROR Error", kInfo, u"WARN Warning ERROR Error"},
        {"written to stderr", kInfo, u"written to stderr"},
        {"warnings", kWarning, u"warnings"},
        {"error_code=5", kError, u"error_code=5"},
        {"war n err or", kInfo, u"war n err or"},
        {"  padded  \r\n", kInfo, u"  padded  \r\n"},
        {"bad \xff\xfe bytes error", kError, u"bad \uFFFD\uFFFD bytes error"},
        {std::string("nul\0warn\0", 9), kWarning, u"nul\uFFFDwarn\uFFFD"},
        {std::string("err\0or", 6), kInfo, u"err\uFFFDor"},
        {"", kInfo, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto before = fake.eventLog.events().size();
        const WriteResult result = out->Write(c.text);
        EXPECT_FALSE(result.error.has_value());
        // The count is in bytes of the run as passed in, not of the text logged: "nul\0warn\0"
        // counts 9, although its replaced form is 13 bytes of UTF-8.
        EXPECT_EQ(result.count, c.text.size());
        const auto events = fake.eventLog.events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().type, c.type);
        EXPECT_EQ(events.back().eventId, 1u);
        EXPECT_THAT(events.back().strings, ElementsAre(c.entry));
    }
}

TEST_F(WriterTest, LongRunsAreSplitIntoEntriesThatTheEventLogTakes) {
    // Each line is 99 bytes. 313 lines make 30,987 and a 314th would reach 31,086, over the limit,
    // so three entries of 30,987 leave 7,039.
    const std::string lines = repeat(repeat("x", 98) + "\n", 1010) + "0123456789";  // 100,000 bytes
    // The only line feeds lie in the first 30 bytes, so the first entry is just those 30. The
    // 70,000 that follow have none and are cut at the limit: 31,000, 31,000 and 8,000.
    const std::string longLastLine = repeat("ab\n", 10) + repeat("y", 70000);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> lengths;  // in UTF-16 units
    };
    // In the surrogate cases the leading "a" makes the count odd: 1 + 2 * 15,499 = 30,999, and
    // another pair would reach 31,001. For lone surrogates the high half alone still fits at
    // 31,000, so the cut steps back over its three bytes. In "error!" repeated, the limit falls
    // four bytes into the 5,167th copy, so the cut returns to 5,166 * 6 = 30,996.
    const Case cases[] = {
        {"no line feed", repeat("a", 100000), {31000, 31000, 31000, 7000}},
        {"cut after the last line feed that fits", lines, {30987, 30987, 30987, 7039}},
        {"line feed only early: cut there, then at the limit", longLastLine, {30, 31000, 31000, 8000}},
        {"exactly the limit", repeat("a", 31000), {31000}},
        {"one unit over", repeat("a", 31001), {31000, 1}},
        {"more bytes than the limit, fewer units", repeat("\xc3\xa9", 16384), {16384}},
        {"two-byte characters", repeat("\xc3\xa9", 40000), {31000, 9000}},
        {"three-byte characters, a third as many units", repeat("\xe6\x9d\xb1", 10923), {10923}},
        {"two-byte characters filling the limit exactly", repeat("\xc3\xa9", 31000), {31000}},
        {"one two-byte character over", repeat("\xc3\xa9", 31001), {31000, 1}},
        {"four-byte characters count two units", repeat("\xf0\x9f\x98\x80", 15500), {31000}},
        {"one four-byte character over", repeat("\xf0\x9f\x98\x80", 15501), {31000, 2}},
        {"bytes that start nothing are a unit each", repeat("\x80", 31001), {31000, 1}},
        {"surrogate pairs stay whole", "a" + repeat("\xf0\x9f\x98\x80", 20000), {30999, 9002}},
        {"lone surrogates that form a pair stay together", "a" + repeat("\xed\xa0\x80\xed\xb0\x80", 20000),
         {30999, 9002}},
        {"NULs count as one unit each", std::string(40000, '\0'), {31000, 9000}},
        {"a marker the limit would cut starts the next entry", repeat("a", 30998) + "error and more", {30998, 14}},
        {"the same for warn, one unit earlier", repeat("a", 30997) + "warnings", {30997, 8}},
        {"a marker ending at the limit stays", repeat("a", 30996) + "warn" + repeat("b", 10), {31000, 10}},
        {"a marker starting at the limit goes whole", repeat("a", 31000) + "error", {31000, 5}},
        {"nothing but markers", repeat("error!", 6000), {30996, 5004}},
        {"a line feed before the limit wins", repeat("a", 20000) + "\n" + repeat("b", 10997) + "warn", {20001, 11001}},
    };
    // Each valid text also with its count known, as the decoder passes it:
    // the same entries, whatever is cut and whatever NUL is replaced.
    for (const auto& c : cases)
        for (const bool countKnown : {false, true}) {
            // Texts without a count, such as the bare 0x80 bytes, go through Write only, since
            // WriteValidUtf8 needs the number.
            const auto units = win::utf16LengthIfValid(c.text);
            if (countKnown && !units) continue;
            SCOPED_TRACE(std::string(c.name) + (countKnown ? ", count known" : ""));
            fake.core.clearJournal();
            const auto before = fake.eventLog.events().size();
            const WriteResult result = countKnown ? out->WriteValidUtf8(c.text, *units) : out->Write(c.text);
            // The message is evaluated only when the assertion fails, so the empty error is not
            // dereferenced on success.
            ASSERT_FALSE(result.error.has_value()) << result.error->text();
            EXPECT_EQ(result.count, c.text.size());

            const auto all = texts();
            // Skips the entries of earlier cases, which texts() returns as well.
            const std::vector<std::u16string> entries(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            std::vector<std::size_t> lengths;
            std::u16string joined;
            for (const auto& entry : entries) {
                lengths.push_back(entry.size());
                joined += entry;
            }
            EXPECT_EQ(lengths, c.lengths);
            // Built in one pass: replacing each NUL in place is quadratic, a minute
            // for 40,000 of them in an instrumented build.
            std::string withoutNul;
            for (const char ch : c.text) {
                if (ch == '\0')
                    withoutNul += "\xef\xbf\xbd";
                else
                    withoutNul += ch;
            }
            // The lengths alone would not show text that was lost, doubled or altered at a cut;
            // joining the entries does. Comparing inside EXPECT_TRUE keeps a failure from printing
            // two strings of up to 100,000 units.
            EXPECT_TRUE(joined == win::toUtf16(withoutNul)) << "entries do not add up to the run";
            // The last entry is left out because it ends where the run ends, not at a cut. Writing
            // i + 1 on the left avoids the wrap-around of size() - 1 when there are no entries.
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                const char16_t last = entries[i].back();
                EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "entry " << i << " ends inside a surrogate pair";
            }
        }
}

TEST_F(WriterTest, MarkersAreFoundAtEveryOffset) {
    // Long enough for the block-wise scan, with the marker at each offset
    // around block edges; the fillers hold the marker's pairs but no marker.
    struct Case {
        std::string_view marker;
        std::uint16_t type;
    };
    // "warrior" holds both "wa" and "rr", and "err or" holds "rr", so the block finder stops for
    // them and the exact search must then reject them.
    const Case cases[] = {{"warn", kWarning}, {"error", kError}, {"warrior", kInfo}, {"err or", kInfo}};
    for (const auto& c : cases) {
        for (std::size_t offset = 0; offset < 140; ++offset) {
            SCOPED_TRACE(std::string(c.marker) + " at " + std::to_string(offset));
            // The padding shrinks as the offset grows, so the run keeps its length and only the
            // marker moves. At offset 63 "error" has its 'e' on the last byte of the first block
            // and "rr" in the second, which is found only because survey starts its exact search
            // one byte before the block.
            const std::string run = repeat("x", offset) + std::string(c.marker) + repeat("y", 200 - offset);
            fake.core.clearJournal();
            ASSERT_EQ(out->Write(run).count, run.size());
            EXPECT_EQ(types().back(), c.type);
        }
    }
}

TEST_F(WriterTest, EachEntryOfASplitRunTakesItsTypeFromItsOwnText) {
    struct Case {
        const char* name;
        std::string run;
        std::vector<std::uint16_t> types;
    };
    // In the fourth case "error" ends at 20,005 and "warn" spans 30,998 to 31,002. The cut moves
    // back to 30,998, so the survey's warnEnd lies beyond the first entry, which is typed Error.
    // In the last case ten two-byte characters make 31,000 units take 31,010 bytes, so a "warn"
    // ending at byte 31,004 still belongs to the first entry.
    const Case cases[] = {
        {"markers in the first, none in the second, error in the third",
         repeat("a", 30000) + " warn\n" + repeat("b", 31000) + repeat("c", 5000) + " error", {kWarning, kInfo, kError}},
        {"a marker the limit would cut counts in the second entry", repeat("a", 30998) + "warn", {kInfo, kWarning}},
        {"so does error, also when more follows", repeat("a", 30998) + "error and more", {kInfo, kError}},
        {"a cut before a warn keeps an error before it in the first entry",
         repeat("a", 20000) + "error" + repeat("a", 10993) + "warn", {kError, kWarning}},
        {"multi-byte text carries the cut past the first 31,000 bytes",
         repeat("\xc3\xa9", 10) + repeat("a", 30980) + "warn" + repeat("a", 5000), {kWarning, kInfo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = fake.eventLog.events().size();
        const WriteResult result = out->Write(c.run);
        ASSERT_FALSE(result.error.has_value());
        EXPECT_EQ(result.count, c.run.size());
        const auto all = types();
        EXPECT_EQ(std::vector<std::uint16_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.types);
    }
}

TEST_F(WriterTest, AFailedEntryGivesCountZeroAndItsError) {
    struct Case {
        const char* name;
        std::string text;
        int skip;
        std::size_t written;
    };
    // 70,000 bytes would give entries of 31,000, 31,000 and 8,000. With one call let through, the
    // second entry fails and writeEntries returns at once, so the third is not attempted.
    const Case cases[] = {
        {"single entry", "hello", 0, 0},
        {"second entry of a split run", repeat("a", 70000), 1, 1},
    };
    // Both cases share one log, so the expected number of events is a running sum.
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.fail("ReportEventW", 5, 1, c.skip);
        const WriteResult result = out->Write(c.text);
        // The count is 0 even when the first entry is already in the log; it does not tell the
        // caller how much was written.
        EXPECT_EQ(result.count, 0u);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->text(), "Access denied.");
        EXPECT_TRUE(result.error->is(5));
        total += c.written;
        EXPECT_EQ(fake.eventLog.events().size(), total);
    }
}

using NewWriterTest = win::fake::FakeWindowsTest;

// Uses the base fixture, because the SetUp of WriterTest requires newWriter to succeed.
TEST_F(NewWriterTest, ReturnsTheOpenFailureUnchanged) {
    fake.registry.addKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zelto");
    fake.fail("RegisterEventSourceW", 5);
    auto opened = newWriter();
    ASSERT_FALSE(opened.ok());
    // newWriter adds no words of its own, so the prefix seen here comes from openEventLogWindows.
    EXPECT_EQ(opened.error().text(), "failed to open event log: Access denied.");
    EXPECT_TRUE(opened.error().is(5));
}

#ifdef _WIN32
// The writer over the real sink. Wine accepts every event and shows it on its
// debug channels; eventlog_wine_entries_test.sh checks these entries there.
TEST(WriterOnWindows, WritesEntriesThroughTheRealEventLog) {
    // The installed API is kept and put back at the end. The inner scope destroys the writer
    // first, so its event log goes away while the real API it was opened with is still installed.
    const win::WindowsApi previous = win::api();
    win::install(win::real::windows());
    {
        auto opened = newWriter();
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        // The length 11 keeps the trailing NUL in the fourth run. The last run is 12 + 99,988 =
        // 100,000 bytes without a line feed or marker, which makes four entries: three of 31,000
        // and one of 7,000.
        const std::string runs[] = {
            "writer info\n",
            "writer error then warn\n",
            "writer error only",
            std::string("writer nul\0", 11),
            "writer long " + repeat("a", 99988),
        };
        for (const auto& run : runs) {
            const WriteResult result = opened->Write(run);
            EXPECT_FALSE(result.error.has_value()) << result.error->text();
            EXPECT_EQ(result.count, run.size());
        }
    }
    win::install(previous);
}
#endif

TEST_F(WriterTest, FullEntriesLeaveTheLastEntryUnwrittenAndCountTheChildsBytes) {
    // Replacing the NUL makes the text 40,002 bytes. The first entry takes 31,002 of them, which
    // originalLength maps back to 31,000 bytes of the run: ten before the NUL, the NUL itself and
    // 30,989 after it.
    std::string withNul(40000, 'x');
    withNul[10] = '\0';
    struct Case {
        const char* what;
        std::string text;
        std::size_t taken;
    };
    // The 9,000 bytes after the first entry fit in one entry, so they count as the last and stay
    // unwritten. The number taken equals kMaxEntryUnits only because each byte of these runs gives
    // one unit.
    const Case cases[] = {
        {"a run of one entry", "level=warn short", 0},
        {"a long run: its first entry", std::string(40000, 'x'), kMaxEntryUnits},
        {"a NUL is one byte of the run, though three of its entry", withNul, kMaxEntryUnits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = fake.eventLog.events().size();
        const WriteResult written = out->WriteFullEntries(c.text);
        ASSERT_FALSE(written.error) << written.error->text();
        EXPECT_EQ(written.count, c.taken);
        EXPECT_EQ(fake.eventLog.events().size() - before, c.taken == 0 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace zelto::host
