// The launcher with real children under Windows (Wine here): the command line
// round trip through CommandLineToArgvW, environment, directory, standard
// handles, exit codes, a grandchild holding the pipe, start failures, a
// stop that the child outlives, and the job that contains the child's tree.
#include "internal/platform/process/child_command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "internal/platform/process/command_line_cases.h"
#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::process {
namespace {

using testing::scratchDirectory;
using testing::testChild;

// Text grows under the mutex because a test thread may read or wait on it while run() is still
// delivering output on another thread. Every write is accepted whole and without error, so a run
// using this sink doesn't fail on the sink's account.
class CollectingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        text_ += bytes;
        largest_ = std::max(largest_, bytes.size());
        changed_.notify_all();
        return {bytes.size(), std::nullopt};
    }
    // The search covers all text gathered so far, so a part that arrived earlier, or split over
    // two writes, is still found. There is no time limit: if the part never comes, the test hangs
    // here.
    void waitFor(std::string_view part) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return text_.find(part) != std::string::npos; });
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::size_t largestWrite() const {
        std::lock_guard lock(mutex_);
        return largest_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::size_t largest_ = 0;
};

// Each item in the report, the last one included, must end in NUL, because the loop moves on from
// the NUL it finds. "a\0\0b\0" gives "a", "" and "b", so empty arguments survive; an empty report
// gives no items.
std::vector<std::string> items(const std::string& report) {
    std::vector<std::string> split;
    for (std::size_t start = 0; start < report.size();) {
        const std::size_t end = report.find('\0', start);
        split.push_back(report.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

// The Windows API table is process-wide state, so each test swaps in the real one and puts the
// earlier one back afterwards. GoogleTest builds a new fixture for each test, so a raised stop or
// collected text doesn't carry over to the next.
class ChildCommandWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before install() replaces it; in the other order TearDown would only reinstall the
        // real table.
        previous_ = win::api();
        win::install(win::real::windows());
    }
    void TearDown() override { win::install(previous_); }

    // Both streams go to the one sink, and the command listens to the fixture's stop. The new
    // process group lets a test pass processId to generateConsoleCtrlEvent as the group to signal,
    // leaving the test process's own group out of it.
    ChildCommand command(std::vector<std::string> args, std::string path = testChild()) {
        ChildCommand made = makeChildCommand(std::move(path), std::move(args), stop);
        made.stdoutSink = &sink;
        made.stderrSink = &sink;
        made.creationFlags = kCreateNewProcessGroup;
        return made;
    }

    StopSignal stop;
    CollectingSink sink;

private:
    win::WindowsApi previous_;
};

TEST_F(ChildCommandWindowsTest, CommandLineTableRoundTripsThroughTheChildsSplitter) {
    std::vector<std::string> args = {"argv"};
    for (const auto& c : testing::commandLineCases()) args.push_back(c.argument);
    ChildCommand cmd = command(args);
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // The child reports its whole argument vector, so the program path comes first and the "argv"
    // mode word is part of the expected list.
    std::vector<std::string> expected = {testChild()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(items(sink.text()), expected);
}

TEST_F(ChildCommandWindowsTest, AbsolutePathWithoutExtensionRunsTheExeBesideItUnderItsOwnName) {
    std::string path = testChild();
    path.resize(path.size() - 4);  // without ".exe"
    ChildCommand cmd = command({"argv"}, path);
    // The extension is added only to the file to run. The command line keeps the path as the
    // caller wrote it, and that is what the child sees as its first argument.
    EXPECT_EQ(cmd.executable, testChild());
    EXPECT_EQ(commandText(cmd), path + " argv");
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(items(sink.text()), (std::vector<std::string>{path, "argv"}));
}

TEST_F(ChildCommandWindowsTest, EnvironmentReachesTheChildSortedAndMerged) {
    ChildCommand cmd = command({"env"});
    // Of seven entries four remain: "ZELTO_B=3" replaces "zelto_b=1" and "PATH=C:\\tools" replaces
    // "Path=C:\\host", since the later entry wins whatever its case. The empty entry is dropped,
    // and "NOVALUE" passes through without an equals sign.
    cmd.environment = {"zelto_b=1", "ZELTO_A=2", "Path=C:\\host", "NOVALUE", "", "PATH=C:\\tools", "ZELTO_B=3"};
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // Wine puts its own SystemRoot, SystemDrive and WINE* entries at the end.
    std::vector<std::string> ours;
    for (const auto& entry : items(sink.text())) {
        const std::string upper = [&] {
            std::string u = entry;
            // toupper is undefined for negative values other than EOF, so bytes above 127 must
            // become unsigned first.
            for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return u;
        }();
        if (upper.starts_with("SYSTEMROOT=") || upper.starts_with("SYSTEMDRIVE=") || upper.starts_with("WINE"))
            continue;
        ours.push_back(entry);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"NOVALUE", "PATH=C:\\tools", "ZELTO_A=2", "ZELTO_B=3"}));
}

