// The service dispatcher: joins the process to the service control manager,
// relays control requests to the handler one at a time and reports every
// status the handler hands back. It reaches Windows only through the
// boundary, knows the handler only through Execute, and writes no log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/service/handoff.h"
#include "internal/platform/sync/stop_signal.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/result.h"

namespace zelto::service {

// Windows service states and the controls this system names.
namespace state {
inline constexpr std::uint32_t stopped = 1;
inline constexpr std::uint32_t startPending = 2;
inline constexpr std::uint32_t stopPending = 3;
inline constexpr std::uint32_t running = 4;
}  // namespace state
namespace accept {
inline constexpr std::uint32_t stop = 0x1;
inline constexpr std::uint32_t shutdown = 0x4;
}  // namespace accept
namespace control {
inline constexpr std::uint32_t stop = 1;
inline constexpr std::uint32_t pause = 2;
inline constexpr std::uint32_t continueService = 3;
inline constexpr std::uint32_t interrogate = 4;
inline constexpr std::uint32_t shutdown = 5;
}  // namespace control

// What the handler hands to the dispatcher. Process id and both exit codes
// are never forwarded: the exit codes come from the exit record.
struct ServiceStatus {
    std::uint32_t state = state::stopped;
    std::uint32_t acceptedControls = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t waitHint = 0;
    std::uint32_t processId = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    bool operator==(const ServiceStatus&) const = default;
};

// What the dispatcher hands to the handler: HandlerEx's arguments, passed
// through, and the status last reported successfully when it was handed over.
struct ChangeRequest {
    std::uint32_t control = 0;
    std::uint32_t eventType = 0;
    void* eventData = nullptr;
    ServiceStatus currentStatus;
};

// The pair from which the exit codes of every report are made.
struct ExitRecord {
    bool serviceSpecific = true;
    std::uint32_t exitCode = 0;
    bool operator==(const ExitRecord&) const = default;
};

// The handler's receiving end of the change requests.
class ChangeRequestReceiver {
public:
    explicit ChangeRequestReceiver(Handoff<ChangeRequest>& handoff) : handoff_(handoff) {}
    // The next request, or nothing once the stop is raised. After the relay
    // has gone no request comes any more and only the stop ends this.
    std::optional<ChangeRequest> receive(const StopSignal& stop) { return handoff_.receive(stop); }

private:
    Handoff<ChangeRequest>& handoff_;
};

// The handler's sending end of the service statuses.
class StatusSender {
public:
    explicit StatusSender(Handoff<ServiceStatus>& handoff) : handoff_(handoff) {}
    // Returns once the relay has taken the status; its report to the SCM
    // follows on the relay's thread. After the relay has left (a report
    // failed) the status is dropped and this returns at once.
    void send(const ServiceStatus& status) { handoff_.send(status); }

private:
    Handoff<ServiceStatus>& handoff_;
};

// The service's control loop, as the dispatcher sees it.
class Handler {
public:
    virtual ~Handler() = default;
    // Called once per start of the service, on a thread of its own.
    virtual ExitRecord Execute(const std::vector<std::string>& args, ChangeRequestReceiver& requests,
                               StatusSender& statuses) = 0;
};

// SetServiceStatus's record for a status and the exit record.
win::ServiceApi::ServiceStatus windowsStatus(const ServiceStatus& status, const ExitRecord& exit);

// Runs the process as the service `serviceName`: blocks until the service
// has stopped, StartServiceCtrlDispatcherW has returned and ServiceMain has
// made its last report and returned. Windows returns from the dispatcher at
// the first stopped report; a process that ended then would cut the relay's
// own report short, inside the system's service code. Its error is the
// system error of StartServiceCtrlDispatcherW (1063 when the process was not
// started by the SCM). One service per process; not reentrant.
Status run(std::string_view serviceName, Handler& handler);

// A failed status report makes the relay leave while the handler thread goes
// on: the process is meant to end once run returns. A caller that outlives
// that moment (a test) waits here for the handler thread before the handler
// goes away.
void joinAbandonedHandler();

}  // namespace zelto::service
