// The dispatcher's run operation, ServiceMain (the relay) and HandlerEx.
// Windows calls the last two without a context of ours, so the dispatcher
// state is one per process. No locks beyond the hand-offs' own and the count
// of running ServiceMain calls; no logging.
#include "internal/platform/service/dispatcher.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/utf.h"

namespace zelto::service {
namespace {

constexpr std::uint32_t serviceWin32OwnProcess = 0x10;
// SERVICE_ACCEPT_STOP up to SERVICE_ACCEPT_PRESHUTDOWN.
constexpr std::uint32_t acceptedControlsMask = 0x1FF;
// ERROR_NOT_ENOUGH_MEMORY: what Windows gives when it cannot make a thread.
constexpr std::uint32_t notEnoughMemory = 8;

// The hand-offs of one start of the service. Shared with the handler thread,
// which can outlive ServiceMain after a failed report. The relay holds the
// control hand-off here too: it goes on after run has returned, when the
// state may already have a new one.
struct Session {
    Session(std::shared_ptr<HandoffHub> sharedHub, std::shared_ptr<Handoff<ChangeRequest>> sharedControls)
        : hub(std::move(sharedHub)), controls(std::move(sharedControls)), requests(*hub), statuses(*hub), exits(*hub) {}
    std::shared_ptr<HandoffHub> hub;
    std::shared_ptr<Handoff<ChangeRequest>> controls;  // HandlerEx to relay
    Handoff<ChangeRequest> requests;                   // relay to handler
    Handoff<ServiceStatus> statuses;                   // handler to relay
    Handoff<ExitRecord> exits;                         // handler thread to relay
};

// Written by run before StartServiceCtrlDispatcherW and by ServiceMain (the
// status handle) before the handler thread starts; only read after that.
struct DispatcherState {
    std::u16string serviceName;
    Handler* handler = nullptr;
    std::shared_ptr<HandoffHub> hub;
    std::shared_ptr<Handoff<ChangeRequest>> controls;  // HandlerEx to relay
    win::Handle statusHandle = nullptr;                // Windows owns it; never closed
    std::thread abandonedHandler;                      // after a failed report

