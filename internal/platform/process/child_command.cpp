// The launcher: starts the child with its handles, drains its output into the
// sinks, runs the cancel action on stop, and waits. Portable: every Windows
// call goes through the boundary, and every handle is owned by a UniqueHandle.
#include "internal/platform/process/child_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "internal/platform/process/command_line.h"
#include "internal/platform/process/environment_block.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/utf8_carry.h"
#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

using win::api;
using win::UniqueHandle;

constexpr std::uint32_t kCreateUnicodeEnvironment = 0x400;
constexpr std::uint32_t kExtendedStartupInfoPresent = 0x80000;
constexpr std::uint32_t kCreateSuspended = 0x4;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::size_t kReadBufferSize = 32768;

// A sink that throws (out of memory, on this thread) has failed that write:
// nothing may end the host from the drain.
WriteResult writeWithoutThrowing(OutputSink& sink, std::string_view bytes) {
    try {
        return sink.Write(bytes);
    } catch (const std::bad_alloc&) {
        return {0, Error("out of memory")};
    } catch (const std::exception& thrown) {
        return {0, Error(thrown.what())};
    }
}

Status flushWithoutThrowing(OutputSink& sink) {
    try {
        return sink.flush();
    } catch (const std::bad_alloc&) {
        return Error("out of memory");
    }
}

// Copies one pipe into one sink, one write per read, until every holder of the
// write end has closed it or a write fails. Only the bytes of a character
// that a read cut move on, in front of the next read: a UTF-8 one, else one
// by the sink's rule (a code page's lead byte). Owns the read end: after a failed
// write nobody reads any more, so the child's later writes fail instead of
// filling the pipe and blocking it forever.
class OutputDrain {
public:
    OutputDrain(UniqueHandle readEnd, OutputSink& sink) : readEnd_(std::move(readEnd)), sink_(sink) {}
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    // Waits for the end of the stream: the host closes its own write ends
    // before a started drain goes.
    ~OutputDrain() { (void)finish(); }
    Status start() {
        auto started = startThread([this] { result_ = drainWithoutThrowing(); });
        if (!started) return Error::wrap("failed to start output drain: %w", started.error());
        thread_ = std::move(*started);
        return {};
    }
    Status finish() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    // Out of memory while a read's failure is put into words ends the drain
    // as a failed write does, never the host.
    Status drainWithoutThrowing() {
        try {
            return drain();
        } catch (const std::bad_alloc&) {
            readEnd_.reset();
            return Error("out of memory");
        }
    }

    Status drain() {
        // A read of the full size goes behind the kept tail of a character
        // that the previous read cut (incompleteUtf8Tail).
        std::array<std::byte, kMaxUtf8Carry + kReadBufferSize> buffer;
        const auto textOf = [&buffer](std::size_t size) {
            return std::string_view(reinterpret_cast<const char*>(buffer.data()), size);
        };
        std::size_t kept = 0;
        for (;;) {
            auto count = api().process->readFile(readEnd_.get(), std::span(buffer).subspan(kept, kReadBufferSize));
            if (!count) {
                Status ended =
                    count.error().is(win::code::brokenPipe) ? Status{} : Status{Error::wrap("read: %w", count.error())};
                readEnd_.reset();
                // No read will complete the kept bytes: they go as they are,
                // and then whatever the sink held back for a later write.
                Status passed = pass(textOf(kept));
                if (passed) passed = flushWithoutThrowing(sink_);
                if (ended && !passed) return passed;
                return ended;
            }
            // A zero-byte write by the child reads as zero bytes; it is not
            // the end of the stream and carries nothing to pass on.
            if (*count == 0) continue;
            const std::string_view bytes = textOf(kept + *count);
            std::size_t tail = incompleteUtf8Tail(bytes);
            // The buffer keeps room for the longest UTF-8 tail only.
            if (tail == 0) tail = std::min({sink_.incompleteCharacterTail(bytes), kMaxUtf8Carry, bytes.size()});
            if (Status passed = pass(bytes.substr(0, bytes.size() - tail)); !passed) {
                readEnd_.reset();
                return passed;
            }
            std::memmove(buffer.data(), bytes.data() + bytes.size() - tail, tail);
            kept = tail;
        }
    }

    // One write of the bytes, unless there are none (a read that held only
    // the start of a character).
    Status pass(std::string_view bytes) {
        if (bytes.empty()) return {};
        const WriteResult written = writeWithoutThrowing(sink_, bytes);
        if (written.error) return *written.error;
        if (written.count < bytes.size()) return Error("short write");
        return {};
    }

    UniqueHandle readEnd_;
    OutputSink& sink_;
    Status result_;
    std::thread thread_;
};

