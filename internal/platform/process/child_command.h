// The child command: the description of one child that the supervisor hands
// to the launcher, and the launcher's four operations on it. Made and run
// once per start of the service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/result.h"
#include "internal/runtime/io/output_sink.h"
#include "internal/runtime/sync/stop_signal.h"

namespace zelto::process {

struct ChildCommand {
    std::string path;               // the program path; for a bare name found on PATH, its full path
    std::vector<std::string> args;  // path as configured, then the arguments
    std::optional<std::string> executable;  // resolved file, when resolution succeeded or was deferred
    std::optional<Error> resolutionFailure;
    std::string dir;
    std::vector<std::string> environment;
    OutputSink* stdoutSink = nullptr;  // not owned
    OutputSink* stderrSink = nullptr;  // not owned
    std::uint32_t creationFlags = 0;
    std::function<Status()> cancel;  // run by the stop watcher, at most once
    StopSignal stop;

    // Set by run().
    std::uint32_t processId = 0;
    std::optional<std::uint32_t> exitCode;
};

// Binds the command to the stop signal and resolves bare names and absolute
// paths at once; a resolution failure is stored, not returned.
ChildCommand makeChildCommand(std::string path, std::vector<std::string> args, StopSignal stop);

// The text logged under "command".
std::string commandText(const ChildCommand& command);

// Starts the child and, if that worked, waits for it and its output.
Status run(ChildCommand& command);

// The child's exit code, or none when no exit status was obtained.
std::optional<std::uint32_t> exitStatus(const ChildCommand& command);

}  // namespace zelto::process
