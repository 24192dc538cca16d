// The launcher against the fake Windows: what the child is created with, the
// handles it gets and that the host closes, draining, start and wait failures
// with their order of preference, and the stop watcher.
#include "internal/platform/process/child_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <new>
#include <system_error>
#include <thread>

#include "internal/platform/sync/race_rounds.h"
#include "internal/platform/sync/round_runner.h"
#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

using win::fake::ChildScript;

// The extension is part of the path, so the fork/exec texts and the application name show it as
// written. It has no space, so the command line carries it without quotes.
constexpr char kProgram[] = R"(C:\app\svc.exe)";

// Keeps the bytes of one Write as one string, so a test sees where the drain cut the stream and
// not only what it passed on. The three switches below make a write fail in the ways the drain
// tells apart: an error, a short count and an exception.
class RecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        // The drain writes on its own thread while the test's thread may ask for writes(), so both
        // go through the mutex.
        std::lock_guard lock(mutex_);
        // Recorded before the failures are tried, so a write that fails still shows: with a
        // failure set, the run "one" is in writes() all the same.
        writes_.emplace_back(bytes);
        // Ends in the launcher's writeWithoutThrowing, which turns it into the error "out of
        // memory"; the guard gives the mutex back on the way out.
        if (throwsOutOfMemory) throw std::bad_alloc();
        if (failure) return {0, *failure};
        // The inner min keeps the unsigned subtraction from wrapping when shortBy is larger than
        // the run. With shortBy 1, the five bytes of "line\n" report 4, which the drain takes as
        // "short write".
        return {bytes.size() - std::min(shortBy, bytes.size()), std::nullopt};
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // These switches are read without regard to other threads' changes: set them before run()
    // starts, not while a drain may be writing.
    std::optional<Error> failure;
    std::size_t shortBy = 0;
    bool throwsOutOfMemory = false;

private:
    // Mutable so that the const writes() can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// The supervisor's cancel action: Ctrl-Break to the child's own group.
std::function<Status()> ctrlBreak(const ChildCommand& cmd, int& calls) {
    // Both are captured by reference. The command must therefore be the very object given to
    // run(), which writes processId into it, and it has to stay where it is until the run is over.
    // The counter needs no atomic: the watcher's thread raises it, and run() joins that thread
    // before the test reads it.
    return [&cmd, &calls] {
        ++calls;
        // Event 1 is Ctrl-Break. The id is read at the time of the call, because it is 0 until the
        // child has been made; it names the group because kCreateNewProcessGroup makes the child
        // the root of its own group.
        return win::api().console->generateConsoleCtrlEvent(1, cmd.processId);
    };
}

// Gives the tests a command with usual settings, one stop signal and one sink. A test that needs a
// fresh signal for each pass of a loop makes its own, since a start with a raised signal fails.
class ChildCommandTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override {
        // PATH is where bare names such as "prog" are looked up. SYSTEMROOT is what the launcher
        // reads from the host to complete the child's environment block.
        fake.environment.set(u"PATH", u"C:\\tools");
        fake.environment.set(u"SYSTEMROOT", u"C:\\Windows");
    }
    ChildCommand command(std::vector<std::string> args = {}, std::string path = kProgram) {
        // The command gets a copy of the signal, and raising the fixture's own one still reaches
        // it, because copies share one state.
        ChildCommand made = makeChildCommand(std::move(path), std::move(args), stop);
        // The same sink for both streams means one pipe and one drain, so the order of the
        // recorded writes is fixed. Two sinks would bring two threads whose writes may interleave.
        made.stdoutSink = &sink;
        made.stderrSink = &sink;
        made.creationFlags = kCreateNewProcessGroup;
        return made;
    }
    // Position of the first journal entry with exactly this text, or -1. A check of the form index
    // > other therefore also fails when the call was never made.
    std::ptrdiff_t journalIndex(std::string_view call) {
        const auto journal = fake.core.journal();
        auto it = std::find(journal.begin(), journal.end(), call);
        return it == journal.end() ? -1 : it - journal.begin();
    }

    StopSignal stop;
    RecordingSink sink;
};

