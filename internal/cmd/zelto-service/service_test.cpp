// zeltoService and serviceManager against the fake Windows: the child
// command, what the end of the child means, and the statuses the SCM sees
// through the real dispatcher for every way a start of the service ends.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "internal/cmd/zelto-service/service_windows.h"
#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::host {
namespace {

using win::fake::ChildScript;
using win::fake::FakeWindowsTest;
using WinStatus = win::ServiceApi::ServiceStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An upper limit and not a delay: a wait returns as soon as its event comes, and the limit is
// reached only when something hangs.
constexpr std::chrono::seconds kHangGuard{30};
// Larger than the greatest signed 32-bit value, so a code that passed through a signed int on its
// way to the log would show up as negative.
constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kControlCExit = 0xC000013A;

// A log record with its attributes rendered as text, in order.
struct Record {
    textlog::Level level;
    std::string message;
    std::vector<std::pair<std::string, std::string>> attrs;
    // Compares level, message and the attributes in order, so an extra, missing or reordered
    // attribute fails an expectation too.
    bool operator==(const Record&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Record& r) {
        out << static_cast<int>(r.level) << " " << r.message;
        for (const auto& [key, value] : r.attrs) out << " " << key << "=" << value;
        return out;
    }
};

// Renders each attribute to text inside log, because the views and error pointers it is given
// belong to the caller and need not outlive the call. The mutex is there because the supervisor
// may log on its own thread while the test reads.
class RecordingLogger final : public textlog::Logger {
public:
    void log(textlog::Level level, std::string_view message, std::initializer_list<textlog::Attr> attrs) override {
        Record record{level, std::string(message), {}};
        for (const textlog::Attr& attr : attrs) {
            std::string value;
            if (const auto* text = std::get_if<std::string_view>(&attr.value)) value = *text;
            if (const auto* number = std::get_if<std::int64_t>(&attr.value)) value = std::to_string(*number);
            // A null error pointer becomes "<nil>" and is not followed. An attribute of a kind not
            // tested for here would leave the value empty.
            if (const auto* error = std::get_if<const Error*>(&attr.value)) value = *error ? (*error)->text() : "<nil>";
            record.attrs.emplace_back(attr.key, value);
        }
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    // Returns a copy made under the lock, so a test can go through it while a supervisor is still
    // logging.
    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

class RecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        // A failing sink reports that it took no bytes and keeps failing for as long as failure is
        // set. Tests set it before the child starts, since the field is written without the lock.
        if (failure) return {0, *failure};
        written += bytes;
        return {bytes.size(), std::nullopt};
    }
    std::optional<Error> failure;
    std::string written;

private:
    std::mutex mutex_;
};

// The command is the path and the arguments joined by single spaces without quotes, so the
// argument "two words" cannot be told from two arguments in the log.
Record starting(const std::string& command) {
    return {textlog::Level::Info, "starting program", {{"command", command}}};
}
Record exited(std::int64_t code) {
    return {textlog::Level::Info, "service exited", {{"exit_code", std::to_string(code)}}};
}
// The order of the attributes matters, since records are compared element by element: err first,
// then exit_code.
Record exitedWithError(const std::string& err, std::int64_t code) {
    return {textlog::Level::Error, "service exited with error", {{"err", err}, {"exit_code", std::to_string(code)}}};
}

// The two trailing zeros are the checkpoint and the wait hint. A test that expects a hint copies a
// status and sets the field, as the time limit test does.
WinStatus reported(std::uint32_t state, std::uint32_t accepted = 0, std::uint32_t win32Exit = 0,
                   std::uint32_t specificExit = 0) {
    return WinStatus{0x10, state, accepted, win32Exit, specificExit, 0, 0};
}
const WinStatus kStartPending = reported(2);
// Of these four statuses, running is the one that accepts controls; the others leave accepted at
// 0.
const WinStatus kRunning = reported(4, 0x5);
const WinStatus kStopPending = reported(3);
const WinStatus kStopped = reported(1);

const std::string kProgram = "C:\\app\\child.exe";

class ServiceHostTest : public FakeWindowsTest {
protected:
    void SetUp() override {
        // The program must exist in the fake's files for its path to resolve; the test of the
        // resolution failure uses a name that was never added.
        fake.files.addFile(u"C:\\app\\child.exe");
        fake.environment.setEntries({u"=C:=C:\\app", u"Path=C:\\windows", u"TEMP=C:\\temp"});
    }
    serviceManagerConfig config(std::string path = kProgram) {
        // Positional, in the field order of serviceManagerConfig. Both streams go to one sink, and
        // process containment and the stop time limit keep their defaults unless a test sets them.
        return {std::move(path), {"--flag", "two words"}, {"EXTRA=1"}, "C:\\app", &sink, &sink};
    }

