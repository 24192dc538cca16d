// The child's process tree against the fake Windows: the job it is put in
// before it runs, what is ended when it ends, a job the system refuses, and
// the stop's time limit.
#include "internal/platform/process/process_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "internal/platform/process/child_command.h"
#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::process {
namespace {

using win::fake::ChildScript;
using testing::describe;

// The first test spells this path out again in the journal entry it looks for, so the two must
// change together.
constexpr char kProgram[] = R"(C:\app\svc.exe)";
// 0x2000 is JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE and 0x800 is JOB_OBJECT_LIMIT_BREAKAWAY_OK;
// together they make 0x2800.
constexpr std::uint32_t kKillOnJobCloseAndBreakawayOk = 0x2800;

// Gathers what the child writes to either stream into one string. It locks because several tests
// drive run() on a second thread.
class CollectingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        written_ += bytes;
        // Reports the full size and leaves the optional part empty, so no test here covers a sink
        // that takes less than it is given.
        return {bytes.size(), std::nullopt};
    }
    std::string written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    mutable std::mutex mutex_;
    std::string written_;
};

class ProcessTreeTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override { fake.environment.set(u"SYSTEMROOT", u"C:\\Windows"); }
    // A contained child whose stop is a Ctrl-Break to its group.
    ChildCommand command(std::uint32_t stopTimeout = 0) {
        ChildCommand made = makeChildCommand(kProgram, {}, stop);
        // Both streams share one sink, so written() cannot tell standard output from standard
        // error. The command points at the fixture's sink and must not outlive it.
        made.stdoutSink = made.stderrSink = &sink;
        // Windows addresses a Ctrl-Break (event 1 below) to a process group, and a group's id is
        // the id of the process created with this flag. That is why the child's process id can
        // serve as the target.
        made.creationFlags = kCreateNewProcessGroup;
        made.containProcessTree = true;
        made.stopTimeout = stopTimeout;
        made.cancel = [&made] { return win::api().console->generateConsoleCtrlEvent(1, made.processId); };
        // Notices are kept as text, in the order they arrive, under the lock because some tests
        // poll notices() while run() is still going on another thread.
        made.onContainment = [this](const ContainmentNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(describe(notice));
        };
        return made;
    }
    // Runs the command, raises the stop once the child exists, and waits for
    // the run to end.
    Status runAndStop(ChildCommand& cmd) {
        Status result;
        std::thread runner([&] { result = run(cmd); });
        // The stop must come after the child exists, or there would be no process group to send
        // the break to.
        fake.processes.waitForChild();
        stop.raise();
        // result is written by the runner without a lock; only the join makes it ready to read.
        runner.join();
        return result;
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // Finds the first entry equal to the whole call text, or gives -1. Tests compare these
    // positions to prove an order: with created at 4, a missing assignment gives -1 > 4, which
    // fails just as a wrong order would.
    std::ptrdiff_t journalIndex(std::string_view call) {
        const auto journal = fake.core.journal();
        auto it = std::find(journal.begin(), journal.end(), call);
        return it == journal.end() ? -1 : it - journal.begin();
    }

    StopSignal stop;
    CollectingSink sink;

private:
    // Guards notices_, which onContainment appends to and notices() copies out.
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

TEST_F(ProcessTreeTest, ChildIsPutInItsJobBeforeItRunsAndTheJobIsNeverInherited) {
    fake.processes.script({.output = {"hello\n"}});
    ChildCommand cmd = command();
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();

    const auto children = fake.processes.children();
    ASSERT_EQ(children.size(), 1u);
    // Suspended (0x4) on top of the group, the Unicode block and the
    // extended startup record.
    EXPECT_EQ(children[0].creation.creationFlags, 0x80604u);
    // A job handle held by the child would keep the job open after the host closed its own, and
    // kill-on-close acts only when the last handle goes.
    EXPECT_THAT(children[0].inherited, ::testing::Each(::testing::Not(::testing::HasSubstr("job"))));
    const auto jobs = fake.processes.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].limitFlags, kKillOnJobCloseAndBreakawayOk);
    EXPECT_THAT(jobs[0].processIds, ::testing::ElementsAre(children[0].processId));
    EXPECT_FALSE(jobs[0].terminated);

    // The journal names the child's main thread by the process id too, so this one number finds
    // both the process and the thread entries.
    const std::string pid = std::to_string(children[0].processId);
    const auto created = journalIndex("CreateProcessW C:\\app\\svc.exe");
    const auto assigned = journalIndex("AssignProcessToJobObject job 1 process " + pid);
    const auto resumed = journalIndex("ResumeThread thread " + pid);
    // Anchors the chain of comparisons below: once this position is known to be 0 or more, an
    // entry that is absent (-1) fails its check.
    ASSERT_GE(created, 0);
    EXPECT_GT(assigned, created);
    EXPECT_GT(resumed, assigned);
    EXPECT_GT(journalIndex("CloseHandle thread " + pid), resumed);
    EXPECT_EQ(sink.written(), "hello\n");
    EXPECT_THAT(notices(), ::testing::IsEmpty());
}