// Tells the supervisor what containment did; nobody may be listening.
void notify(const ChildCommand& command, ContainmentNotice notice) {
    if (command.onContainment) command.onContainment(notice);
}

// Waits for whichever comes first: the supervisor collecting the result (the
// child has exited, or was never made: nothing to do) or the stop signal (run
// the cancel action once, as soon as the child exists, then give the child
// the stop's time limit, if there is one). The order is decided under one
// lock, so the action never runs after the supervisor has collected.
class StopWatcher {
public:
    explicit StopWatcher(const ChildCommand& command) : command_(command), stop_(command.stop) {}
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;
    ~StopWatcher() { (void)collect(); }
    Status start() {
        auto started = startThread([this] { watch(); });
        if (!started) return Error::wrap("failed to start stop watcher: %w", started.error());
        thread_ = std::move(*started);
        return {};
    }
    // The child exists and its id is set: a stop may now run the action.
    // Both handles stay open until collect() has returned; job may be null.
    void arm(win::Handle process, win::Handle job) {
        {
            std::lock_guard lock(mutex_);
            armed_ = true;
            process_ = process;
            job_ = job;
        }
        changed_.notify_all();
    }
    // The cancel action's outcome when the stop signal came first, else none.
    Status collect() {
        {
            std::lock_guard lock(mutex_);
            collected_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }
    // Valid after collect(): the time limit ended the child's whole job.
    bool endedJob() const { return endedJob_; }

private:
    void watch() {
        // Removed before the thread ends; if the raise is running it just
        // then, the removal waits for it, so it never touches a gone watcher.
        const StopSignal::OnRaise onStop(stop_, [this] {
            {
                std::lock_guard lock(mutex_);
                if (!collected_) stopFirst_ = true;
            }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return collected_ || (stopFirst_ && armed_); });
        if (!stopFirst_ || !armed_) return;
        lock.unlock();
        // The outcome is only handed over, never reported: the supervisor
        // returns quietly whenever it was stopped.
        Status cancelled;
        try {
            // What the sinks hold back goes out before the stop has effects
            // of its own, such as the host's records of a child that did not
            // stop in time. A failure here is the drain's to report, at its
            // next write.
            flushSinks();
            if (command_.cancel) cancelled = command_.cancel();
            if (command_.stopTimeout != 0) enforceTimeLimit();
        } catch (const std::bad_alloc&) {
            // The failure's text could not be built; the break may have gone.
            cancelled = Error("out of memory");
        }
        lock.lock();
        outcome_ = std::move(cancelled);
    }

    void flushSinks() {
        if (command_.stdoutSink != nullptr) (void)flushWithoutThrowing(*command_.stdoutSink);
        if (command_.stderrSink != nullptr && command_.stderrSink != command_.stdoutSink)
            (void)flushWithoutThrowing(*command_.stderrSink);
    }

    // Timed from the break, whether or not the break could be sent: a child
    // that cannot be told to stop is ended at the limit all the same. A wait
    // that fails leaves the child to end by itself, as without a limit.
    void enforceTimeLimit() {
        auto waited = api().process->waitForSingleObject(process_, command_.stopTimeout);
        if (!waited || *waited != kWaitTimeout) return;
        Status ended = job_ != nullptr ? api().jobs->terminateJobObject(job_, kEndedByHost)
                                       : api().process->terminateProcess(process_, kEndedByHost);
        endedJob_ = job_ != nullptr && ended;
        ContainmentNotice notice{.kind = ContainmentNotice::Kind::stopTimedOut};
        if (!ended)
            notice.failure = Error::wrap(job_ != nullptr ? "TerminateJobObject: %w" : "TerminateProcess: %w", ended.error());
        notify(command_, std::move(notice));
    }

    const ChildCommand& command_;
    StopSignal stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool collected_ = false;
    bool stopFirst_ = false;
    win::Handle process_ = nullptr;
    win::Handle job_ = nullptr;
    bool endedJob_ = false;  // written by the watcher's thread before it ends
    Status outcome_;
    std::thread thread_;
};

// A started child: what waiting for it needs.
struct Running {
    UniqueHandle job;  // null without containment, or when the system refused it
    UniqueHandle process;
    std::vector<std::unique_ptr<OutputDrain>> drains;
    std::unique_ptr<StopWatcher> watcher;
};

Error stoppedBeforeTheStart() {
    return Error("exec: stop signal raised before the start");
}

Error forkExecError(const std::string& executable, const Error& cause) {
    return Error::wrap("fork/exec " + executable + ": %w", cause);
}

Result<UniqueHandle> openNul(bool forWriting) {
    auto nul = api().process->openNullDevice(forWriting);
    if (!nul) return Failure{Error::wrap("open NUL: %w", nul.error())};
    return std::move(*nul);
}

Result<Running> start(ChildCommand& command) {
    if (command.path.empty() && !command.resolutionFailure) return Failure{Error("exec: no command")};
    if (command.resolutionFailure) return Failure{*command.resolutionFailure};
    if (command.stop.raised()) return Failure{stoppedBeforeTheStart()};
    if (!command.executable) {
        auto executable = resolveAtStart(command.path, command.dir);
        if (!executable) return Failure{executable.error()};
        command.executable = *executable;
    }
    const std::string& executable = *command.executable;

    Running running;
    // The host's own ends of what the child gets; they close when this
    // function returns, whatever happens, so that the child (and whatever it
    // hands them on to) is the last holder of the write ends.
    auto childStdin = openNul(false);
    if (!childStdin) return Failure{childStdin.error()};
    // Before the write ends: when the start fails, they close first, so a
    // drain already started sees the end of its stream and can be joined.
    std::vector<std::unique_ptr<OutputDrain>> drains;
    const auto outputFor = [&](OutputSink* sink) -> Result<UniqueHandle> {
        if (sink == nullptr) return openNul(true);
        auto pipe = api().process->createPipe();
        if (!pipe) return Failure{Error::wrap("pipe: %w", pipe.error())};
        drains.push_back(std::make_unique<OutputDrain>(std::move(pipe->read), *sink));
        return std::move(pipe->write);
    };
    auto childStdoutWrite = outputFor(command.stdoutSink);
    if (!childStdoutWrite) return Failure{childStdoutWrite.error()};
    const bool sharedOutput = command.stderrSink != nullptr && command.stderrSink == command.stdoutSink;
    Result<UniqueHandle> childStderrWrite = UniqueHandle();
    if (!sharedOutput) {
        childStderrWrite = outputFor(command.stderrSink);
        if (!childStderrWrite) return Failure{childStderrWrite.error()};
    }
    const win::Handle stderrSource = sharedOutput ? childStdoutWrite->get() : childStderrWrite->get();

    auto environment = environmentBlock(command.environment, [] {
        auto value = api().environment->getEnvironmentVariable(u"SYSTEMROOT");
        return value ? std::optional<std::string>(win::fromUtf16(*value)) : std::nullopt;
    }());
    if (!environment) return Failure{forkExecError(executable, environment.error())};
    // Windows would see a text with a NUL byte as a shorter one.
    auto applicationName = win::toWindowsText(executable);
    if (!applicationName) return Failure{forkExecError(executable, applicationName.error())};
    auto line = win::toWindowsText(commandLine(command.args));
    if (!line) return Failure{forkExecError(executable, line.error())};
    auto directory = win::toWindowsText(command.dir);
    if (!directory) return Failure{forkExecError(executable, directory.error())};

    // The threads start before the child exists, so that a thread the system
    // refuses ends the start with no process made. Until the child exists
    // the drains only wait, and the watcher holds back the cancel action.
    auto watcher = std::make_unique<StopWatcher>(command);
    if (auto started = watcher->start(); !started) return Failure{started.error()};
    for (auto& drain : drains)
        if (auto started = drain->start(); !started) return Failure{started.error()};

    {
        // Inheritance is restricted to exactly these three duplicates; they
        // close right after the call, whether it succeeded or not.
        std::array<UniqueHandle, 3> inherited;
        const std::array<win::Handle, 3> sources{childStdin->get(), childStdoutWrite->get(), stderrSource};
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto duplicate = api().process->duplicateInheritable(sources[i]);
            if (!duplicate) return Failure{forkExecError(executable, duplicate.error())};
            inherited[i] = std::move(*duplicate);
        }
        win::ProcessApi::Creation creation;
        creation.applicationName = std::move(*applicationName);
        creation.commandLine = std::move(*line);
        creation.environmentBlock = std::move(*environment);
        if (!command.dir.empty()) creation.currentDirectory = std::move(*directory);
        creation.creationFlags = command.creationFlags | kCreateUnicodeEnvironment | kExtendedStartupInfoPresent;
        creation.stdInput = inherited[0].get();
        creation.stdOutput = inherited[1].get();
        creation.stdError = inherited[2].get();
        creation.inheritedHandles = {inherited[0].get(), inherited[1].get(), inherited[2].get()};
        // Tested again at the last moment: a stop raised while the handles
        // and the block were made would fire the watcher right after the
        // creation, maybe before the child has attached to the console, and
        // its one Ctrl-Break would then reach nobody.
        if (command.stop.raised()) return Failure{stoppedBeforeTheStart()};
        // The child is made suspended and put in its job before it runs a
        // single instruction, so nothing it starts can escape the job. (The
        // job list of the attribute list would do it in one call, but only
        // from Windows 10 1607 on, and a refused job would fail the
        // creation itself; a refused assignment here just leaves the
        // child outside.)
        std::optional<Error> jobRefused;
        if (command.containProcessTree) {
            auto job = makeProcessTreeJob();
            if (job) {
                running.job = std::move(*job);
                creation.creationFlags |= kCreateSuspended;
            } else {
                jobRefused = job.error();
            }
        }
        auto created = api().process->createProcess(creation);
        if (!created) return Failure{forkExecError(executable, created.error())};
        running.process = std::move(created->process);
        command.processId = created->processId;
        if (running.job) {
            if (Status assigned = api().jobs->assignProcessToJobObject(running.job.get(), running.process.get());
                !assigned) {
                jobRefused = Error::wrap("AssignProcessToJobObject: %w", assigned.error());
                running.job.reset();
            }
            if (Status resumed = api().process->resumeThread(created->thread.get()); !resumed) {
                // A child that never ran is ended before anything waits for it.
                (void)api().process->terminateProcess(running.process.get(), kEndedByHost);
                return Failure{forkExecError(executable, Error::wrap("ResumeThread: %w", resumed.error()))};
            }
        }
        if (jobRefused) notify(command, {.kind = ContainmentNotice::Kind::jobRefused, .failure = *jobRefused});
    }
    childStdin->reset();
    childStdoutWrite->reset();
    childStderrWrite->reset();

