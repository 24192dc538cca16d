// The child's output under Windows (Wine here), read back exactly: a real
// child writes through a real pipe into the launcher's drain, the decoder and
// the writer, and a recording event log keeps every entry whole. Wine's own
// event log cannot be read back, and its debug lines cut each string at about
// 290 bytes, so the end-to-end tests see only short entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cmd/zelto-service/child_output.h"
#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/platform/process/child_command.h"
#include "internal/platform/process/process_test_support.h"
#include "internal/platform/process/utf8_carry.h"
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

// The decoder, pacing the child: the drain asks for the held tail once per
// read that the UTF-8 rule leaves alone, and each such ask releases the child's
// next piece (it waits for the file of the read before). So every piece is
// one read of its own, and each cut reaches the drain as it was made.
class PacedDecoder final : public OutputSink {
public:
    PacedDecoder(OutputSink& out, std::uint32_t codePage, std::string folder)
        : decoder_(out, codePage), folder_(std::move(folder)) {}
    WriteResult Write(std::string_view bytes) override { return decoder_.Write(bytes); }
    std::size_t incompleteCharacterTail(std::string_view bytes) override {
        const std::size_t held = decoder_.incompleteCharacterTail(bytes);
        std::ofstream(std::filesystem::path(releaseFile(reads_++))) << "go\n";
        return held;
    }
    std::string releaseFile(std::size_t read) const { return folder_ + "\\read-" + std::to_string(read); }

private:
    childOutputDecoder decoder_;
    std::string folder_;
    std::size_t reads_ = 0;
};

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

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

    // The entries of a run in which the test child writes `line` cut in two
    // at every byte, each piece a read of its own, decoded with `codePage`.
    std::vector<std::string> entriesOfEveryCut(std::string_view line, std::uint32_t codePage) {
        const std::filesystem::path folder(process::testing::scratchDirectory() + "\\cuts-" +
                                           std::to_string(codePage) + "-" +
                                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        auto log = std::make_unique<RecordingEventLog>();
        const RecordingEventLog& recorded = *log;
        writer eventLogWriter(std::move(log));
        PacedDecoder decoder(eventLogWriter, codePage, folder.string());
        std::vector<std::string> commands;
        std::size_t read = 0;
        for (std::size_t cut = 1; cut < line.size(); ++cut) {
            for (const std::string_view piece : {line.substr(0, cut), line.substr(cut)}) {
                // A read the UTF-8 rule held whole would never reach the decoder.
                EXPECT_EQ(process::incompleteUtf8Tail(piece), 0u) << "cut after byte " << cut;
                commands.insert(commands.end(), {"bytes", hex(piece), "wait-file", decoder.releaseFile(read++)});
            }
        }
        process::ChildCommand cmd = process::makeChildCommand(process::testing::testChild(), std::move(commands), {});
        cmd.stdoutSink = cmd.stderrSink = &decoder;
        const Status result = process::run(cmd);
        EXPECT_TRUE(result.ok()) << result.error().text();
        std::filesystem::remove_all(folder);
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

TEST_F(ChildOutputWindowsTest, DoubleByteLineCutAtEveryByteBetweenReadsDecodesExactly) {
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
        SCOPED_TRACE(c.codePage);
        const std::vector<std::string> entries = entriesOfEveryCut(c.line, c.codePage);
        std::string joined;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].find("\xEF\xBF\xBD"), std::string::npos) << "entry " << i << " holds U+FFFD";
            joined += entries[i];
        }
        std::string expected;
        for (std::size_t cut = 1; cut < c.line.size(); ++cut) expected += c.decoded;
        EXPECT_EQ(joined, expected);
        EXPECT_GE(entries.size(), c.line.size()) << "the pieces were not read apart";
    }
}

}  // namespace
}  // namespace zelto::host
