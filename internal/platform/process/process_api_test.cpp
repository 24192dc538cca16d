// The process boundary, written once and run against both halves: natively
// against the fake, and under Wine against the real one with the test child.
// A child writes through an inherited pipe; the reader gets its bytes, then
// the end of the stream once the child and every duplicate have closed it.
// A job holds a child from its suspended start and ends it.
#include <gtest/gtest.h>

#include <array>

#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

#ifdef ZELTO_REAL_HALF
#include "internal/platform/windows/real/real_windows.h"
#else
#include "internal/platform/windows/fake/fake_windows_test.h"
#endif

namespace zelto::win {
namespace {

#ifdef ZELTO_REAL_HALF
// Drives the process and job interfaces through api(), so the same test bodies run on either
// implementation. The build picks one of two fixtures with the same name; both offer describeChild
// for a child that prints and exits, and describeLongChild for one that keeps running. The tests
// fill in the rest of the creation record, start the child, and then watch it through its pipe,
// its process handle or its job. Handle lifetimes matter throughout, since the end of a pipe and
// the end of a job both depend on the last handle closing.
class ProcessApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The installed interfaces are global, so they are saved before being replaced and put
        // back in TearDown; otherwise later tests would run on the real ones.
        previous_ = api();
        install(real::windows());
    }
    void TearDown() override { install(previous_); }
    // The real child writes "hello" and a line feed.
    void describeChild(ProcessApi::Creation& creation) {
        const std::string child = process::testing::testChild();
        creation.applicationName = toUtf16(child);
        // The program is quoted so that a path with spaces remains one argument.
        creation.commandLine = toUtf16("\"" + child + "\" out hello");
    }
    // The real child sleeps a minute: only its job can end it sooner.
    void describeLongChild(ProcessApi::Creation& creation) {
        const std::string child = process::testing::testChild();
        creation.applicationName = toUtf16(child);
        creation.commandLine = toUtf16("\"" + child + "\" sleep 60");
    }

private:
    WindowsApi previous_;
};
#else
class ProcessApiTest : public fake::FakeWindowsTest {
protected:
    void describeChild(ProcessApi::Creation& creation) {
        creation.applicationName = u"C:\\child.exe";
        // The scripted output equals what the real child writes, so one expected string serves
        // both builds.
        fake.processes.script({.output = {"hello\n"}});
    }
    void describeLongChild(ProcessApi::Creation& creation) {
        creation.applicationName = u"C:\\child.exe";
        // The scripted child doesn't exit by itself, matching the long sleep of the real one.
        fake.processes.script({.waitForRelease = true});
    }
};
#endif

