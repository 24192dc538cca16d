// zeltoService's control loop and serviceManager's supervision of the
// child. Windows only through the boundary and the launcher; no status is
// reported here except through the dispatcher's hand-offs.
#include "internal/cmd/zelto-service/service_windows.h"

#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

using textlog::Level;

// ERROR_NOT_ENOUGH_MEMORY, service-specific: what the dispatcher reports for
// a handler thread the system refuses, and so for a refused supervisor too.
constexpr std::uint32_t kSupervisorRefused = 8;
// Ending a job and draining what is left in its pipe take milliseconds; the
// margin covers a machine under load.
constexpr std::uint32_t kStopMarginMs = 3000;

// A closing step: runs when the scope is left, in the reverse order of
// arming, like every other local's destructor.
template <class Step>
class ClosingStep {
public:
    explicit ClosingStep(Step step) : step_(std::move(step)) {}
    ClosingStep(const ClosingStep&) = delete;
    ClosingStep& operator=(const ClosingStep&) = delete;
    ~ClosingStep() { step_(); }

private:
    Step step_;
};

// The supervisor thread, running `run` and then raising the stop. The
// manager, with its copy of the configuration, is made inside the guard:
// out of memory there is a refused start like any other.
Result<std::thread> startSupervisor(textlog::Logger& log, const serviceManagerConfig& cfg, StopSignal stop) {
    try {
        return startThread([manager = serviceManager{log, cfg}, stop]() mutable {
            manager.run(stop);
            stop.raise();
        });
    } catch (const std::bad_alloc&) {
        return Error("out of memory");
    }
}

// The record of what containment did, in the log beside the child's output.
void logContainment(textlog::Logger& log, std::uint32_t stopTimeout, const process::ContainmentNotice& notice) {
    using Kind = process::ContainmentNotice::Kind;
    const Error* failure = notice.failure ? &*notice.failure : nullptr;
    switch (notice.kind) {
    case Kind::jobRefused:
        log.log(Level::Error, "child runs without job object", {textlog::errorAttr("err", failure)});
        return;
    case Kind::stopTimedOut:
        if (failure != nullptr) {
            log.log(Level::Error, "child did not stop in time",
                    {textlog::intAttr("timeout_ms", stopTimeout), textlog::errorAttr("err", failure)});
        } else {
            log.log(Level::Error, "child did not stop in time", {textlog::intAttr("timeout_ms", stopTimeout)});
        }
        return;
    case Kind::leftoversEnded:
        if (failure != nullptr) {
            log.log(Level::Error, "failed to end leftover processes", {textlog::errorAttr("err", failure)});
        } else {
            log.log(Level::Info, "ended leftover processes", {textlog::intAttr("count", notice.processes)});
        }
        return;
    }
}

}  // namespace

std::uint32_t stopWaitHint(std::uint32_t stopTimeout) {
    if (stopTimeout == 0) return 0;
    return stopTimeout > 0xFFFFFFFFu - kStopMarginMs ? 0xFFFFFFFFu : stopTimeout + kStopMarginMs;
}

std::unique_ptr<process::ChildCommand> serviceManager::buildCommand(StopSignal stop) const {
    auto command = std::make_unique<process::ChildCommand>(process::makeChildCommand(cfg.path, cfg.args, stop));
    command->dir = cfg.dir;
    command->stdoutSink = cfg.stdoutSink;
    command->stderrSink = cfg.stderrSink;

    // The whole host environment in the system's order, the "=C:" style
    // per-drive directories included, so the child starts where the host
    // would; unreadable, it counts as empty.
    if (auto hostEnvironment = win::api().environment->getEnvironmentStrings())
        for (const std::u16string& entry : *hostEnvironment) command->environment.push_back(win::fromUtf16(entry));
    command->environment.insert(command->environment.end(), cfg.environment.begin(), cfg.environment.end());

    command->creationFlags = process::kCreateNewProcessGroup;
    // The child leads a process group of its own, whose id is its process
    // id; the host is outside that group and so never receives the break.
    // Nobody reports the outcome: the supervisor keeps waiting either way.
    const process::ChildCommand* const self = command.get();
    command->cancel = [self] { return win::api().console->generateConsoleCtrlEvent(kCtrlBreakEvent, self->processId); };
    command->containProcessTree = cfg.containProcessTree;
    command->stopTimeout = cfg.stopTimeout;
    command->onContainment = [&log = log, stopTimeout = cfg.stopTimeout](const process::ContainmentNotice& notice) {
        logContainment(log, stopTimeout, notice);
    };
    return command;
}