    RecordingLogger logger;
    RecordingSink sink;
};

TEST_F(ServiceHostTest, BuildCommandTakesTheHostEnvironmentThenTheConfiguredEntries) {
    StopSignal stop;
    const serviceManager manager{logger, config()};
    const auto command = manager.buildCommand(stop);
    EXPECT_EQ(command->path, kProgram);
    EXPECT_THAT(command->args, ElementsAre(kProgram, "--flag", "two words"));
    EXPECT_EQ(command->dir, "C:\\app");
    // The host's entries keep their order, including the drive entry that begins with "=", and the
    // configured ones come after them.
    EXPECT_THAT(command->environment, ElementsAre("=C:=C:\\app", "Path=C:\\windows", "TEMP=C:\\temp", "EXTRA=1"));
    EXPECT_EQ(command->stdoutSink, &sink);
    EXPECT_EQ(command->stderrSink, &sink);
    // 0x200 is CREATE_NEW_PROCESS_GROUP. It makes the child's process id a group id, which is what
    // lets a stop address Ctrl-Break to the child and not to the host on the same console.
    EXPECT_EQ(command->creationFlags, 0x200u);
    EXPECT_FALSE(command->resolutionFailure.has_value());
    EXPECT_THAT(fake.processes.children(), IsEmpty());

    // A host environment that cannot be read is no failure: the child is built with the configured
    // entries alone.
    fake.fail("GetEnvironmentStringsW", win::code::accessDenied);
    EXPECT_THAT(manager.buildCommand(stop)->environment, ElementsAre("EXTRA=1"));
}

TEST_F(ServiceHostTest, CancelActionSendsCtrlBreakToTheChildsGroupAndReportsItsFailure) {
    StopSignal stop;
    const serviceManager manager{logger, config()};
    auto command = manager.buildCommand(stop);
    // Set after buildCommand has returned, as a start would do, so the cancel action has to read
    // the id when it is called and cannot keep one from when it was made.
    command->processId = 4242;
    const Status sent = command->cancel();
    EXPECT_TRUE(sent.ok()) << sent.error().text();

    fake.fail("GenerateConsoleCtrlEvent", win::code::invalidHandle);
    const Status failed = command->cancel();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), win::code::invalidHandle);

    const auto events = fake.console.ctrlEvents();
    // Two events for two calls: the fake records the attempt that fails as well.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.ctrlEvent, 1u);
        EXPECT_EQ(event.processGroupId, 4242u);
    }
}

// How the end of the child decides the records and the process exit code.
struct EndCase {
    // Also becomes the test's name through caseName, so names must still differ once every other
    // character has turned into an underscore.
    const char* name;
    std::string path;
    ChildScript script;
    const char* faultFunction;  // injected with ERROR_INVALID_HANDLE, or null
    bool sinkFails;
    // The record after "starting program": no "err" for "service exited";
    // else "err" is errText followed by the system message of errCode.
    std::optional<std::string> errText;
    // Kept as a code because the table is built before any fixture exists; the test looks up the
    // system message while the fake is in place.
    std::optional<std::uint32_t> errCode;
    std::int64_t loggedExitCode;
    std::uint32_t processExitCode;
};