TEST_F(ProcessTreeTest, WithoutContainmentTheChildRunsAsBeforeWithNoJob) {
    ChildCommand cmd = command();
    cmd.containProcessTree = false;
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // 0x80000 for the extended startup record, 0x400 for the Unicode block and 0x200 for the
    // group. Without a job the suspended bit 0x4 is absent, so no ResumeThread is expected either.
    EXPECT_EQ(fake.processes.children().at(0).creation.creationFlags, 0x80600u);
    EXPECT_THAT(fake.processes.jobs(), ::testing::IsEmpty());
    EXPECT_EQ(journalIndex("ResumeThread thread " + std::to_string(cmd.processId)), -1);
}

TEST_F(ProcessTreeTest, WhatTheEndedChildLeftIsEndedSoItsCodeComesAtOnce) {
    // A grandchild holds the output pipe: without the job the run would wait
    // for it as long as it lives.
    fake.processes.script({.output = {"child\n"}, .exitCode = 5, .outputOutlivesChild = true});
    ChildCommand cmd = command();
    const Status result = run(cmd);

    ASSERT_FALSE(result.ok());
    // The child's own code 5 is reported, although the job was then terminated with kEndedByHost.
    EXPECT_EQ(result.error().text(), "exit status 5");
    EXPECT_EQ(exitStatus(cmd), 5u);
    EXPECT_THAT(notices(), ::testing::ElementsAre("leftovers ended 1"));
    const auto jobs = fake.processes.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].terminated);
    EXPECT_EQ(jobs[0].terminationCode, kEndedByHost);
    EXPECT_EQ(sink.written(), "child\n");
}

// Counting and ending fail independently. When the count is refused the job is still terminated
// and the notice says 0; when the termination is refused the notice carries the 1 that was
// counted, and the run waits for the pipe.
TEST_F(ProcessTreeTest, LeftoversThatCannotBeCountedOrEndedAreToldWithTheReason) {
    const std::string denied = win::systemMessage(win::code::accessDenied);
    const struct {
        const char* call;
        std::string notice;
        bool terminated;
    } cases[] = {
        {"QueryInformationJobObject", "leftovers ended 0: QueryInformationJobObject: " + denied, true},
        {"TerminateJobObject", "leftovers ended 1: TerminateJobObject: " + denied, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.call);
        fake.fail(c.call, win::code::accessDenied, 1);
        fake.processes.script({.outputOutlivesChild = true});
        ChildCommand cmd = command();
        Status result;
        std::thread runner([&] { result = run(cmd); });
        // The fake keeps its children and jobs between rounds, as the fixture keeps its notices,
        // so round i looks for child i + 1, job i + 1 and the notice at index i.
        const auto child = fake.processes.waitForChild(i + 1);
        // A grandchild that could not be ended keeps the run going until it
        // lets the pipe go.
        if (!c.terminated) {
            // The attempt must be in the journal before the pipe is released; otherwise the
            // grandchild could be gone before anything tried to end it. In round 1 the entry is
            // "TerminateJobObject job 2 1", the last number being the exit code.
            const std::string tried = "TerminateJobObject job " + std::to_string(i + 1) + " 1";
            while (journalIndex(tried) < 0) std::this_thread::yield();
            fake.processes.releaseOutput(child.processId);
        }
        runner.join();
        // Trouble with the leftovers is only told in the notice; the child ended with 0, so the
        // run still succeeds.
        EXPECT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(notices().at(i), c.notice);
        EXPECT_EQ(fake.processes.jobs().at(i).terminated, c.terminated);
    }
}

