// The child's output under Windows (Wine here), read back exactly: a real
// child writes through a real pipe into the launcher's drain, the decoder and
// the writer, and a recording event log keeps every entry whole. Wine's own
// event log cannot be read back, and its debug lines cut each string at about
// 290 bytes, so the end-to-end tests see only short entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cmd/zelto-service/child_output.h"
#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/platform/process/child_command.h"
#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

class RecordingEventLog final : public eventlog::EventLog {
public:
    zelto::Status Close() override { return {}; }
    zelto::Status Error(std::uint32_t, std::string_view message) const override { return keep(message); }
    zelto::Status Info(std::uint32_t, std::string_view message) const override { return keep(message); }
    zelto::Status Warning(std::uint32_t, std::string_view message) const override { return keep(message); }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    zelto::Status keep(std::string_view message) const {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(message);
        return {};
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> entries_;
};

class ChildOutputWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { win::install(win::real::windows()); }
    void TearDown() override { win::install(previous_); }

    // The entries of a run of the test child with these commands.
    std::vector<std::string> entriesOf(std::vector<std::string> commands) {
        auto log = std::make_unique<RecordingEventLog>();
        const RecordingEventLog& recorded = *log;
        writer eventLogWriter(std::move(log));
        childOutputDecoder decoder(eventLogWriter, std::nullopt);
        process::ChildCommand cmd = process::makeChildCommand(process::testing::testChild(), std::move(commands), {});
        cmd.stdoutSink = cmd.stderrSink = &decoder;
        cmd.creationFlags = process::kCreateNewProcessGroup;
        const Status result = process::run(cmd);
        EXPECT_TRUE(result.ok()) << result.error().text();
        return recorded.entries();
    }

private:
    win::WindowsApi previous_ = win::api();
};

TEST_F(ChildOutputWindowsTest, LargeWriteOfCharactersJoinsExactlyWithoutReplacement) {
    struct Case {
        const char* text;
        std::size_t size;
    };
    // Wine's pipe hands over 32768 bytes a read, which no "ü" straddles; the
    // others put the reads' ends inside characters.
    const Case cases[] = {
        {"\u00fc", 100000},
        {"\u20ac", 99999},
        {"x\U0001F600", 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string written;
        while (written.size() < c.size) written += c.text;
        const std::vector<std::string> entries = entriesOf({"repeat", c.text, std::to_string(c.size)});
        std::string joined;
        std::string sizes;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_TRUE(win::isValidUtf8(entries[i])) << "entry " << i << " would show U+FFFD";
            EXPECT_EQ(entries[i].find("\xEF\xBF\xBD"), std::string::npos) << "entry " << i << " holds U+FFFD";
            joined += entries[i];
            sizes += " " + std::to_string(entries[i].size());
        }
        EXPECT_GT(entries.size(), 1u) << "one read cannot hold it all";
        // Compared without printing 100 KB: where they part, and the sizes.
        const auto parted = std::mismatch(joined.begin(), joined.end(), written.begin(), written.end());
        EXPECT_TRUE(joined == written) << "joined entries differ from byte " << (parted.first - joined.begin())
                                       << " on; " << joined.size() << " bytes in entries of" << sizes;
    }
}

}  // namespace
}  // namespace zelto::host