std::vector<EndCase> endCases() {
    ChildScript exit3;
    exit3.exitCode = 3;
    ChildScript accessViolation;
    accessViolation.exitCode = kAccessViolation;
    ChildScript missingProgram;
    missingProgram.createFailure = win::code::fileNotFound;
    ChildScript writesThenExits0;
    writesThenExits0.output = {"hello\n"};
    // The exit code for an end without a status: -1 in the log and, as an unsigned 32-bit value,
    // 4294967295 for the process.
    constexpr std::uint32_t all32 = 4294967295u;
    // A failing sink turns an exit with 0 into an error record but leaves the process exit code at
    // 0. Where no process was made or the wait failed, there is no status to pass on and the pair
    // is -1 and 4294967295.
    return {
        {"empty path", "", {}, nullptr, false, "exec: no command", {}, -1, all32},
        {"start fails", kProgram, missingProgram, nullptr, false, "fork/exec " + kProgram + ": ",
         win::code::fileNotFound, -1, all32},
        {"exit 0", kProgram, {}, nullptr, false, {}, {}, 0, 0},
        {"exit 3", kProgram, exit3, nullptr, false, "exit status 3", {}, 3, 3},
        {"access violation",
         kProgram,
         accessViolation,
         nullptr,
         false,
         "exit status 0xc0000005",
         {},
         3221225477,
         kAccessViolation},
        {"sink fails, exit 0", kProgram, writesThenExits0, nullptr, true, "event log full", {}, 0, 0},
        {"wait fails",
         kProgram,
         {},
         "WaitForSingleObject",
         false,
         "WaitForSingleObject: ",
         win::code::invalidHandle,
         -1,
         all32},
    };
}

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class ChildEndTest : public ServiceHostTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ChildEndTest, LogsTheEndAndExitsWithTheChildsCode) {
    const EndCase& c = GetParam();
    fake.processes.script(c.script);
    if (c.faultFunction != nullptr) fake.fail(c.faultFunction, win::code::invalidHandle);
    if (c.sinkFails) sink.failure = Error("event log full");
    // ExitProcess returns at once in the fake, so run comes back here.
    fake.exit.release();

    const serviceManager manager{logger, config(c.path)};
    // The signal is never raised, so each end counts as the child's own and has to reach
    // ExitProcess.
    manager.run(StopSignal{});

    EXPECT_EQ(fake.exit.exitCode(), c.processExitCode);
    const Record end =
        c.errText ? exitedWithError(*c.errText + (c.errCode ? win::systemMessage(*c.errCode) : ""), c.loggedExitCode)
                  : exited(c.loggedExitCode);
    EXPECT_THAT(logger.records(), ElementsAre(starting(c.path + " --flag two words"), end));
}

std::string caseName(const ::testing::TestParamInfo<EndCase>& param) {
    std::string name = param.param.name;
    // GoogleTest allows only letters, digits and underscores here: "sink fails, exit 0" becomes
    // "sink_fails__exit_0". The cast matters because isalnum is undefined for a negative char.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildEndTest, ::testing::ValuesIn(endCases()), caseName);

TEST_F(ServiceHostTest, ResolutionFailureIsLoggedWithTheLaunchersText) {
    fake.exit.release();
    const serviceManager manager{logger, config("nowhere-to-be-found")};
    // Copied by value, since the command it comes from is a temporary that is gone at the end of
    // the statement. The text serves as the expectation for run, which builds its own command and
    // must log the same words with nothing added.
    const std::optional<Error> failure = manager.buildCommand(StopSignal{})->resolutionFailure;
    ASSERT_TRUE(failure.has_value());

    manager.run(StopSignal{});
    EXPECT_EQ(fake.exit.exitCode(), 4294967295u);
    EXPECT_THAT(fake.processes.children(), IsEmpty());
    ASSERT_EQ(logger.records().size(), 2u);
    EXPECT_EQ(logger.records()[1], exitedWithError(failure->text(), -1));
}

TEST_F(ServiceHostTest, OutOfMemoryOnTheWayIsLoggedAndEndsTheHostWithoutAnExitStatus) {
    // An exception leaving the supervisor's thread would abort the host with
    // no word: it says why instead, and exits as for a child without status.
    const struct {
        // The call in which the exception is thrown. The environment is read while the command is
        // built, before the first record; the other two calls come after it.
        const char* step;
        bool announced;  // "starting program" came before
    } cases[] = {{"GetEnvironmentStringsW", false}, {"CreateProcessW", true}, {"WaitForSingleObject", true}};
    std::size_t exits = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        RecordingLogger records;
        fake.core.onCall(c.step, [] { throw std::bad_alloc(); });
        fake.exit.release();
        const serviceManager manager{records, config()};
        manager.run(StopSignal{});
        // An empty action takes the hook away, so the next round fails in its own step and not in
        // this one.
        fake.core.onCall(c.step, {});

        const auto journal = fake.core.journal();
        // The journal runs on across the rounds, so the count must grow by exactly one each time:
        // 1, 2, then 3.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "ExitProcess 4294967295"), ++exits);
        std::vector<Record> expected;
        if (c.announced) expected.push_back(starting(kProgram + " --flag two words"));
        expected.push_back(exitedWithError("out of memory", -1));
        EXPECT_EQ(records.records(), expected);
    }
}