    running.drains = std::move(drains);
    watcher->arm(running.process.get(), running.job.get());
    running.watcher = std::move(watcher);
    return running;
}

Status wait(ChildCommand& command, Running& running) {
    std::optional<Error> waitFailure;
    auto waited = api().process->waitForSingleObject(running.process.get(), kInfinite);
    if (!waited) {
        waitFailure = Error::wrap("WaitForSingleObject: %w", waited.error());
    } else if (*waited != kWaitObject0) {
        waitFailure = Error("os: unexpected result from WaitForSingleObject");
    } else if (auto code = api().process->getExitCodeProcess(running.process.get()); !code) {
        waitFailure = Error::wrap("GetExitCodeProcess: %w", code.error());
    } else {
        command.exitCode = *code;
    }

    // The watcher waits on the process handle while it enforces the time
    // limit: the handle closes only after it has been collected.
    const Status cancelled = running.watcher->collect();
    running.process.reset();
    std::optional<ContainmentNotice> leftovers;
    if (running.job && !running.watcher->endedJob()) leftovers = endLeftovers(running.job.get());
    Status drained;
    for (auto& drain : running.drains) {
        Status result = drain->finish();
        if (drained && !result) drained = std::move(result);
    }
    // Told after the child's last output, so that the log keeps their order.
    if (leftovers) notify(command, std::move(*leftovers));

    if (waitFailure) return *waitFailure;
    if (*command.exitCode != 0) return Error(exitText(*command.exitCode));
    if (!cancelled) return cancelled;
    return drained;
}

}  // namespace