TEST_F(ProcessApiTest, PipeCarriesTheChildsOutputThenEndsWithBrokenPipe) {
    ProcessApi& process = *api().process;
    auto pipe = process.createPipe();
    ASSERT_TRUE(pipe.ok()) << pipe.error().text();
    auto nul = process.openNullDevice(false);
    ASSERT_TRUE(nul.ok()) << nul.error().text();

    ProcessApi::Creation creation;
    describeChild(creation);
    // The explicit length keeps the embedded nulls, at which a plain string construction would
    // stop. 24 is 21 characters of text, the two written nulls and the literal's own terminator.
    creation.environmentBlock = std::u16string(u"SYSTEMROOT=C:\\windows\0\0", 24);
    creation.creationFlags = 0x80600;
    // Declared outside the block so that the process handle outlives the inheritable duplicates,
    // which close at the block's end.
    std::optional<Result<ProcessApi::Created>> created;
    {
        auto in = process.duplicateInheritable(nul->get());
        auto out = process.duplicateInheritable(pipe->write.get());
        // Output and error get separate duplicates of the same write end, so both streams arrive
        // in one pipe.
        auto err = process.duplicateInheritable(pipe->write.get());
        ASSERT_TRUE(in.ok()) << in.error().text();
        ASSERT_TRUE(out.ok()) << out.error().text();
        ASSERT_TRUE(err.ok()) << err.error().text();
        creation.stdInput = in->get();
        creation.stdOutput = out->get();
        creation.stdError = err->get();
        creation.inheritedHandles = {in->get(), out->get(), err->get()};
        created = process.createProcess(creation);
    }
    // The host's own write end must close before reading starts. While it is open the pipe has a
    // writer, and the last read would wait forever instead of reporting the end.
    pipe->write.reset();
    ASSERT_TRUE(created->ok()) << created->error().text();

    std::string received;
    std::array<std::byte, 64> buffer;
    // A read may return only part of the output, so the pieces are collected until the broken pipe
    // error, which marks the normal end here.
    for (;;) {
        auto count = process.readFile(pipe->read.get(), buffer);
        if (!count) {
            EXPECT_TRUE(count.error().is(code::brokenPipe)) << count.error().text();
            break;
        }
        received.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    EXPECT_EQ(received, "hello\n");

    const Handle child = (*created)->process.get();
    // The wait has no time limit; the pipe's end alone doesn't prove that the process has exited
    // and has its final exit code.
    auto waited = process.waitForSingleObject(child, 0xFFFFFFFF);
    ASSERT_TRUE(waited.ok()) << waited.error().text();
    EXPECT_EQ(*waited, 0u);
    auto exitCode = process.getExitCodeProcess(child);
    ASSERT_TRUE(exitCode.ok()) << exitCode.error().text();
    EXPECT_EQ(*exitCode, 0u);
}

TEST_F(ProcessApiTest, JobHoldsASuspendedChildAndEndsItOnTerminationOrOnItsLastClose) {
    ProcessApi& process = *api().process;
    JobApi& jobs = *api().jobs;
    // 0x2800 is 0x2000, kill on job close, plus 0x800, breakaway allowed. The second pass depends
    // on the first of these.
    constexpr std::uint32_t kKillOnJobCloseAndBreakawayOk = 0x2800;
    constexpr std::uint32_t kSuspendedNewGroupUnicode = 0x604;
    constexpr std::uint32_t kWaitTimeout = 258;

    for (const bool byTermination : {true, false}) {
        SCOPED_TRACE(byTermination ? "terminated" : "last handle closed");
        auto job = jobs.createJobObject();
        ASSERT_TRUE(job.ok()) << job.error().text();
        const Status limited = jobs.setJobLimits(job->get(), kKillOnJobCloseAndBreakawayOk);
        ASSERT_TRUE(limited.ok()) << limited.error().text();
        auto active = jobs.activeProcesses(job->get());
        ASSERT_TRUE(active.ok()) << active.error().text();
        EXPECT_EQ(*active, 0u);

        ProcessApi::Creation creation;
        describeLongChild(creation);
        creation.environmentBlock = std::u16string(u"SYSTEMROOT=C:\\windows\0\0", 24);
        creation.creationFlags = kSuspendedNewGroupUnicode;
        std::optional<Result<ProcessApi::Created>> made;
        {
            auto nul = process.openNullDevice(true);
            ASSERT_TRUE(nul.ok()) << nul.error().text();
            auto inherited = process.duplicateInheritable(nul->get());
            ASSERT_TRUE(inherited.ok()) << inherited.error().text();
            // One inheritable handle serves all three streams, so it is listed only once for
            // inheritance.
            creation.stdInput = creation.stdOutput = creation.stdError = inherited->get();
            creation.inheritedHandles = {inherited->get()};
            made = process.createProcess(creation);
        }
        auto& created = *made;
        ASSERT_TRUE(created.ok()) << created.error().text();
        ASSERT_NE(created->thread.get(), nullptr) << "a suspended child's thread is kept";

        // The child joins the job while still suspended; if it ran first, it could start processes
        // outside the job.
        const Status assigned = jobs.assignProcessToJobObject(job->get(), created->process.get());
        ASSERT_TRUE(assigned.ok()) << assigned.error().text();
        active = jobs.activeProcesses(job->get());
        ASSERT_TRUE(active.ok()) << active.error().text();
        EXPECT_EQ(*active, 1u);
        const Status resumed = process.resumeThread(created->thread.get());
        ASSERT_TRUE(resumed.ok()) << resumed.error().text();
        // Closing the thread handle doesn't stop the thread, and it is not needed after the
        // resume.
        created->thread.reset();

        const Handle child = created->process.get();
        // A zero timeout only polls, so the timeout result means the child is still running.
        auto running = process.waitForSingleObject(child, 0);
        ASSERT_TRUE(running.ok()) << running.error().text();
        EXPECT_EQ(*running, kWaitTimeout) << "the child runs once resumed";
        if (byTermination) {
            // An exit code of 7 can't be mistaken for a normal exit with 0, so the later check
            // shows that the termination set it.
            const Status terminated = jobs.terminateJobObject(job->get(), 7);
            ASSERT_TRUE(terminated.ok()) << terminated.error().text();
        } else {
            // This is the job's only handle, so the reset triggers the kill-on-close limit.
            job->reset();
        }
        // A minute is the child's own end: the job ends it long before.
        auto waited = process.waitForSingleObject(child, 30000);
        ASSERT_TRUE(waited.ok()) << waited.error().text();
        EXPECT_EQ(*waited, 0u) << "the job did not end its child";
        if (byTermination) {
            auto exitCode = process.getExitCodeProcess(child);
            ASSERT_TRUE(exitCode.ok()) << exitCode.error().text();
            EXPECT_EQ(*exitCode, 7u);
        }
    }
}

}  // namespace
}  // namespace zelto::win