TEST_F(ServiceHostTest, StopRaisedBeforeTheStartMakesNoProcessAndReturnsQuietly) {
    StopSignal stop;
    stop.raise();
    const serviceManager manager{logger, config()};
    manager.run(stop);
    // The start is announced before the signal is looked at, so this record appears although no
    // process follows.
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words")));
    EXPECT_THAT(fake.processes.children(), IsEmpty());
    // run returned without calling ExitProcess, which leaves it to the service to report that it
    // stopped.
    EXPECT_FALSE(fake.exit.exitCode().has_value());
}

TEST_F(ServiceHostTest, StopRaisedWhileTheChildIsBeingMadeMakesNoProcessAndReturnsQuietly) {
    // As a script that runs sc start and sc stop at once can: the stop comes
    // after the first test but before the process is created.
    StopSignal stop;
    // The hook holds a copy of the signal. Copies share one state, so raising this one is seen by
    // the supervisor, which has passed its first test by the time it makes the pipes.
    fake.core.onCall("CreatePipe", [stop]() mutable { stop.raise(); });
    const serviceManager manager{logger, config()};
    manager.run(stop);
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words")));
    EXPECT_THAT(fake.processes.children(), IsEmpty());
    EXPECT_THAT(fake.console.ctrlEvents(), IsEmpty());
    EXPECT_FALSE(fake.exit.exitCode().has_value());
}

TEST_F(ServiceHostTest, StopWhileTheChildRunsSendsOneCtrlBreakAndReturnsAfterItsEnd) {
    ChildScript script;
    script.waitForRelease = true;
    script.exitOnCtrlBreak = kControlCExit;
    fake.processes.script(script);
    StopSignal stop;
    const serviceManager manager{logger, config()};
    auto supervisor = std::async(std::launch::async, [&] { manager.run(stop); });
    // The stop may be raised only once the child exists; earlier it would take the path without a
    // process, which the two tests above cover.
    const auto child = fake.processes.waitForChild();
    stop.raise();
    ASSERT_EQ(supervisor.wait_for(kHangGuard), std::future_status::ready);

    // The child ended with 0xC000013A, but after a stop its code is dropped: the host neither logs
    // it nor exits with it.
    EXPECT_FALSE(fake.exit.exitCode().has_value());
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words")));
    const auto events = fake.console.ctrlEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ctrlEvent, 1u);
    EXPECT_EQ(events[0].processGroupId, child.processId);
}

TEST_F(ServiceHostTest, ContainedChildsLeftoversAreEndedAndCountedBeforeTheHostExits) {
    ChildScript script;
    script.exitCode = 5;
    script.outputOutlivesChild = true;  // a grandchild holds the pipe
    fake.processes.script(script);
    fake.exit.release();
    serviceManagerConfig cfg = config();
    cfg.containProcessTree = true;
    const serviceManager manager{logger, cfg};
    manager.run(StopSignal{});

    EXPECT_EQ(fake.exit.exitCode(), 5u);
    // The leftovers are ended after the child itself and before its end is logged. The count of 1
    // is the grandchild that held the pipe.
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words"),
                                              Record{textlog::Level::Info, "ended leftover processes", {{"count", "1"}}},
                                              exitedWithError("exit status 5", 5)));
}

TEST_F(ServiceHostTest, RefusedJobIsOneErrorRecordAndTheChildRunsWithoutIt) {
    fake.fail("AssignProcessToJobObject", win::code::accessDenied);
    fake.exit.release();
    serviceManagerConfig cfg = config();
    cfg.containProcessTree = true;
    const serviceManager manager{logger, cfg};
    manager.run(StopSignal{});

    EXPECT_EQ(fake.exit.exitCode(), 0u);
    const Record refused{textlog::Level::Error,
                         "child runs without job object",
                         {{"err", "AssignProcessToJobObject: " + win::systemMessage(win::code::accessDenied)}}};
    // The refusal costs the containment and nothing more: the child still runs to its end, and its
    // code 0 becomes the host's.
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words"), refused, exited(0)));
}

