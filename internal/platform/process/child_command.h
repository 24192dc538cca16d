// The child command: the description of one child that the supervisor hands
// to the launcher, and the launcher's four operations on it. Made and run
// once per start of the service. Portable: Windows is reached only through
// the boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/io/output_sink.h"
#include "internal/platform/process/process_tree.h"
#include "internal/platform/sync/stop_signal.h"
#include "internal/platform/windows/result.h"

namespace zelto::process {

// The child's own process group: the supervisor's creation flag.
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x200;

struct ChildCommand {
    std::string path;               // the program path; for a bare name found on PATH, its full path
    std::vector<std::string> args;  // path as configured, then the arguments
    std::optional<std::string> executable;  // resolved file; none when deferred to the start or failed
    std::optional<Error> resolutionFailure;
    std::string dir;                       // empty: the host's current directory
    std::vector<std::string> environment;  // NAME=value entries in order; later ones win
    // Not owned. The same object for both gives the child one pipe for both
    // streams, so their writes stay in order; null gives the null device.
    OutputSink* stdoutSink = nullptr;
    OutputSink* stderrSink = nullptr;
    std::uint32_t creationFlags = 0;  // the launcher adds the flags it needs itself
    // Run by the stop watcher, at most once, when the stop signal is raised
    // while the child runs. It may read processId.
    std::function<Status()> cancel;
    StopSignal stop;
    // The child and everything it starts run in a job object that ends them
    // when the host process ends, however it ends; when the child ends, what
    // it left in the job is ended. A process started with
    // CREATE_BREAKAWAY_FROM_JOB may leave the job.
    bool containProcessTree = false;
    // Milliseconds the child has after the cancel action before it (with its
    // job) is ended; 0 waits for as long as it runs.
    std::uint32_t stopTimeout = 0;
    // Called on the launcher's threads; may be empty.
    std::function<void(const ContainmentNotice&)> onContainment;

    // Set by run(): the id before the stop watcher starts, the exit code once
    // it has been read.
    std::uint32_t processId = 0;
    std::optional<std::uint32_t> exitCode;
};

// Binds the command to the stop signal and resolves bare names and absolute
// paths at once; a resolution failure is stored, not returned. `args` are the
// arguments without the program name.
ChildCommand makeChildCommand(std::string path, std::vector<std::string> args, StopSignal stop);

// The text logged under "command". Nothing in it is quoted.
std::string commandText(const ChildCommand& command);

// Starts the child and, if that worked, waits for it and for the end of its
// output. Without containProcessTree and stopTimeout it never ends a process
// and has no time limit.
Status run(ChildCommand& command);

// The child's exit code, or none when no exit status was obtained.
std::optional<std::uint32_t> exitStatus(const ChildCommand& command);

// "exit status 3"; from 65536 up in hexadecimal, "exit status 0x10000".
std::string exitText(std::uint32_t exitCode);

}  // namespace zelto::process
