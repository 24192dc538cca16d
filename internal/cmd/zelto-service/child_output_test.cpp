// The child's output on its way to the writer, against the fake console: which
// lines are decoded, with which code page, and what stays as it is.
#include "internal/cmd/zelto-service/child_output.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/process/child_command.h"
#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::host {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

// Stands in for the writer behind the decoder and can be made to fail. `writes` and `unitCounts`
// grow by one entry in each call, so the same index in both belongs to the same write.
class RecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        // Copied, because the text of a decoded run is a local of the decoder's Write and is gone
        // once that returns.
        writes.emplace_back(bytes);
        unitCounts.emplace_back(std::nullopt);
        // Kept only to compare addresses. After a decoded run it points into a string that no
        // longer exists, so it must not be read through.
        lastData = bytes.data();
        if (failure) return {0, failure};
        return {bytes.size(), std::nullopt};
    }
    WriteResult WriteValidUtf8(std::string_view bytes, std::size_t utf16Units) override {
        // Write adds the entry first, with no count, and the count then replaces it; back() relies
        // on that order. A failing write is recorded the same way.
        const WriteResult written = Write(bytes);
        unitCounts.back() = utf16Units;
        return written;
    }
    std::vector<std::string> writes;
    // The UTF-16 count that came with each write, if any.
    std::vector<std::optional<std::size_t>> unitCounts;
    const char* lastData = nullptr;
    // While set, each write is still recorded but reports this error with count 0.
    std::optional<Error> failure;
};

class ChildOutputTest : public win::fake::FakeWindowsTest {
protected:
    // Runs all the writes through one decoder and returns what came out write by write, so a case
    // also checks that runs are neither joined nor split.
    std::vector<std::string> decode(std::optional<std::uint32_t> codePage, const std::vector<std::string>& writes) {
        RecordingSink out;
        childOutputDecoder decoder(out, codePage);
        for (const auto& bytes : writes) {
            const WriteResult written = decoder.Write(bytes);
            EXPECT_FALSE(written.error) << written.error->text();
            // The two lengths differ once a line is decoded: "Gr\x81\xE1e\r\n" is 7 bytes from the
            // child and 9 as UTF-8, and the count must be 7.
            EXPECT_EQ(written.count, bytes.size()) << "the child's bytes, not the decoded ones";
        }
        return out.writes;
    }
};