// The margin is 3000: a limit of 2000 gives 5000. The last case would pass the 32-bit range and
// wrap round to 1999, so the sum is held at the largest value. A limit of 0 means there is none,
// and then no hint is given.
TEST(StopWaitHint, IsTheTimeLimitAndAMarginOrNothingWithoutALimit) {
    EXPECT_EQ(stopWaitHint(0), 0u);
    EXPECT_EQ(stopWaitHint(2000), 5000u);
    EXPECT_EQ(stopWaitHint(0xFFFFFFFFu - 1000), 0xFFFFFFFFu);
}

// The whole service: the real dispatcher over the fake SCM, the handler, the
// supervisor and a scripted child.
class ZeltoServiceTest : public ServiceHostTest {
protected:
    // The handler is made and the start requested before the dispatcher runs on its own thread.
    // The start parameters are there to be ignored: the expected command lines hold only the
    // configured arguments.
    std::future<Status> startService() {
        service_ = std::make_unique<zeltoService>(&logger, config());
        fake.scm.startService({u"ignored", u"start parameters"});
        return std::async(std::launch::async, [this] { return service::run("Zelto", *service_); });
    }
    // A child that runs until the test or a Ctrl-Break ends it.
    void longRunningChild(bool endsOnCtrlBreak = true) {
        ChildScript script;
        script.waitForRelease = true;
        if (endsOnCtrlBreak) script.exitOnCtrlBreak = kControlCExit;
        fake.processes.script(script);
    }
    // Run has returned, and with it the relay's last report.
    void expectReturned(std::future<Status>& service) {
        ASSERT_EQ(service.wait_for(kHangGuard), std::future_status::ready);
        const Status result = service.get();
        EXPECT_TRUE(result.ok()) << result.error().text();
    }
    static std::uint32_t handled(std::shared_future<std::uint32_t> result) {
        // On a timeout this gives a value no test expects, because get would block for as long as
        // the control stays unanswered.
        if (result.wait_for(kHangGuard) != std::future_status::ready) return 0xDEAD;
        return result.get();
    }

    // Owned by the fixture because service::run works on a reference from another thread, so the
    // handler must outlive that call.
    std::unique_ptr<zeltoService> service_;
};

class EndingControlTest : public ZeltoServiceTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(EndingControlTest, StopsWithTheFullStatusSequenceAndNoExit) {
    longRunningChild();
    auto service = startService();
    // The second report is running, so the control meets a service that has finished starting.
    ASSERT_TRUE(fake.scm.waitForReports(2, kHangGuard));
    const auto child = fake.processes.waitForChild();
    EXPECT_EQ(handled(fake.scm.control(GetParam())), 0u);
    expectReturned(service);

    // Stopped comes twice at the end: once from the handler as it finishes and once from the relay
    // as its last report.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, kStopPending, kStopped, kStopped));
    EXPECT_FALSE(fake.exit.exitCode().has_value());
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words")));
    ASSERT_EQ(fake.console.ctrlEvents().size(), 1u);
    EXPECT_EQ(fake.console.ctrlEvents()[0].processGroupId, child.processId);
}

// Stop, shutdown, a parameter change and a user-defined code all end it.
INSTANTIATE_TEST_SUITE_P(Controls, EndingControlTest, ::testing::Values(1u, 5u, 6u, 200u));