TEST_F(ChildCommandWindowsTest, ConfiguredNameOverridesTheHostsInAnotherCaseAsWindowsComparesThem) {
    // The host's entry first, the configured one after it, as the supervisor
    // lists them. The child looks each name up with Windows's own comparison.
    const std::string upperAe = "\xc3\x84PFEL", lowerAe = "\xc3\xa4pfel";
    // Capital and small sigma count as one name, so the configured value wins for both, but final
    // sigma stays a name of its own.
    const std::string sigma = "\xce\xa3", smallSigma = "\xcf\x83", finalSigma = "\xcf\x82";
    // These letters take two UTF-16 units each, and their cases are not matched: both entries
    // survive with their own values. The Kelvin sign and "k" likewise stay apart, though full
    // Unicode folding would join them.
    const std::string deseret = "\xf0\x90\x90\x80", smallDeseret = "\xf0\x90\x90\xa8";
    const std::string kelvin = "\xe2\x84\xaa";
    ChildCommand cmd = command({"getenv", upperAe, "getenv", lowerAe, "getenv", sigma, "getenv", smallSigma,
                                "getenv", finalSigma, "getenv", deseret, "getenv", smallDeseret, "getenv", kelvin,
                                "getenv", "k"});
    cmd.environment = {upperAe + "=host",       sigma + "=host",      finalSigma + "=final",
                       deseret + "=capital",    kelvin + "=kelvin",   lowerAe + "=configured",
                       smallSigma + "=configured", smallDeseret + "=small", "k=k"};
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(items(sink.text()), (std::vector<std::string>{"configured", "configured", "configured", "configured",
                                                            "final", "capital", "small", "kelvin", "k"}));
}

TEST_F(ChildCommandWindowsTest, DirectoryAndEmptyStandardInputReachTheChild) {
    ChildCommand cwd = command({"cwd"});
    cwd.dir = scratchDirectory();
    const Status cwdResult = run(cwd);
    ASSERT_TRUE(cwdResult.ok()) << cwdResult.error().text();
    EXPECT_EQ(items(sink.text()), std::vector<std::string>{scratchDirectory()});

    // A second sink, because the first already holds the directory report.
    CollectingSink input;
    ChildCommand in = command({"stdin"});
    in.stdoutSink = in.stderrSink = &input;
    const Status inResult = run(in);
    ASSERT_TRUE(inResult.ok()) << inResult.error().text();
    EXPECT_EQ(items(input.text()), std::vector<std::string>{"eof"});
}

TEST_F(ChildCommandWindowsTest, StandardOutputAndErrorShareOnePipeInWriteOrder) {
    // The order across the two streams can be checked only because both sinks are the same object
    // and so share one pipe; two pipes would give no order between them.
    ChildCommand cmd = command({"out", "one", "err", "two", "lines", "stderr", "2", "out", "three"});
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(sink.text(), "one\ntwo\nstderr line 1\nstderr line 2\nthree\n");
}

TEST_F(ChildCommandWindowsTest, LargeBurstArrivesWholeInReadsOfAtMost32768Bytes) {
    ChildCommand cmd = command({"burst", "stdout", "100000"});
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    const std::string text = sink.text();
    ASSERT_EQ(text.size(), 100000u);
    // The burst repeats the ten digits, so the last ten bytes show that the tail arrived in place.
    // At 32768 bytes a read, 100000 bytes need at least four writes.
    EXPECT_EQ(text.substr(99990), "0123456789");
    EXPECT_LE(sink.largestWrite(), 32768u);
}

TEST_F(ChildCommandWindowsTest, ExitCodesAndTheirTexts) {
    // The text changes form between 65535, still decimal, and 65536, the first shown in
    // hexadecimal.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "exit status 3"},
        {"65535", "exit status 65535"},
        {"65536", "exit status 0x10000"},
        {"0xC0000005", "exit status 0xc0000005"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        ChildCommand cmd = command({"exit", code});
        const Status result = run(cmd);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), text);
        // Base 0 lets stoul read both the decimal and the 0x spellings in the table.
        EXPECT_EQ(exitStatus(cmd), static_cast<std::uint32_t>(std::stoul(code, nullptr, 0)));
    }
}

TEST_F(ChildCommandWindowsTest, GrandchildHoldingTheOutputDelaysTheEndOfTheRun) {
    // The status is the child's own 4, yet the text includes what the grandchild wrote later:
    // run() waits for the pipe to close, not just for the child to exit.
    ChildCommand cmd = command({"out", "child", "grandchild", "after the child ended", "exit", "4"});
    const Status result = run(cmd);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 4");
    EXPECT_EQ(sink.text(), "child\nafter the child ended\n");
}

