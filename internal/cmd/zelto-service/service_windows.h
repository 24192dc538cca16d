// The service's control loop (zeltoService) and the child supervisor
// (serviceManager): what a start of the service and the end of its child
// mean. Windows only through the boundary and the launcher; no status is
// reported except through Execute's hand-offs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/io/output_sink.h"
#include "internal/platform/process/child_command.h"
#include "internal/platform/service/dispatcher.h"
#include "internal/platform/sync/stop_signal.h"
#include "internal/runtime/logging/textlog/logger.h"

namespace zelto::host {

// CTRL_BREAK_EVENT: the one console event a process group created with
// CREATE_NEW_PROCESS_GROUP receives (Ctrl-C is disabled in such a group).
inline constexpr std::uint32_t kCtrlBreakEvent = 1;

// What the supervisor needs to start the child. The sinks are not owned: the
// event log writer lives until the process ends. (`stdout` and `stderr`
// cannot be field names: the C library defines both as macros.)
struct serviceManagerConfig {
    std::string path;
    std::vector<std::string> args;         // without the program name
    std::vector<std::string> environment;  // appended to the host's own, in order
    std::string dir;
    OutputSink* stdoutSink = nullptr;
    OutputSink* stderrSink = nullptr;
    // The child's process tree in a job that ends with the host, and its
    // leftovers ended when it ends.
    bool containProcessTree = false;
    // Milliseconds the child has to end after the break; 0: no limit.
    std::uint32_t stopTimeout = 0;
};

// The wait hint of stop pending: the time limit and a margin for ending the
// child's job and draining its output; 0 (no estimate) without a limit.
std::uint32_t stopWaitHint(std::uint32_t stopTimeout);

// The supervisor of one start of the service.
struct serviceManager {
    textlog::Logger& log;  // never absent
    serviceManagerConfig cfg;

    // The child command for one run; starts nothing. A resolution failure is
    // stored in it. Held on the heap because its cancel action reads the
    // process id that the launcher writes into the same command.
    std::unique_ptr<process::ChildCommand> buildCommand(StopSignal stop) const;

    // Runs the child to its end. Returns only when `stop` was raised by the
    // time the child and its output had finished, or before the child could
    // start; otherwise it logs the child's end and ends the process with the
    // child's exit code (4294967295 without one, also when memory ran out on
    // the way: "out of memory").
    void run(StopSignal stop) const;
};

// The handler that start-up hands to the dispatcher.
struct zeltoService final : service::Handler {
    zeltoService(textlog::Logger* hostLogger, serviceManagerConfig serviceConfig)
        : logger(hostLogger), cfg(std::move(serviceConfig)) {}

    textlog::Logger* logger;  // may be absent: records are then discarded
    serviceManagerConfig cfg;

    // Start pending, the supervisor on its own thread, running, then the loop
    // until a request ends the service: stop pending (with stopWaitHint), the
    // stop signal, the wait for the supervisor without limit of its own,
    // stopped: then (false, 0). When
    // the system refuses the supervisor thread, (true, 8) and no stopped of
    // its own, so that the dispatcher's one stopped report carries the code.
    // The start parameters are ignored.
    service::ExitRecord Execute(const std::vector<std::string>& args, service::ChangeRequestReceiver& requests,
                                service::StatusSender& statuses) override;
};

}  // namespace zelto::host