TEST_F(ZeltoServiceTest, StopTimeLimitEndsAChildThatIgnoresTheBreakAndSaysSo) {
    longRunningChild(/*endsOnCtrlBreak=*/false);
    serviceManagerConfig cfg = config();
    cfg.containProcessTree = true;
    cfg.stopTimeout = 2000;
    // Made here and not through startService, which would build the handler from the plain
    // configuration without a time limit.
    service_ = std::make_unique<zeltoService>(&logger, cfg);
    fake.scm.startService({});
    auto service = std::async(std::launch::async, [this] { return service::run("Zelto", *service_); });
    ASSERT_TRUE(fake.scm.waitForReports(2, kHangGuard));
    fake.processes.waitForChild();
    EXPECT_EQ(handled(fake.scm.control(1)), 0u);
    expectReturned(service);

    WinStatus stopPending = kStopPending;
    // The limit of 2000 and the margin of 3000 that stopWaitHint adds, so the SCM is told to wait
    // longer than the child is given.
    stopPending.waitHint = 5000;
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, stopPending, kStopped, kStopped));
    EXPECT_FALSE(fake.exit.exitCode().has_value());
    EXPECT_THAT(logger.records(),
                ElementsAre(starting(kProgram + " --flag two words"),
                            Record{textlog::Level::Error, "child did not stop in time", {{"timeout_ms", "2000"}}}));
    // The child ignores the break and nothing releases it, so only the time limit can have ended
    // it.
    EXPECT_FALSE(fake.processes.children().at(0).running);
}

TEST_F(ZeltoServiceTest, InterrogateRepeatsRunningWhilePauseAndContinueReportNothing) {
    longRunningChild();
    auto service = startService();
    ASSERT_TRUE(fake.scm.waitForReports(2, kHangGuard));
    // Pause, continue, interrogate, pause again, then stop. Each control is answered before the
    // next is sent, which fixes the order of the reports.
    for (const std::uint32_t code : {2u, 3u, 4u, 2u, 1u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(handled(fake.scm.control(code)), 0u);
    }
    expectReturned(service);
    // Five controls give two answers in this list: the second running is for interrogate, and stop
    // pending is for the stop.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, kRunning, kStopPending, kStopped, kStopped));
}

TEST_F(ZeltoServiceTest, RequestBeforeTheLoopIsTakenRightAfterRunning) {
    longRunningChild();
    fake.scm.holdReports();
    auto service = startService();
    // The SCM is still busy with start pending, so the handler cannot hand
    // over running, and a stop arrives meanwhile.
    ASSERT_TRUE(fake.scm.waitForReports(1, kHangGuard));
    auto stop = fake.scm.control(1);
    // Reports may resume only once the stop is inside the handler function. Otherwise it could
    // arrive after running, and the test would pass without covering the early request.
    ASSERT_TRUE(fake.scm.waitForHandlerExCalls(1, kHangGuard));
    fake.scm.resumeReports();
    EXPECT_EQ(handled(stop), 0u);
    expectReturned(service);
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, kStopPending, kStopped, kStopped));
}

TEST_F(ZeltoServiceTest, RequestsWhileStoppingAreDroppedAndHandlerExStillReturns) {
    longRunningChild(/*endsOnCtrlBreak=*/false);
    auto service = startService();
    ASSERT_TRUE(fake.scm.waitForReports(2, kHangGuard));
    const auto child = fake.processes.waitForChild();
    EXPECT_EQ(handled(fake.scm.control(1)), 0u);
    // The child ignores its Ctrl-Break: the service stays in stop pending.
    ASSERT_TRUE(fake.scm.waitForReports(3, kHangGuard));
    // The interrogate is answered with 0 but adds no report, as the sequence at the end shows.
    EXPECT_EQ(handled(fake.scm.control(4)), 0u);
    auto late = fake.scm.control(1);
    // Stop pending is reported before the stop signal is raised. The child
    // may end only once its Ctrl-Break shows the signal raised: an end before
    // that would be its own, and the host would exit with its code.
    const auto breakDeadline = std::chrono::steady_clock::now() + kHangGuard;
    while (fake.console.ctrlEvents().empty() && std::chrono::steady_clock::now() < breakDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(fake.console.ctrlEvents().size(), 1u) << "no Ctrl-Break within the hang guard";
    // Ends with 7 to show that the code of a child ending after the stop is neither logged nor
    // used as the exit code.
    fake.processes.release(child.processId, 7);
    expectReturned(service);

    // The late stop races with the end of the service: it is either taken and dropped, or refused
    // because the service is no longer active.
    EXPECT_THAT(handled(late), ::testing::AnyOf(0u, win::fake::FakeScm::kNotActive));
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, kStopPending, kStopped, kStopped));
    EXPECT_FALSE(fake.exit.exitCode().has_value());
    EXPECT_THAT(logger.records(), ElementsAre(starting(kProgram + " --flag two words")));
}