// Walks one successful run from end to end: what CreateProcessW is given, and when the host lets
// go of its handles.
TEST_F(ChildCommandTest, CreatesTheChildWithItsLineBlockDirectoryFlagsAndThreeInheritedHandles) {
    fake.processes.script({.output = {"hello\n", "world\n"}, .errorOutput = {"oops\n"}});
    // An argument with a space and an empty one both need quotes on the command line, or the child
    // would split the first and lose the second.
    ChildCommand cmd = command({"two words", ""});
    cmd.dir = R"(C:\work)";
    // Names differ only by case here: "b=2" and "B=3" are one variable, and the later entry wins.
    // The block is expected sorted, with SYSTEMROOT added from the host.
    cmd.environment = {"b=2", "A=1", "B=3"};

    const Status result = run(cmd);

    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(exitStatus(cmd), 0u);
    // Standard error comes through the same pipe and drain as standard output, so its text lands
    // in the same list, behind the rest.
    EXPECT_EQ(sink.writes(), (std::vector<std::string>{"hello\n", "world\n", "oops\n"}));
    const auto children = fake.processes.children();
    ASSERT_EQ(children.size(), 1u);
    const auto& child = children[0];
    EXPECT_EQ(cmd.processId, child.processId);
    EXPECT_EQ(child.creation.applicationName, u"C:\\app\\svc.exe");
    EXPECT_EQ(child.creation.commandLine, u"C:\\app\\svc.exe \"two words\" \"\"");
    // The length is given because a plain literal would end at the first NUL: 4 units for A=1, 4
    // for B=3 and 22 for SYSTEMROOT, with their terminators, then 1 that ends the block, 31 in
    // all.
    EXPECT_EQ(child.creation.environmentBlock, std::u16string(u"A=1\0B=3\0SYSTEMROOT=C:\\Windows\0\0", 31));
    EXPECT_EQ(child.creation.currentDirectory, u"C:\\work");
    // 0x80000 for the extended startup information, 0x400 for the Unicode environment and 0x200
    // for the process group of the command. The suspend flag 0x4 is absent because
    // containProcessTree is off.
    EXPECT_EQ(child.creation.creationFlags, 0x80600u);
    // One pipe for both streams, reached through two distinct duplicates.
    EXPECT_EQ(child.stdInput, "NUL for reading (inheritable duplicate)");
    EXPECT_EQ(child.stdOutput, "pipe 1 write (inheritable duplicate)");
    EXPECT_EQ(child.stdError, "pipe 1 write (inheritable duplicate)");
    EXPECT_NE(child.creation.stdOutput, child.creation.stdError);
    EXPECT_EQ(child.creation.inheritedHandles,
              (std::vector<win::Handle>{child.creation.stdInput, child.creation.stdOutput, child.creation.stdError}));
    // The duplicates and the host's own ends go right after the call.
    const auto created = journalIndex("CreateProcessW C:\\app\\svc.exe");
    // Without this check a missing creation would give -1, and the comparisons below would hold
    // for any close at all.
    ASSERT_GE(created, 0);
    for (const char* closed :
         {"CloseHandle NUL for reading (inheritable duplicate)", "CloseHandle pipe 1 write (inheritable duplicate)",
          "CloseHandle NUL for reading", "CloseHandle pipe 1 write", "CloseHandle pipe 1 read"}) {
        SCOPED_TRACE(closed);
        // As the first match counts, this says two things: the handle was closed, and no handle of
        // that name was closed before the creation. The two duplicates of the pipe share one name,
        // so the earlier of them is what is compared.
        EXPECT_GT(journalIndex(closed), created);
    }
}