void serviceManager::run(StopSignal stop) const {
    Status outcome;
    std::optional<std::uint32_t> status;
    // Out of memory anywhere on the way counts as an end without an exit
    // status: the host still says why and exits with a defined code, where
    // an exception leaving this thread would abort the process. The
    // launcher's own locals have waited for the child by the time it lands.
    try {
        const std::unique_ptr<process::ChildCommand> command = buildCommand(stop);
        log.log(Level::Info, "starting program", {textlog::textAttr("command", process::commandText(*command))});
        outcome = process::run(*command);
        status = process::exitStatus(*command);
    } catch (const std::bad_alloc&) {
        outcome = Error("out of memory");
    }
    // Tested once, after the child and its output are finished: a stop at
    // any earlier moment means the service is being stopped, not that the
    // child ended on its own.
    if (stop.raised()) return;

    const std::int64_t exitCode = status ? std::int64_t{*status} : -1;
    if (!outcome)
        log.log(Level::Error, "service exited with error",
                {textlog::errorAttr("err", &outcome.error()), textlog::intAttr("exit_code", exitCode)});
    else
        log.log(Level::Info, "service exited", {textlog::intAttr("exit_code", exitCode)});

    // The SCM is told nothing: it sees the service process end. Nothing is
    // closed first. The low 32 bits make -1 the code 4294967295.
    win::api().exit->exitProcess(static_cast<std::uint32_t>(exitCode));
}

service::ExitRecord zeltoService::Execute(const std::vector<std::string>&, service::ChangeRequestReceiver& requests,
                                          service::StatusSender& statuses) {
    // Left out only when the service ends with an exit code: the relay's own
    // stopped report then carries it, and is the only one the SCM sees.
    bool handStoppedOnReturn = true;
    const ClosingStep handStopped([&] {
        if (handStoppedOnReturn) statuses.send({.state = service::state::stopped});
    });

    std::thread supervisor;
    const ClosingStep waitForSupervisor([&] {
        if (supervisor.joinable()) supervisor.join();
    });

    StopSignal stop;
    const ClosingStep raiseStop([&] { stop.raise(); });

    statuses.send({.state = service::state::startPending});

    static textlog::DiscardLogger discard;
    textlog::Logger& log = logger != nullptr ? *logger : discard;
    auto started = startSupervisor(log, cfg, stop);
    if (!started) {
        // Without its supervisor the service cannot run: it says why and
        // stops at once, never reported running, with a code that tells the
        // SCM (and its recovery actions) that it failed.
        log.log(Level::Error, "failed to start supervisor", {textlog::errorAttr("err", &started.error())});
        handStoppedOnReturn = false;
        return {true, kSupervisorRefused};
    }
    supervisor = std::move(*started);

    // Running does not wait for the child: a child that fails to start ends
    // the process through the supervisor instead.
    statuses.send(
        {.state = service::state::running, .acceptedControls = service::accept::stop | service::accept::shutdown});
    const ClosingStep handStopPending(
        [&] { statuses.send({.state = service::state::stopPending, .waitHint = stopWaitHint(cfg.stopTimeout)}); });

    for (;;) {
        const std::optional<service::ChangeRequest> request = requests.receive(stop);
        if (!request) break;  // the stop signal: the supervisor has finished
        if (request->control == service::control::pause || request->control == service::control::continueService)
            continue;
        if (request->control == service::control::interrogate) {
            statuses.send(request->currentStatus);
            continue;
        }
        break;  // stop, shutdown and every other code end the service
    }
    return {false, 0};
}

}  // namespace zelto::host