TEST_F(ZeltoServiceTest, ChildEndingOnItsOwnEndsTheProcessWithRunningAsTheLastStatus) {
    longRunningChild();
    // Without a logger the supervisor's records are discarded.
    service_ = std::make_unique<zeltoService>(nullptr, config());
    fake.scm.startService();
    auto service = std::async(std::launch::async, [this] { return service::run("Zelto", *service_); });
    ASSERT_TRUE(fake.scm.waitForReports(2, kHangGuard));
    const auto child = fake.processes.waitForChild();
    fake.processes.release(child.processId, kAccessViolation);

    EXPECT_EQ(fake.exit.waitForExit(), kAccessViolation);
    // No stopped status is sent before the process ends, so the SCM sees a running service whose
    // process went away, not an orderly stop.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning));
    EXPECT_THAT(logger.records(), IsEmpty());
    // The fake's ExitProcess returns on release; what follows is teardown.
    fake.exit.release();
    // The thread in service::run must be finished before the fixture, and the handler with it, is
    // destroyed.
    ASSERT_EQ(service.wait_for(kHangGuard), std::future_status::ready);
}

TEST_F(ZeltoServiceTest, RegistrationFailureStartsNothing) {
    fake.fail("RegisterServiceCtrlHandlerExW", win::code::accessDenied);
    auto service = startService();
    // The dispatcher itself still succeeds. Without a registered handler there is no status handle
    // to report through, hence no reports at all.
    expectReturned(service);
    EXPECT_THAT(fake.scm.reports(), IsEmpty());
    EXPECT_THAT(fake.processes.children(), IsEmpty());
    EXPECT_THAT(logger.records(), IsEmpty());
}

TEST_F(ZeltoServiceTest, FailedReportEndsTheServiceWithTheCodeButLeavesTheChildRunning) {
    longRunningChild();
    fake.fail("SetServiceStatus", win::code::accessDenied, 1, 1);
    auto service = startService();
    expectReturned(service);
    // The fake lists the failed running report too. The stopped report after it carries the code
    // of that failure, 5 for access denied, as the service's specific exit code.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, kRunning, reported(1, 0, 1066, 5)));

    // The child was neither stopped nor sent a break; when it ends, the
    // supervisor ends the process as usual.
    const auto child = fake.processes.waitForChild();
    EXPECT_THAT(fake.console.ctrlEvents(), IsEmpty());
    fake.processes.release(child.processId, 0);
    EXPECT_EQ(fake.exit.waitForExit(), 0u);
    fake.exit.release();
    // The handler's thread was left behind when run returned, so it has to be joined before the
    // logger and the handler it uses are destroyed.
    service::joinAbandonedHandler();
}

TEST_F(ZeltoServiceTest, SupervisorThreadTheSystemRefusesIsLoggedAndTheServiceStops) {
    // The relay's handler thread is the first start, the supervisor the second.
    failThreadStartAfter(1);
    auto service = startService();
    expectReturned(service);
    clearThreadStartFailure();

    // The wording differs between standard libraries, so the expected text is made from the error
    // code and not written out.
    const std::string refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_THAT(logger.records(),
                ElementsAre(Record{textlog::Level::Error, "failed to start supervisor", {{"err", refused}}}));
    // One stopped report, the relay's, with the code that tells the SCM and
    // the administrator (sc.exe query) that the service failed
    // (ERROR_SERVICE_SPECIFIC_ERROR, ERROR_NOT_ENOUGH_MEMORY) rather than
    // stopped. The installer leaves the SCM's flag for failure actions on
    // such stops off, so no restart follows: it stays a stop to look at.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(kStartPending, reported(1, 0, 1066, 8)));
    EXPECT_THAT(fake.processes.children(), IsEmpty());
    EXPECT_FALSE(fake.exit.exitCode().has_value());
}

TEST_F(ZeltoServiceTest, OutsideTheScmNoChildIsStarted) {
    service_ = std::make_unique<zeltoService>(&logger, config());
    // Called on the test's own thread, since without a start from the SCM it fails at once and
    // never gets to the handler.
    const Status result = service::run("Zelto", *service_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), win::code::failedServiceControllerConnect);
    EXPECT_THAT(fake.processes.children(), IsEmpty());
}

}  // namespace
}  // namespace zelto::host