TEST_F(ChildCommandTest, SeparateSinksGetPipesOfTheirOwnAndAbsentOnesTheNullDevice) {
    struct Case {
        const char* what;
        bool withStdout, withStderr;
        std::string stdOutput, stdError;
        std::vector<std::string> out, err;
    };
    // The pipe numbers run on from case to case because the cases share one fake: the first takes
    // pipes 1 and 2, the next gets 3. With no sink, no pipe is made and the child's text goes to
    // the null device.
    const Case cases[] = {
        {"two sinks",
         true,
         true,
         "pipe 1 write (inheritable duplicate)",
         "pipe 2 write (inheritable duplicate)",
         {"out"},
         {"err"}},
        {"no stderr sink",
         true,
         false,
         "pipe 3 write (inheritable duplicate)",
         "NUL for writing (inheritable duplicate)",
         {"out"},
         {}},
        {"no sinks",
         false,
         false,
         "NUL for writing (inheritable duplicate)",
         "NUL for writing (inheritable duplicate)",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink out, err;
        fake.processes.script({.output = {"out"}, .errorOutput = {"err"}});
        ChildCommand cmd = command();
        cmd.stdoutSink = c.withStdout ? &out : nullptr;
        cmd.stderrSink = c.withStderr ? &err : nullptr;
        const Status result = run(cmd);
        ASSERT_TRUE(result.ok()) << result.error().text();
        // The fake keeps the children of earlier cases, so the newest one is the last.
        const auto child = fake.processes.children().back();
        EXPECT_EQ(child.stdOutput, c.stdOutput);
        EXPECT_EQ(child.stdError, c.stdError);
        // An empty dir must arrive as no directory rather than as an empty string; the child then
        // starts in the host's current directory.
        EXPECT_EQ(child.creation.currentDirectory, std::nullopt);
        EXPECT_EQ(out.writes(), c.out);
        EXPECT_EQ(err.writes(), c.err);
    }
}

TEST_F(ChildCommandTest, DrainWritesOncePerReadOfAtMost32768Bytes) {
    // 40000 bytes are more than one read takes: 32768 come first, then the remaining 7232. The
    // empty piece in the middle must neither end the drain nor cause an empty write, so "tail"
    // still arrives as the third.
    fake.processes.script({.output = {std::string(40000, 'x'), "", "tail"}});
    ChildCommand cmd = command();
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    const auto writes = sink.writes();
    std::vector<std::size_t> sizes;
    for (const auto& w : writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 7232, 4}));
}

TEST_F(ChildCommandTest, CharacterCutBetweenReadsGoesWholeWithTheNextRead) {
    // With the "a" in front, a full read of 32768 bytes ends at offset 32767, which is a lead
    // byte. Without it, the read would end between two characters and nothing would be cut.
    std::string twoByteRun = "a";  // puts every lead byte on an odd position
    for (int i = 0; i < 20000; ++i) twoByteRun += "\xC3\xBC";
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> writes;
    };
    // In the four-byte case the first read passes "a" and keeps two bytes, the second only makes
    // them three and writes nothing, and the third completes the character. In the last case the
    // first write is 32767 bytes, one short of the read, and the kept lead byte opens the second.
    // The byte C0 cannot begin a valid character, so waiting for more would gain nothing.
    const Case cases[] = {
        {"two-byte character", {"Gr\xC3", "\xBC\xC3\x9F" "e\n"}, {"Gr", "\xC3\xBC\xC3\x9F" "e\n"}},
        {"a read that holds only a middle byte writes nothing",
         {"a\xF0\x9F", "\x98", "\x80!"},
         {"a", "\xF0\x9F\x98\x80!"}},
        {"kept bytes at the end of the stream go as they are", {"end\xE2\x82"}, {"end", "\xE2\x82"}},
        {"an invalid byte is not kept", {"x\xC0", "y"}, {"x\xC0", "y"}},
        {"reads keep their full size behind the kept bytes",
         {twoByteRun},
         {twoByteRun.substr(0, 32767), twoByteRun.substr(32767)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink out;
        fake.processes.script({.output = c.reads});
        ChildCommand cmd = command();
        cmd.stdoutSink = cmd.stderrSink = &out;
        const Status result = run(cmd);
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(out.writes(), c.writes);
    }
}

TEST_F(ChildCommandTest, StartFailuresCloseEverythingAndLeaveNoExitStatus) {
    struct Case {
        const char* function;
        std::uint32_t code;
        std::string text;
    };
    // The first two steps fail before a program is involved, so their texts have no fork/exec
    // prefix. From DuplicateHandle on, the watcher and the drain are already running: run() can
    // return only because the host's write end closes before the drain is joined, which gives that
    // drain the end of its stream.
    const Case cases[] = {
        {"CreateFileW", 5, "open NUL: Access denied."},
        {"CreatePipe", 5, "pipe: Access denied."},
        {"DuplicateHandle", 6, R"(fork/exec C:\app\svc.exe: Invalid handle.)"},
        {"CreateProcessW", 2, R"(fork/exec C:\app\svc.exe: File not found.)"},
        {"CreateProcessW", 267, R"(fork/exec C:\app\svc.exe: The directory name is invalid.)"},
        {"CreateProcessW", 193, R"(fork/exec C:\app\svc.exe: Bad EXE format.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fault left from the case before could fail an earlier step than the one meant here.
        fake.core.clearFaults();
        fake.fail(c.function, c.code, 1);
        ChildCommand cmd = command();
        const Status result = run(cmd);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text);
        // The system code has to survive the wrapping, so that callers can test for it instead of
        // reading the text.
        EXPECT_TRUE(result.error().is(c.code));
        EXPECT_EQ(exitStatus(cmd), std::nullopt);
    }
    EXPECT_TRUE(fake.processes.children().empty());
    EXPECT_TRUE(sink.writes().empty());
}

TEST_F(ChildCommandTest, TextWithNulByteNeverReachesCreateProcess) {
    for (int which = 0; which < 2; ++which) {
        ChildCommand cmd =
            command(which == 0 ? std::vector<std::string>{std::string("a\0b", 3)} : std::vector<std::string>{});
        // The explicit length 3 keeps the NUL in the string. The first pass has it in an argument
        // and so in the command line, this one in the environment block; both conversions refuse
        // it before a thread is started.
        if (which == 1) cmd.environment = {std::string("A=\0", 3)};
        const Status result = run(cmd);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), R"(fork/exec C:\app\svc.exe: invalid argument)");
    }
    EXPECT_TRUE(fake.processes.children().empty());
}