// Each step of setting up the job is refused in turn. A refusal at creation or at the limits comes
// before the child is created, so it starts unsuspended; a refused assignment comes after, so the
// flags still hold 0x4 and the child has to be resumed.
TEST_F(ProcessTreeTest, RefusedJobIsToldAndTheChildRunsOutsideIt) {
    const std::string denied = win::systemMessage(win::code::accessDenied);
    const struct {
        const char* call;
        std::uint32_t creationFlags;  // suspended only when a job was made
    } cases[] = {
        {"CreateJobObjectW", 0x80600},
        {"SetInformationJobObject", 0x80600},
        {"AssignProcessToJobObject", 0x80604},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.call);
        // The refusal has to be used up within its round: if CreateJobObjectW still failed in the
        // second round, the notice would name it instead of SetInformationJobObject.
        fake.fail(c.call, win::code::accessDenied, 1);
        fake.processes.script({.output = {"ran\n"}, .outputOutlivesChild = true});
        ChildCommand cmd = command();
        Status result;
        std::thread runner([&] { result = run(cmd); });
        const auto child = fake.processes.waitForChild(i + 1);
        // Outside a job, a grandchild holds the run as it always did.
        while (notices().size() < i + 1) std::this_thread::yield();
        fake.processes.releaseOutput(child.processId);
        runner.join();

        EXPECT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(fake.processes.children().at(i).creation.creationFlags, c.creationFlags);
        EXPECT_EQ(notices().at(i), std::string("job refused: ") + c.call + ": " + denied);
        // The refusal is the round's only notice: with no job holding the child, nothing is
        // reported about the grandchild that outlived it.
        EXPECT_EQ(notices().size(), i + 1);
    }
    EXPECT_EQ(sink.written(), "ran\nran\nran\n");
}

// A child left suspended would never end by itself, so it is terminated with kEndedByHost. The
// caller sees a failed start, not an exit status, even though a process briefly existed.
TEST_F(ProcessTreeTest, ChildThatCannotBeResumedIsEndedAndTheStartFails) {
    fake.fail("ResumeThread", win::code::accessDenied, 1);
    ChildCommand cmd = command();
    const Status result = run(cmd);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              std::string("fork/exec ") + kProgram + ": ResumeThread: " + win::systemMessage(win::code::accessDenied));
    EXPECT_FALSE(exitStatus(cmd).has_value());
    const auto child = fake.processes.children().at(0);
    EXPECT_FALSE(child.running);
    EXPECT_EQ(child.exitCode, kEndedByHost);
}