    // ServiceMain calls not yet returned. run waits for none to be left.
    std::mutex relaysMutex;
    std::condition_variable relayReturned;
    int relaysRunning = 0;
};

// Deliberately never destroyed. StartServiceCtrlDispatcherW returns as soon
// as the service has reported stopped, without waiting for ServiceMain, and
// an abandoned handler thread still waits on its hand-offs when the process
// ends: the end of the process ends it, never a destructor.
DispatcherState& dispatcher = *new DispatcherState;

std::uint32_t handlerEx(std::uint32_t controlCode, std::uint32_t eventType, void* eventData, void*) {
    // Once the relay has left, the hand-off is closed and this returns at
    // once: the dispatcher's thread must always get back to Windows.
    if (const auto controls = dispatcher.controls)
        controls->send(ChangeRequest{controlCode, eventType, eventData, ServiceStatus{}});
    return win::code::success;
}

// A report whose failure text cannot be built for want of memory has failed
// with that: Windows' thread must not end in an exception.
Status reportStatus(win::Handle statusHandle, const ServiceStatus& status, const ExitRecord& exit) {
    try {
        return win::api().service->setServiceStatus(statusHandle, windowsStatus(status, exit));
    } catch (const std::bad_alloc&) {
        return Error("out of memory", notEnoughMemory);
    }
}

// Stopped at once, with the code in the exit record as after a failed
// report, when there is no handler to relay for; HandlerEx gives up. Without
// a status handle there is nobody to tell.
void stopWithoutHandler() {
    {
        std::lock_guard lock(dispatcher.hub->mutex);
        dispatcher.controls->closeLocked();
    }
    if (dispatcher.statusHandle == nullptr) return;
    ExitRecord refused;
    refused.exitCode = notEnoughMemory;
    (void)reportStatus(dispatcher.statusHandle, ServiceStatus{}, refused);  // failure ignored
    dispatcher.statusHandle = nullptr;
}

struct RelayOutcome {
    ExitRecord exit;
    bool handlerFinished = false;
};

// Waits on every enabled event at once; whichever is ready is served.
RelayOutcome relay(Session& session, win::Handle statusHandle) {
    Handoff<ChangeRequest>& controls = *session.controls;
    RelayOutcome outcome;
    ServiceStatus current;  // stopped, all else 0, until a report succeeds
    std::optional<ChangeRequest> pending;
    std::unique_lock lock(session.hub->mutex);
    for (;;) {
        session.hub->changed.wait(lock, [&] {
            return (pending ? session.requests.receiverWaitingLocked() : controls.offeredLocked()) ||
                   session.statuses.offeredLocked() || session.exits.offeredLocked();
        });
        if (session.statuses.offeredLocked()) {
            const ServiceStatus status = session.statuses.takeLocked();
            lock.unlock();
            const Status reported = reportStatus(statusHandle, status, outcome.exit);
            lock.lock();
            if (!reported) {
                outcome.exit.exitCode = reported.error().code().value_or(0);
                break;
            }
            current = status;
        } else if (session.exits.offeredLocked()) {
            outcome.exit = session.exits.takeLocked();
            outcome.handlerFinished = true;
            break;
        } else if (pending) {
            pending->currentStatus = current;
            session.requests.deliverLocked(*std::exchange(pending, std::nullopt));
        } else {
            pending = controls.takeLocked();
        }
    }
    // A pending request is dropped; HandlerEx calls still waiting, and the
    // handler's further hand-offs, give up from here on.
    controls.closeLocked();
    session.requests.closeLocked();
    session.statuses.closeLocked();
    session.exits.closeLocked();
    return outcome;
}

void relayOneStart(std::uint32_t argc, char16_t** argv) {
    auto registered = win::api().service->registerServiceCtrlHandlerEx(dispatcher.serviceName, handlerEx, nullptr);
    if (!registered) return;
    dispatcher.statusHandle = *registered;

    std::vector<std::string> args;
    for (std::uint32_t i = 0; i < argc; ++i) args.push_back(win::fromUtf16(argv[i]));

    const std::shared_ptr<Session> session(new Session(dispatcher.hub, dispatcher.controls));
    Handler& handler = *dispatcher.handler;
    auto started = startThread([session, &handler, args = std::move(args)] {
        ChangeRequestReceiver requests(session->requests);
        StatusSender statuses(session->statuses);
        session->exits.send(handler.Execute(args, requests, statuses));
    });
    if (!started) {
        stopWithoutHandler();
        return;
    }
    std::thread handlerThread = std::move(*started);

    // From here on nothing allocates: the reports catch their own failures.
    const RelayOutcome outcome = relay(*session, dispatcher.statusHandle);
    // Without the exit record the handler thread may be waiting for the
    // supervisor without limit, and ServiceMain must not. It is left in the
    // state before the report below, at which run may return already.
    if (!outcome.handlerFinished) dispatcher.abandonedHandler = std::move(handlerThread);
    (void)reportStatus(dispatcher.statusHandle, ServiceStatus{}, outcome.exit);  // failure ignored

    // After the exit record the handler thread only returns.
    if (handlerThread.joinable()) handlerThread.join();
    dispatcher.statusHandle = nullptr;
}

// Counted before the relay's first report, so before the dispatcher can
// return; uncounted once every local of the relay is gone. Windows' thread
// must not end in an exception: out of memory before the handler thread
// runs ends the start as a refused thread does.
void serviceMain(std::uint32_t argc, char16_t** argv) {
    {
        const std::lock_guard lock(dispatcher.relaysMutex);
        ++dispatcher.relaysRunning;
    }
    try {
        relayOneStart(argc, argv);
    } catch (const std::bad_alloc&) {
        stopWithoutHandler();
    }
    const std::lock_guard lock(dispatcher.relaysMutex);
    --dispatcher.relaysRunning;
    dispatcher.relayReturned.notify_all();
}

}  // namespace

win::ServiceApi::ServiceStatus windowsStatus(const ServiceStatus& status, const ExitRecord& exit) {
    win::ServiceApi::ServiceStatus out{};
    out.serviceType = serviceWin32OwnProcess;
    out.currentState = status.state;
    out.controlsAccepted = status.acceptedControls & acceptedControlsMask;
    if (exit.exitCode != 0) {
        out.win32ExitCode = exit.serviceSpecific ? win::code::serviceSpecificError : exit.exitCode;
        out.serviceSpecificExitCode = exit.serviceSpecific ? exit.exitCode : 0;
    }
    out.checkPoint = status.checkpoint;
    out.waitHint = status.waitHint;
    return out;
}

Status run(std::string_view serviceName, Handler& handler) {
    auto name = win::toWindowsText(serviceName);
    if (!name) return Failure{name.error()};
    joinAbandonedHandler();

    dispatcher.serviceName = std::move(*name);
    dispatcher.handler = &handler;
    // Not make_shared: its deleter lookup compares type_info, whose inline
    // definition collides with libstdc++'s own in static mingw links.
    dispatcher.hub.reset(new HandoffHub);
    dispatcher.controls.reset(new Handoff<ChangeRequest>(*dispatcher.hub));
    const Status dispatched = win::api().service->startServiceCtrlDispatcher(dispatcher.serviceName, serviceMain);
    // Windows kills every other thread where it stands when the process
    // ends. A relay killed inside SetServiceStatus can leave a lock of the
    // system's service code held, and the end of the process then waits for
    // it for ever (seen under Wine), or a later step of the exit fails.
    std::unique_lock lock(dispatcher.relaysMutex);
    dispatcher.relayReturned.wait(lock, [] { return dispatcher.relaysRunning == 0; });
    return dispatched;
}

void joinAbandonedHandler() {
    if (dispatcher.abandonedHandler.joinable()) dispatcher.abandonedHandler.join();
}

}  // namespace zelto::service