TEST_F(ChildOutputTest, LinesThatAreNotUtf8AreDecodedWithTheConsolesPageOrTheConfiguredOne) {
    struct Case {
        const char* what;
        std::uint32_t consolePage;
        std::optional<std::uint32_t> configured;
        std::vector<std::string> writes;
        std::vector<std::string> decoded;
    };
    // A literal is split after a hex escape when the next character is a hex digit: "\xE1e" would
    // be read as one escape too large for a char. The strings holding a NUL give their length, as
    // a plain literal would end there; ü takes two bytes in UTF-8, so 4 bytes become 5.
    const Case cases[] = {
        {"UTF-8 lines pass as they are", 437, std::nullopt, {"Gr\u00fc\u00dfe\r\n\u00dcn\u00efc\u00f6d\u00e9\n"},
         {"Gr\u00fc\u00dfe\r\n\u00dcn\u00efc\u00f6d\u00e9\n"}},
        {"OEM lines, as cmd.exe writes them on Windows", 437, std::nullopt, {"Gr\x81\xE1" "e\r\n\x9Anic\x94" "de\r\n"},
         {"Gr\u00fc\u00dfe\r\n\u00dcnic\u00f6de\r\n"}},
        {"mixed lines in one read: only the OEM line is decoded", 437, std::nullopt,
         {"\u00fc as UTF-8\nGr\x81\xE1" "e\r\nlast \u00fc"}, {"\u00fc as UTF-8\nGr\u00fc\u00dfe\r\nlast \u00fc"}},
        {"a line cut across reads: each part decoded", 437, std::nullopt, {"Gr\x81", "\xE1" "e\r\n"},
         {"Gr\u00fc", "\u00dfe\r\n"}},
        {"console page 0 (Wine 8 without a display) is the ANSI page, as for cmd.exe", 0, std::nullopt,
         {"Gr\xFC\xDF" "e\r\n"}, {"Gr\u00fc\u00dfe\r\n"}},
        {"the configured page decodes in place of the console's", 437, 1252, {"Gr\xFC\xDF" "e\r\n"},
         {"Gr\u00fc\u00dfe\r\n"}},
        {"the configured page leaves UTF-8 lines alone", 437, 1252, {"Gr\u00fc\u00dfe\n\x80\n"},
         {"Gr\u00fc\u00dfe\n\u20ac\n"}},
        {"a configured double-byte page", 437, 936, {"\xB4\xED\xCE\xF3\n"}, {"\u9519\u8bef\n"}},
        {"the console's double-byte page", 932, std::nullopt, {"\x83\x47\x83\x89\x81\x5B\n"},
         {"\u30a8\u30e9\u30fc\n"}},
        {"a line the page cannot decode stays as it is", 932, std::nullopt, {"Gr\x83\n"}, {"Gr\x83\n"}},
        {"a NUL byte in a decoded line stays for the writer", 437, std::nullopt, {std::string("a\0\x81\n", 4)},
         {std::string("a\0\u00fc\n", 5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, since the page stays as the case before left it. Where a page is
        // configured the console has 437, in which \xFC is not ü, so using the wrong page would
        // show.
        fake.console.setOutputCodePage(c.consolePage);
        EXPECT_EQ(decode(c.configured, c.writes), c.decoded);
    }
}

TEST_F(ChildOutputTest, ReadEndingInALoneLeadByteOfTheDoubleBytePageHoldsItBack) {
    struct Case {
        const char* what;
        std::uint32_t codePage;
        std::string read;
        std::size_t held;
    };
    // The answer is the parity of the lead bytes at the end. \x83\x89\x83 is three of them, so one
    // is held; in \x81\x5B\x83 the walk stops at \x5B after one, also held; \x83\x89 is two, a
    // whole character. \xE3\x81\x82 would count three in 932, but the UTF-8 check answers 0 before
    // the walk.
    const Case cases[] = {
        {"a lead byte after ASCII", 932, "abc \x83", 1},
        {"after whole characters whose trail bytes are lead bytes too", 932, "\x83\x89\x83", 1},
        {"after one whose trail byte is not", 932, "\x81\x5B\x83", 1},
        {"a whole character whose trail byte is a lead byte", 932, "\x83\x89", 0},
        {"a whole character", 932, "\x83\x47", 0},
        {"Chinese, where nearly every byte is a lead byte", 936, "\xB4\xED\xCE\xF3\xA3", 1},
        {"Chinese, whole", 936, "\xB4\xED\xCE\xF3", 0},
        {"a lone lead byte on its own line", 936, "\xB4\xED\n\xCE", 1},
        {"a lead byte before the line feed is no longer this line's", 932, "\x83\n\x83\x47", 0},
        {"ASCII", 932, "plain\n", 0},
        {"a UTF-8 line, which goes as it is, ends in what looks like one", 932, "\xE3\x81\x82", 0},
        {"a single-byte page has no lead bytes", 1252, "Caf\xE9", 0},
        {"nothing", 932, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink out;
        childOutputDecoder decoder(out, c.codePage);
        EXPECT_EQ(decoder.incompleteCharacterTail(c.read), c.held);
    }
    // Without a configured page the console's is the one, as it is at the read.
    RecordingSink out;
    childOutputDecoder decoder(out, std::nullopt);
    fake.console.setOutputCodePage(437);
    EXPECT_EQ(decoder.incompleteCharacterTail("abc \x83"), 0u);
    // The same decoder goes on, so the lead bytes it kept for 437, which has none, must be
    // replaced by those of 932. A table filled once for good would still answer 0 here.
    fake.console.setOutputCodePage(932);
    EXPECT_EQ(decoder.incompleteCharacterTail("abc \x83"), 1u);
}

// GetConsoleOutputCP is a round trip to the console under Windows: a read of
// UTF-8 text that ends on a whole character, most reads of text in another
// language than English, must not pay it.
TEST_F(ChildOutputTest, ReadOfUtf8EndingOnAWholeCharacterDoesNotAskTheConsole) {
    RecordingSink out;
    childOutputDecoder decoder(out, std::nullopt);
    fake.console.setOutputCodePage(932);
    fake.core.clearJournal();
    // Each read ends in a byte above 0x7F, so the quick ASCII check cannot answer and the result
    // rests on the UTF-8 check. The read without a line feed is checked whole, the others from
    // after their line feed.
    for (const std::string read : {"\u8bf7\u6c42\n\u8def\u5f84", "\u0437\u0430\u043f\u0440\u043e\u0441",
                                   "\u00fc\n\u00e4"}) {
        SCOPED_TRACE(read);
        EXPECT_EQ(decoder.incompleteCharacterTail(read), 0u);
    }
    // Has to come before the next call, which puts that very entry into the same journal.
    EXPECT_THAT(fake.core.journal(), Not(Contains("GetConsoleOutputCP")));
    // A line that is not UTF-8 still asks, for the page it goes to.
    EXPECT_EQ(decoder.incompleteCharacterTail("\u00fc\nabc \x83"), 1u);
    EXPECT_THAT(fake.core.journal(), Contains("GetConsoleOutputCP"));
}

// The launcher's drain with the decoder as its sink: every cut of a line
// between two reads, and a stream that ends on a held byte.
TEST_F(ChildOutputTest, DoubleByteLineCutAtEveryByteBetweenReadsDecodesExactly) {
    struct Case {
        std::uint32_t codePage;
        std::string line;
        std::string decoded;
    };
    const Case cases[] = {
        {932, "\x83\x47\x83\x89\x81\x5B: \x83\x74\x83\x40\x83\x43\x83\x8B\r\n",
         "\u30a8\u30e9\u30fc: \u30d5\u30a1\u30a4\u30eb\r\n"},
        {936, "\xB4\xED\xCE\xF3\xA3\xBA\xCE\xC4\xBC\xFE\r\n", "\u9519\u8bef\uff1a\u6587\u4ef6\r\n"},
    };
    for (const auto& c : cases) {
        for (const bool configured : {true, false}) {
            // With a configured page the console is put on 437, which has no lead bytes, so a
            // decoder that asked the console would hold nothing back and decode the line wrongly.
            fake.console.setOutputCodePage(configured ? 437 : c.codePage);
            // Both pieces have at least one byte. Cut after byte 3, the 932 line gives
            // \x83\x47\x83: the last byte is held and must meet its trail byte \x89 from the
            // second read.
            for (std::size_t cut = 1; cut < c.line.size(); ++cut) {
                SCOPED_TRACE(std::to_string(c.codePage) + (configured ? " configured" : " of the console") +
                             ", cut after byte " + std::to_string(cut));
                RecordingSink out;
                childOutputDecoder decoder(out, configured ? std::optional(c.codePage) : std::nullopt);
                fake.processes.script({.output = {c.line.substr(0, cut), c.line.substr(cut)}});
                process::ChildCommand cmd = process::makeChildCommand(R"(C:\app\svc.exe)", {}, {});
                cmd.stdoutSink = cmd.stderrSink = &decoder;
                const Status result = process::run(cmd);
                ASSERT_TRUE(result.ok()) << result.error().text();
                std::string joined;
                // Where the writes part depends on the cut, as a held byte moves to a later one,
                // so only the joined text is compared.
                for (const auto& write : out.writes) joined += write;
                EXPECT_EQ(joined, c.decoded);
            }
        }
    }

    RecordingSink out;
    childOutputDecoder decoder(out, 932);
    fake.processes.script({.output = {"end \x83"}});
    process::ChildCommand cmd = process::makeChildCommand(R"(C:\app\svc.exe)", {}, {});
    cmd.stdoutSink = cmd.stderrSink = &decoder;
    const Status result = process::run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // Alone, \x83 is neither valid UTF-8 nor a character of 932, so the decoder passes it on
    // unchanged.
    EXPECT_EQ(out.writes, (std::vector<std::string>{"end ", "\x83"})) << "the held byte goes as it is at the end";
}

TEST_F(ChildOutputTest, ValidRunGoesOnUncopiedWithoutAskingWindows) {
    RecordingSink out;
    childOutputDecoder decoder(out, std::nullopt);
    // Characters of one to four bytes, and \xED\xA0\x80, a surrogate that strict UTF-8 forbids.
    // The check has to accept it too, or the whole run would take the copying path.
    const std::string run = std::string(40, 'x') + "\u00fc\u20ac\U0001F600 \xED\xA0\x80\n";
    const WriteResult written = decoder.Write(run);
    ASSERT_FALSE(written.error) << written.error->text();
    // Both sides are char pointers, so this compares addresses, not text: the sink was given the
    // caller's own bytes.
    EXPECT_EQ(out.lastData, run.data());
    // With its count, which the writer would otherwise make again: 40 ASCII,
    // one unit each for ü, € and the lone surrogate, two for the emoji, and
    // the space and the line feed.
    EXPECT_THAT(out.unitCounts, ElementsAre(std::optional<std::size_t>(47)));
    EXPECT_THAT(fake.core.journal(), Not(Contains(StartsWith("MultiByteToWideChar"))));

    // A decoded run is new text, written without a count.
    const WriteResult decoded = decoder.Write("one \x81\n");
    ASSERT_FALSE(decoded.error) << decoded.error->text();
    EXPECT_EQ(out.unitCounts.back(), std::nullopt);
}

TEST_F(ChildOutputTest, FailedDecodingLeavesOnlyThatLineAsItIs) {
    fake.fail("MultiByteToWideChar", win::code::noUnicodeTranslation, 1);
    // Both lines are in one write and each is decoded by its own call, so the refused first line
    // keeps its \x81 while the second still becomes ü.
    EXPECT_EQ(decode(std::nullopt, {"one \x81\ntwo \x81\n"}), std::vector<std::string>{"one \x81\ntwo \u00fc\n"});
}

TEST_F(ChildOutputTest, WriterFailureComesBackWithCountZero) {
    RecordingSink out;
    out.failure = Error("event log full");
    childOutputDecoder decoder(out, std::nullopt);
    // One run for each way out of Write: the valid one returns the sink's result directly, the
    // decoded one builds its own from the sink's error.
    for (const std::string bytes : {"utf-8\n", "oem \x81\n"}) {
        SCOPED_TRACE(bytes);
        const WriteResult written = decoder.Write(bytes);
        ASSERT_TRUE(written.error);
        EXPECT_EQ(written.error->text(), "event log full");
        EXPECT_EQ(written.count, 0u);
    }
}

}  // namespace
}  // namespace zelto::host