TEST_F(ChildCommandWindowsTest, StartFailuresGiveTheForkExecTexts) {
    const std::string notAProgram = scratchDirectory() + "\\not-a-program.exe";
    // The temporary stream closes at the end of this statement, so the file is complete and no
    // longer open when the launcher tries it.
    std::ofstream(std::filesystem::path(notAProgram)) << "plain text, no program\n";
    struct Case {
        const char* what;
        std::string path;
        std::string dir;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"missing directory", testChild(), scratchDirectory() + "\\no\\such\\dir", 267},
        {"not a program", notAProgram, "", 193},
        {"missing program", scratchDirectory() + "\\absent.exe", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildCommand cmd = command({}, c.path);
        cmd.dir = c.dir;
        const Status result = run(cmd);
        ASSERT_FALSE(result.ok());
        // The message names the program even when the directory is what failed.
        EXPECT_EQ(result.error().text(), "fork/exec " + c.path + ": " + win::systemMessage(c.code));
        EXPECT_TRUE(result.error().is(c.code));
        // No process was created, so there is no exit status, as distinct from a status of 0.
        EXPECT_EQ(exitStatus(cmd), std::nullopt);
    }
}

TEST_F(ChildCommandWindowsTest, StoppedRunCompletesOnceTheChildEndsByOtherMeans) {
    const std::string release = scratchDirectory() + "\\release-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    // A file left from an earlier run would let the child finish before the stop is raised.
    std::filesystem::remove(std::filesystem::path(release));
    ChildCommand cmd = command({"out", "waiting", "wait-file", release});
    std::promise<void> cancelled;
    int calls = 0;
    Status sent;
    cmd.cancel = [&] {
        ++calls;
        // Wine cannot deliver Ctrl-Break; on Windows this ends the child.
        sent = win::api().console->generateConsoleCtrlEvent(1, cmd.processId);
        // Set after sent is stored. A second call would throw here, as a promise takes only one
        // value.
        cancelled.set_value();
        return sent;
    };
    Status result;
    std::thread runner([&] { result = run(cmd); });
    // The child's first output proves it is running, so the stop meets a live process and not one
    // still starting.
    sink.waitFor("waiting\n");
    stop.raise();
    // Releasing the child before cancel has run could let it end normally, with no stop to test.
    cancelled.get_future().wait();
    std::ofstream(std::filesystem::path(release)) << "go\n";
    runner.join();
    std::filesystem::remove(std::filesystem::path(release));

    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(exitStatus(cmd).has_value()) << result.error().text();
    // Status 0 means the child lived on until the release file appeared, so the break must have
    // failed and run() reports that error. Any other status means the break ended the child, and
    // the exit text is reported instead.
    if (*exitStatus(cmd) == 0) {
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(result.error().text(), sent.error().text());
    } else {
        EXPECT_EQ(result.error().text(), exitText(*exitStatus(cmd)));
    }
}

// The notices of a contained command, as "leftovers ended 1" and the like.
class NoticeLog {
public:
    // The callback keeps a pointer to this log, so the log must outlive the run.
    void attach(ChildCommand& cmd) {
        cmd.containProcessTree = true;
        cmd.onContainment = [this](const ContainmentNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(testing::describe(notice));
        };
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

TEST_F(ChildCommandWindowsTest, ContainedGrandchildHoldingTheOutputIsEndedWithTheChild) {
    // Uncontained, the run would last the grandchild's two minutes.
    ChildCommand cmd = command({"out", "child", "grandchild-sleep", "120", "exit", "4"});
    NoticeLog log;
    log.attach(cmd);
    const Status result = run(cmd);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 4");
    EXPECT_EQ(sink.text(), "child\n");
    // The child exits by itself with 4; the one leftover is the sleeping grandchild, whose end
    // closes the pipe and lets run() return.
    EXPECT_EQ(log.notices(), std::vector<std::string>{"leftovers ended 1"});
}

TEST_F(ChildCommandWindowsTest, StopTimeLimitEndsAContainedChildThatOutlivesItsBreak) {
    // Wine cannot deliver the break: only the limit ends these two minutes,
    // for the child and for the grandchild that holds the pipe.
    ChildCommand cmd = command({"out", "waiting", "grandchild-sleep", "120", "sleep", "120"});
    NoticeLog log;
    log.attach(cmd);
    cmd.stopTimeout = 500;
    cmd.cancel = [&cmd] { return win::api().console->generateConsoleCtrlEvent(1, cmd.processId); };
    Status result;
    // run() blocks until the child is gone, so the stop has to be raised from this thread while
    // another one waits.
    std::thread runner([&] { result = run(cmd); });
    sink.waitFor("waiting\n");
    stop.raise();
    runner.join();

    ASSERT_FALSE(result.ok());
    // Once the limit has ended the child, its exit status is reported, not an error from cancel.
    // The single notice shows that the grandchild is not counted separately as a leftover.
    EXPECT_EQ(result.error().text(), "exit status 1");
    EXPECT_EQ(log.notices(), std::vector<std::string>{"stop timed out"});
}

}  // namespace
}  // namespace zelto::process