TEST_F(ChildCommandTest, CheckedBeforeAnyWindowsCall) {
    struct Case {
        const char* what;
        std::string path;
        bool raiseFirst;
        std::string text;
    };
    // The order of the tests in start() shows in the third case: the resolution failure is
    // reported although the stop signal is raised as well.
    const Case cases[] = {
        {"empty path", "", false, "exec: no command"},
        {"resolution failure", R"(C:\app\missing)", false,
         R"(exec: "C:\\app\\missing": executable file not found in %PATH%)"},
        {"resolution failure before the stop signal", "missing", true,
         R"(exec: "missing": executable file not found in %PATH%)"},
        {"stop signal already raised", kProgram, true, "exec: stop signal raised before the start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StopSignal own;
        ChildCommand cmd = makeChildCommand(c.path, {}, own);
        if (c.raiseFirst) own.raise();
        // Cleared after the command is made, because resolving the path may itself call Windows;
        // only what run() does is looked at.
        fake.core.clearJournal();
        const Status result = run(cmd);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text);
        // "Create" covers CreateFileW, CreatePipe and CreateProcessW, so this shows that neither a
        // handle for the child nor a process was asked for.
        for (const auto& call : fake.core.journal()) EXPECT_EQ(call.find("Create"), std::string::npos) << call;
    }
}

TEST_F(ChildCommandTest, StopRaisedWhileTheChildIsBeingMadeMakesNoProcess) {
    // Raised from inside the steps between the first test and CreateProcessW,
    // up to the last of them: the start fails as for a stop before it, and
    // every handle made so far is closed (the fixture checks).
    for (const char* step : {"CreateFileW", "CreatePipe", "DuplicateHandle"}) {
        SCOPED_TRACE(step);
        StopSignal own;
        ChildCommand cmd = makeChildCommand(kProgram, {}, own);
        cmd.stdoutSink = cmd.stderrSink = &sink;
        int calls = 0;
        cmd.cancel = ctrlBreak(cmd, calls);
        // The hook holds a copy of the signal, which shares its state with the command's.
        // DuplicateHandle is called three times, so the hook then raises a signal that is already
        // raised.
        fake.core.onCall(step, [own]() mutable { own.raise(); });
        const Status result = run(cmd);
        fake.core.onCall(step, nullptr);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), "exec: stop signal raised before the start");
        EXPECT_EQ(exitStatus(cmd), std::nullopt);
        // At DuplicateHandle the watcher is already running and has noted the stop. It was never
        // armed, though, so when the failed start collects it, it ends without the action.
        EXPECT_EQ(calls, 0);
    }
    EXPECT_TRUE(fake.processes.children().empty());
    EXPECT_EQ(journalIndex("CreateProcessW C:\\app\\svc.exe"), -1);
    EXPECT_TRUE(sink.writes().empty());
}