TEST_F(ProcessTreeTest, StopTimeLimitEndsAChildThatIgnoresTheBreakWithItsWholeJob) {
    // The fake has no clock: the limit is over as soon as it is waited for.
    fake.processes.script({.output = {"up\n"}, .waitForRelease = true, .outputOutlivesChild = true});
    ChildCommand cmd = command(2000);
    const Status result = runAndStop(cmd);
    const auto child = fake.processes.children().at(0);

    ASSERT_FALSE(result.ok());
    // The child never chose a code; the 1 is the one its job was terminated with.
    EXPECT_EQ(result.error().text(), "exit status 1");
    // The break is sent once and comes first; the limit only adds the forced end.
    EXPECT_EQ(fake.console.ctrlEvents().size(), 1u);
    // The supervisor's wait, and the watcher's for the limit.
    const auto journal = fake.core.journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "WaitForSingleObject process " + std::to_string(child.processId)),
              2);
    // The whole job went at the limit: nothing is left to end afterwards.
    EXPECT_THAT(notices(), ::testing::ElementsAre("stop timed out"));
    EXPECT_EQ(fake.processes.jobs().at(0).terminationCode, kEndedByHost);
}

TEST_F(ProcessTreeTest, StopTimeLimitIsNotReachedByAChildThatEndsOnTheBreak) {
    // 0xC000013A is STATUS_CONTROL_C_EXIT, the usual code of a process ended by a console break.
    // The error text shows it in hexadecimal, while small codes such as 5 appear in decimal.
    fake.processes.script({.waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
    ChildCommand cmd = command(2000);
    const Status result = runAndStop(cmd);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 0xc000013a");
    EXPECT_THAT(notices(), ::testing::IsEmpty());
    // The child left nothing behind, so neither the limit nor the cleanup had a reason to
    // terminate the job.
    EXPECT_FALSE(fake.processes.jobs().at(0).terminated);
}

TEST_F(ProcessTreeTest, StopTimeLimitWithoutAJobEndsTheChildAlone) {
    fake.processes.script({.waitForRelease = true});
    ChildCommand cmd = command(2000);
    cmd.containProcessTree = false;
    const Status result = runAndStop(cmd);
    const auto child = fake.processes.children().at(0);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 1");
    EXPECT_THAT(notices(), ::testing::ElementsAre("stop timed out"));
    // With no job, the limit falls back to TerminateProcess on the child, using the same exit code
    // 1.
    EXPECT_GE(journalIndex("TerminateProcess process " + std::to_string(child.processId) + " 1"), 0);
}

TEST_F(ProcessTreeTest, ChildThatCannotBeEndedAtTheLimitIsWaitedForAsWithoutOne) {
    fake.fail("TerminateJobObject", win::code::accessDenied, 1);
    fake.processes.script({.waitForRelease = true});
    ChildCommand cmd = command(2000);
    Status result;
    // runAndStop() would not do here: it joins right after the stop, but this run ends only once
    // the test releases the child.
    std::thread runner([&] { result = run(cmd); });
    const auto child = fake.processes.waitForChild();
    stop.raise();
    while (notices().empty()) std::this_thread::yield();
    EXPECT_TRUE(fake.processes.children().at(0).running);
    // The child's own 0 decides the result, so the run succeeds although it was stopped and its
    // limit had passed.
    fake.processes.release(child.processId, 0);
    runner.join();

    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(notices(), ::testing::ElementsAre("stop timed out: TerminateJobObject: " +
                                                  win::systemMessage(win::code::accessDenied)));
}

TEST_F(ProcessTreeTest, WithoutATimeLimitTheStopWaitsForTheChildAsLongAsItRuns) {
    fake.processes.script({.waitForRelease = true});
    // 0 means no limit, not a limit that is over at once.
    ChildCommand cmd = command(0);
    Status result;
    std::thread runner([&] { result = run(cmd); });
    const auto child = fake.processes.waitForChild();
    stop.raise();
    while (fake.console.ctrlEvents().empty()) std::this_thread::yield();
    EXPECT_TRUE(fake.processes.children().at(0).running);
    fake.processes.release(child.processId, 0);
    runner.join();

    EXPECT_TRUE(result.ok()) << result.error().text();
    const auto journal = fake.core.journal();
    // One wait, the supervisor's: without a limit no watcher waits on the process, whereas the
    // ignored break under a limit gives two.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "WaitForSingleObject process " + std::to_string(child.processId)),
              1);
    EXPECT_THAT(notices(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zelto::process