ChildCommand makeChildCommand(std::string path, std::vector<std::string> args, StopSignal stop) {
    ChildCommand command;
    Resolution resolution = resolveProgram(path);
    command.args.reserve(args.size() + 1);
    command.args.push_back(std::move(path));
    for (auto& arg : args) command.args.push_back(std::move(arg));
    command.path = std::move(resolution.path);
    command.executable = std::move(resolution.executable);
    command.resolutionFailure = std::move(resolution.failure);
    command.stop = std::move(stop);
    return command;
}

std::string commandText(const ChildCommand& command) {
    std::string text;
    if (command.resolutionFailure) {
        for (std::size_t i = 0; i < command.args.size(); ++i) {
            if (i > 0) text += ' ';
            text += command.args[i];
        }
        return text;
    }
    text = command.path;
    for (std::size_t i = 1; i < command.args.size(); ++i) {
        text += ' ';
        text += command.args[i];
    }
    return text;
}

Status run(ChildCommand& command) {
    auto running = start(command);
    if (!running) return running.error();
    return wait(command, *running);
}

std::optional<std::uint32_t> exitStatus(const ChildCommand& command) {
    return command.exitCode;
}

std::string exitText(std::uint32_t exitCode) {
    // to_chars, not snprintf: snprintf would link mingw's whole formatted
    // output (about 25 KiB with its float conversion) for one number.
    const bool decimal = exitCode < 65536;
    std::string text = decimal ? "exit status " : "exit status 0x";
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, exitCode, decimal ? 10 : 16);
    text.append(digits, converted.ptr);
    return text;
}

}  // namespace zelto::process
