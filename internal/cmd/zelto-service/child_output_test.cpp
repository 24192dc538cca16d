// The child's output on its way to the writer, against the fake console: which
// lines are decoded, with which code page, and what stays as it is.
#include "internal/cmd/zelto-service/child_output.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::host {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

class RecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        lastData = bytes.data();
        if (failure) return {0, failure};
        return {bytes.size(), std::nullopt};
    }
    std::vector<std::string> writes;
    const char* lastData = nullptr;
    std::optional<Error> failure;
};

class ChildOutputTest : public win::fake::FakeWindowsTest {
protected:
    std::vector<std::string> decode(std::optional<std::uint32_t> codePage, const std::vector<std::string>& writes) {
        RecordingSink out;
        childOutputDecoder decoder(out, codePage);
        for (const auto& bytes : writes) {
            const WriteResult written = decoder.Write(bytes);
            EXPECT_FALSE(written.error) << written.error->text();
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
        {"a page Windows cannot decode with leaves the line as it is", 932, std::nullopt, {"Gr\x81\xE1" "e\n"},
         {"Gr\x81\xE1" "e\n"}},
        {"a NUL byte in a decoded line stays for the writer", 437, std::nullopt, {std::string("a\0\x81\n", 4)},
         {std::string("a\0\u00fc\n", 5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.console.setOutputCodePage(c.consolePage);
        EXPECT_EQ(decode(c.configured, c.writes), c.decoded);
    }
}

TEST_F(ChildOutputTest, ValidRunGoesOnUncopiedWithoutAskingWindows) {
    RecordingSink out;
    childOutputDecoder decoder(out, std::nullopt);
    const std::string run = std::string(40, 'x') + "\u00fc\u20ac\U0001F600 \xED\xA0\x80\n";
    const WriteResult written = decoder.Write(run);
    ASSERT_FALSE(written.error) << written.error->text();
    EXPECT_EQ(out.lastData, run.data());
    EXPECT_THAT(fake.core.journal(), Not(Contains(StartsWith("MultiByteToWideChar"))));
}

TEST_F(ChildOutputTest, FailedDecodingLeavesOnlyThatLineAsItIs) {
    fake.fail("MultiByteToWideChar", win::code::noUnicodeTranslation, 1);
    EXPECT_EQ(decode(std::nullopt, {"one \x81\ntwo \x81\n"}), std::vector<std::string>{"one \x81\ntwo \u00fc\n"});
}

TEST_F(ChildOutputTest, WriterFailureComesBackWithCountZero) {
    RecordingSink out;
    out.failure = Error("event log full");
    childOutputDecoder decoder(out, std::nullopt);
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