TEST_F(ChildCommandTest, ThreadTheSystemRefusesEndsTheStartWithNoProcessMade) {
    // The watcher starts first, then one drain per pipe; a refusal after
    // some have started must still let those end (the fixture checks that
    // every handle was closed).
    const std::string refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
    struct Case {
        const char* what;
        int startsBefore;
        bool ownStderrPipe;
        std::string text;
    };
    // The count is the number of thread starts that succeed before the refusal. The third case
    // needs a stderr sink of its own, for only then is there a second pipe and drain; the first
    // drain is by then waiting on its pipe and has to be let go.
    const Case cases[] = {
        {"stop watcher", 0, false, "failed to start stop watcher: " + refused},
        {"output drain", 1, false, "failed to start output drain: " + refused},
        {"second output drain", 2, true, "failed to start output drain: " + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink errors;
        fake.processes.script({.output = {"out"}, .errorOutput = {"err"}});
        ChildCommand cmd = command();
        if (c.ownStderrPipe) cmd.stderrSink = &errors;
        failThreadStartAfter(c.startsBefore);
        const Status result = run(cmd);
        // The refusal would otherwise also hit the ordinary run at the end of this test.
        clearThreadStartFailure();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(exitStatus(cmd), std::nullopt);
        EXPECT_TRUE(errors.writes().empty());
    }
    EXPECT_TRUE(fake.processes.children().empty());
    EXPECT_TRUE(sink.writes().empty());

    // The next start is the usual one.
    fake.processes.script({});
    ChildCommand cmd = command();
    const Status result = run(cmd);
    EXPECT_TRUE(result.ok()) << result.error().text();
}

TEST_F(ChildCommandTest, StopBeforeTheChildExistsWaitsForItsIdBeforeTheCancelAction) {
    // The watcher runs before the child is made: a stop that comes between
    // the last test and the creation must not fire the action with no id.
    fake.processes.script({.waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
    // The child ends only on Ctrl-Break, so a stop that got lost between the creation and arm()
    // would leave this run waiting.
    ChildCommand cmd = command();
    int calls = 0;
    std::uint32_t idSeen = 0;
    // The command's own action refers back to the command, which works because cmd stays in place
    // for the whole run. An idSeen of 0 would mean that the action ran too early.
    cmd.cancel = [&, send = ctrlBreak(cmd, calls)] {
        idSeen = cmd.processId;
        return send();
    };
    // This point lies behind the last test of the signal, so the start goes through and the stop
    // is left to the watcher.
    fake.core.onCall("CreateProcessW", [this] { stop.raise(); });
    const Status result = run(cmd);
    fake.core.onCall("CreateProcessW", nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 0xc000013a");
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(fake.processes.children().size(), 1u);
    EXPECT_EQ(idSeen, fake.processes.children()[0].processId);
}

TEST_F(ChildCommandTest, OtherPathsAreTakenRelativeToTheWorkingDirectoryAtStart) {
    fake.files.addFile(u"C:\\app\\bin\\svc.cmd");
    // A path with a directory part that is not absolute is left unresolved by makeChildCommand,
    // since dir is set only afterwards; start() looks it up. The child's command line keeps the
    // text as configured, "bin\svc", while the application name is the file that was found.
    ChildCommand found = command({}, R"(bin\svc)");
    found.dir = R"(C:\app)";
    const Status foundResult = run(found);
    ASSERT_TRUE(foundResult.ok()) << foundResult.error().text();
    EXPECT_EQ(fake.processes.children().back().creation.applicationName, u"C:\\app\\bin\\svc.cmd");
    EXPECT_EQ(fake.processes.children().back().creation.commandLine, u"bin\\svc");

    ChildCommand missing = command({}, R"(lib\svc)");
    missing.dir = R"(C:\app)";
    const Status result = run(missing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), R"(exec: "lib\\svc": executable file not found in %PATH%)");
}

TEST_F(ChildCommandTest, CommandTextShowsNothingQuoted) {
    fake.files.addFile(u"C:\\tools\\prog.exe");
    fake.files.addFile(u"C:\\app\\svc.exe");
    struct Case {
        std::string path;
        std::vector<std::string> args;
        std::string text;
    };
    // A bare name shows the full path found on PATH, but an absolute one stays as configured,
    // without the extension of its file. An unresolved name shows its arguments as they were
    // given. An empty argument leaves only its separating space: two spaces in the first text, one
    // at the end of the second.
    const Case cases[] = {
        {"prog", {"a b", "", "c"}, R"(C:\tools\prog.exe a b  c)"},
        {R"(C:\app\svc)", {"x", ""}, R"(C:\app\svc x )"},
        {"absent", {"-v", "two words"}, "absent -v two words"},
        {R"(C:\app\svc.exe)", {}, R"(C:\app\svc.exe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(commandText(makeChildCommand(c.path, c.args, stop)), c.text);
    }
}

TEST(ExitText, DecimalBelow65536HexadecimalFromThere) {
    // 65535 and 65536 are the two sides of the change to hexadecimal. The largest value shows that
    // the code is treated as unsigned.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "exit status 0"},
        {3, "exit status 3"},
        {65535, "exit status 65535"},
        {65536, "exit status 0x10000"},
        {0xC0000005, "exit status 0xc0000005"},
        {0xFFFFFFFF, "exit status 0xffffffff"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(exitText(code), text);
}

// Sets off several failures at once to see which one run() returns: first the wait or the exit
// code query, then a nonzero exit code, then the cancel action, then the drains.
TEST_F(ChildCommandTest, WaitErrorsInTheirOrderOfPreference) {
    struct Case {
        const char* what;
        std::uint32_t exitCode = 0;
        std::optional<Error> sinkFailure = {};
        std::size_t shortBy = 0;
        bool sinkThrows = false;
        const char* fault = nullptr;
        std::uint32_t faultCode = 0;
        // None means that the run succeeds; in the next field, none means that no exit code was
        // obtained.
        std::optional<std::string> error = {};
        std::optional<std::uint32_t> status = {};
    };
    // The first case has exit code 3 and still expects no status, because the code is never read
    // after a failed wait. The sink and read failures keep status 0: the child itself ended well,
    // and only its output was lost.
    const Case cases[] = {
        {.what = "wait failure beats everything",
         .exitCode = 3,
         .sinkFailure = Error("sink broke"),
         .fault = "WaitForSingleObject",
         .faultCode = 6,
         .error = "WaitForSingleObject: Invalid handle."},
        {.what = "exit code failure",
         .fault = "GetExitCodeProcess",
         .faultCode = 5,
         .error = "GetExitCodeProcess: Access denied."},
        {.what = "exit text beats the drain",
         .exitCode = 3,
         .sinkFailure = Error("sink broke"),
         .error = "exit status 3",
         .status = 3},
        {.what = "drain failure shows with exit code 0",
         .sinkFailure = Error("sink broke"),
         .error = "sink broke",
         .status = 0},
        {.what = "a sink that takes less", .shortBy = 1, .error = "short write", .status = 0},
        {.what = "a sink that runs out of memory", .sinkThrows = true, .error = "out of memory", .status = 0},
        {.what = "a failed read", .fault = "ReadFile", .faultCode = 5, .error = "read: Access denied.", .status = 0},
        {.what = "broken pipe is only the end", .exitCode = 65536, .error = "exit status 0x10000", .status = 65536},
        {.what = "all well", .status = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.core.clearFaults();
        if (c.fault) fake.fail(c.fault, c.faultCode, 1);
        // The fixture's sink serves all the cases, so the three switches are set anew even when a
        // case does not use them.
        sink.failure = c.sinkFailure;
        sink.shortBy = c.shortBy;
        sink.throwsOutOfMemory = c.sinkThrows;
        fake.processes.script({.output = {"line\n"}, .exitCode = c.exitCode});
        ChildCommand cmd = command();
        const Status result = run(cmd);
        EXPECT_EQ(result.ok() ? std::nullopt : std::optional(result.error().text()), c.error);
        EXPECT_EQ(exitStatus(cmd), c.status);
    }
}

TEST_F(ChildCommandTest, FailedSinkWriteStopsTheDrainSoLaterWritesFail) {
    sink.failure = Error("event log full");
    // The write end stays open after the child has ended, as when a grandchild inherited it. A
    // drain that went on reading after the failed write would keep run() waiting here.
    fake.processes.script({.output = {"one"}, .outputOutlivesChild = true});
    ChildCommand cmd = command();
    const Status result = run(cmd);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "event log full");
    EXPECT_EQ(sink.writes(), std::vector<std::string>{"one"});
    // Nobody reads any more: the run ended although a grandchild still holds
    // the write end, and that holder's writes fail.
    EXPECT_FALSE(fake.processes.write(cmd.processId, "two"));
    fake.processes.releaseOutput(cmd.processId);
}

TEST_F(ChildCommandTest, OutputHeldByAGrandchildDelaysTheEndOfTheRun) {
    fake.processes.script({.output = {"child\n"}, .outputOutlivesChild = true});
    ChildCommand cmd = command();
    Status result;
    // run() blocks until the output is released further down, so it needs a thread of its own.
    std::thread runner([&] { result = run(cmd); });
    const auto child = fake.processes.waitForChild();
    // The child has ended, yet the run is still open: text written from now on must reach the
    // sink.
    EXPECT_FALSE(child.running);
    ASSERT_TRUE(fake.processes.write(child.processId, "grandchild\n"));
    fake.processes.releaseOutput(child.processId);
    runner.join();
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(sink.writes(), (std::vector<std::string>{"child\n", "grandchild\n"}));
}

// Writes and flushes in the one order they came.
class FlushRecordingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        record(std::string(bytes));
        return {bytes.size(), std::nullopt};
    }
    Status flush() override {
        record("<flush>");
        return {};
    }
    // Public so that a cancel action can put its own mark into the same list, which makes the
    // order of flush and cancel visible.
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(ChildCommandTest, SinkIsFlushedAfterTheStreamsLastBytesAndAtAStopBeforeTheCancelAction) {
    {
        SCOPED_TRACE("end of the stream");
        FlushRecordingSink out;
        fake.processes.script({.output = {"a", "end\xE2\x82"}});
        ChildCommand cmd = command();
        cmd.stdoutSink = cmd.stderrSink = &out;
        const Status result = run(cmd);
        ASSERT_TRUE(result.ok()) << result.error().text();
        // The two bytes of the cut character go out first, as no read will complete them, and the
        // flush comes last. The other way round, a sink could hold back those bytes with nothing
        // left to release them.
        EXPECT_EQ(out.calls(), (std::vector<std::string>{"a", "end", "\xE2\x82", "<flush>"}));
    }
    {
        SCOPED_TRACE("stop");
        FlushRecordingSink out;
        fake.processes.script({.output = {"up"}, .waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
        ChildCommand cmd = command();
        cmd.stdoutSink = cmd.stderrSink = &out;
        cmd.cancel = [&out, &cmd] {
            out.record("<cancel>");
            return win::api().console->generateConsoleCtrlEvent(1, cmd.processId);
        };
        Status result;
        std::thread runner([&] { result = run(cmd); });
        fake.processes.waitForChild(2);
        stop.raise();
        runner.join();
        // The child's one write may be read before the stop or after it.
        std::vector<std::string> calls = out.calls();
        // Removed because its place depends on which thread comes first; the order of the other
        // three is fixed.
        std::erase(calls, "up");
        // The first flush is the watcher's, before the action; it is a single one because both
        // streams share the sink. The second is the drain's, once the child has ended and the
        // stream is over.
        EXPECT_EQ(calls, (std::vector<std::string>{"<flush>", "<cancel>", "<flush>"}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), "exit status 0xc000013a");
    }
}

TEST_F(ChildCommandTest, StopWhileRunningSendsOneCtrlBreakToTheChildsGroup) {
    fake.processes.script({.output = {"up\n"}, .waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
    ChildCommand cmd = command();
    int calls = 0;
    cmd.cancel = ctrlBreak(cmd, calls);
    Status result;
    std::thread runner([&] { result = run(cmd); });
    const auto child = fake.processes.waitForChild();
    stop.raise();
    // A second raise must not lead to a second Ctrl-Break: the watcher goes through its action
    // once and ends.
    stop.raise();
    runner.join();

    EXPECT_EQ(calls, 1);
    const auto events = fake.console.ctrlEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ctrlEvent, 1u);
    EXPECT_EQ(events[0].processGroupId, child.processId);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "exit status 0xc000013a");
    EXPECT_EQ(sink.writes(), std::vector<std::string>{"up\n"});
}

TEST_F(ChildCommandTest, FailedCancelIsHandedOverOnceTheChildEndsByOtherMeans) {
    // As under Wine: the Ctrl-Break cannot be sent, the child goes on, and the
    // run waits until it ends by itself. The action's failure outranks the
    // drain's, but not an exit code.
    fake.fail("GenerateConsoleCtrlEvent", 6);
    sink.failure = Error("sink broke");
    for (std::uint32_t exitCode : {0u, 7u}) {
        SCOPED_TRACE(exitCode);
        StopSignal own;
        fake.processes.script({.output = {"x"}, .waitForRelease = true, .exitOnCtrlBreak = 0});
        ChildCommand cmd = makeChildCommand(kProgram, {}, own);
        cmd.stdoutSink = cmd.stderrSink = &sink;
        cmd.creationFlags = kCreateNewProcessGroup;
        int calls = 0;
        // Tells the test that the break has been tried, so that the child is checked and released
        // only after the failure.
        std::promise<void> cancelled;
        cmd.cancel = [&, send = ctrlBreak(cmd, calls)] {
            Status sent = send();
            cancelled.set_value();
            return sent;
        };
        Status result;
        std::thread runner([&] { result = run(cmd); });
        // The number counts the children of the whole test: the second pass has to wait for the
        // second one, as the first is still on record.
        const auto child = fake.processes.waitForChild(exitCode == 0 ? 1 : 2);
        own.raise();
        cancelled.get_future().wait();
        // There is no time limit in this command, so a break that could not be sent must leave the
        // child alone.
        EXPECT_TRUE(fake.processes.children().back().running);
        fake.processes.release(child.processId, exitCode);
        runner.join();
        EXPECT_EQ(calls, 1);
        ASSERT_FALSE(result.ok());
        // With exit code 0 the action's failure is returned, ahead of "sink broke" and without a
        // prefix, since the launcher hands it on unchanged. With 7 the exit text wins.
        EXPECT_EQ(result.error().text(), exitCode == 0 ? "Invalid handle." : "exit status 7");
    }
}

TEST_F(ChildCommandTest, CancelActionOutOfMemoryIsItsOwnFailureNotTheHosts) {
    // Out of memory while the action's failure is put into words would end
    // the watcher's thread, and with it the host, in an exception.
    fake.processes.script({.output = {"x"}, .waitForRelease = true});
    ChildCommand cmd = command();
    std::promise<void> cancelled;
    cmd.cancel = [&]() -> Status {
        // Set before the throw, as nothing after it would run and the test would wait forever.
        cancelled.set_value();
        throw std::bad_alloc();
    };
    Status result;
    std::thread runner([&] { result = run(cmd); });
    const auto child = fake.processes.waitForChild(1);
    stop.raise();
    cancelled.get_future().wait();
    // The action sent no break, so the child ends only through this release. Its exit code 0 lets
    // the action's failure show in the result.
    fake.processes.release(child.processId, 0);
    runner.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "out of memory");
}

TEST_F(ChildCommandTest, ChildThatEndsFirstNeverSeesTheCancelAction) {
    ChildCommand cmd = command();
    int calls = 0;
    cmd.cancel = ctrlBreak(cmd, calls);
    const Status result = run(cmd);
    ASSERT_TRUE(result.ok()) << result.error().text();
    // run() has already joined the watcher and removed its callback, so a late raise finds nothing
    // to call although the command still exists.
    stop.raise();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fake.console.ctrlEvents().empty());
}

TEST_F(ChildCommandTest, StopRacingTheChildsOwnEndRunsTheCancelActionAtMostOnce) {
    // The stop signal and the child's exit arrive together, from two threads
    // that leave one gate, round after round: the watcher decides under its
    // lock, so the action runs once or not at all and the run always ends.
    // A lost wake-up hangs the run; CTest's timeout reports it. Run under
    // TSan and under Wine too.
    StopSignal own;
    std::uint32_t childId = 0;
    // Both sides refer to variables that change from round to round, so the signal and the id have
    // to be set before race() lets the threads go.
    RaceRounds rounds([&] { own.raise(); }, [&] { fake.processes.release(childId, 0); });
    RoundRunner runner;
    std::size_t before = 0;
    for (std::uint32_t round = 1; round <= 10000; ++round) {
        // A raised signal would fail the next start, so the round begins with a new one, and the
        // command below takes its copy from it.
        own = StopSignal();
        fake.processes.script({.output = {"x"}, .waitForRelease = true, .exitOnCtrlBreak = 0});
        ChildCommand cmd = makeChildCommand(kProgram, {}, own);
        cmd.stdoutSink = cmd.stderrSink = &sink;
        cmd.creationFlags = kCreateNewProcessGroup;
        int calls = 0;
        cmd.cancel = ctrlBreak(cmd, calls);
        Status result;
        runner.start([&] { result = run(cmd); });
        // Children add up over the rounds, so the count to wait for is the round's number.
        childId = fake.processes.waitForChild(round).processId;
        rounds.race();
        runner.finish();

        ASSERT_LE(calls, 1) << "round " << round;
        // Compares the breaks sent with the times the action ran, so a break from anywhere else,
        // or one that came late from an earlier round, would show.
        ASSERT_EQ(fake.console.ctrlEvents().size(), before + static_cast<std::size_t>(calls)) << "round " << round;
        before = fake.console.ctrlEvents().size();
        // Both ways out give 0, the release as well as the Ctrl-Break, so the status is the same
        // whichever thread wins.
        ASSERT_EQ(exitStatus(cmd), 0u) << "round " << round;
        // Only the action can fail here: Ctrl-Break to a group already gone.
        if (calls == 0) {
            ASSERT_TRUE(result.ok()) << "round " << round << ": " << result.error().text();
        }
    }
}

}  // namespace
}  // namespace zelto::process
