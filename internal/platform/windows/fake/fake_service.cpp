// The fake service control manager: ServiceMain on a thread of its own,
// HandlerEx on the caller's thread. Test-only; no real service calls.
#include "internal/platform/windows/fake/fake_service.h"

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

constexpr std::uint32_t kServiceStopped = 1;

bool sameName(const std::u16string& a, const std::u16string& b) {
    return asciiLower(fromUtf16(a)) == asciiLower(fromUtf16(b));
}

}  // namespace

// ServiceMain's thread uses this object, and destroying a joinable std::thread would end the
// process.
FakeScm::~FakeScm() { joinServiceMain(); }

// Must come before the dispatcher call, which fails at once if no start is pending. One dispatcher
// call uses up one request; a second request before then just replaces the parameters.
void FakeScm::startService(std::vector<std::u16string> startParameters) {
    std::lock_guard lock(mutex_);
    startRequested_ = true;
    startParameters_ = std::move(startParameters);
}

std::shared_future<std::uint32_t> FakeScm::control(std::uint32_t code, std::uint32_t eventType) {
    std::lock_guard lock(mutex_);
    Control& queued = controls_.emplace_back(Control{code, eventType, {}});
    // The future is taken under the lock, before the dispatcher can move the control out of the
    // queue. It gets the handler's return value, or kNotActive if the service ends first. Without
    // a running dispatcher the control stays queued.
    std::shared_future<std::uint32_t> result = queued.result.get_future().share();
    changed_.notify_all();
    return result;
}

void FakeScm::holdReports() {
    std::lock_guard lock(mutex_);
    reportsHeld_ = true;
}

void FakeScm::resumeReports() {
    std::lock_guard lock(mutex_);
    reportsHeld_ = false;
    changed_.notify_all();
}

// A call counts as soon as the handler is about to run, so true doesn't mean that it has returned.
// False means the guard time ran out.
bool FakeScm::waitForHandlerExCalls(std::size_t count, std::chrono::seconds guard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return handlerExCalls_ >= count; });
}

std::vector<ServiceApi::ServiceStatus> FakeScm::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

// Counts reports over all starts, including those refused with an error.
bool FakeScm::waitForReports(std::size_t count, std::chrono::seconds guard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return reports_.size() >= count; });
}

bool FakeScm::waitForDispatcherCalls(std::size_t count, std::chrono::seconds guard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return dispatcherCalls_ >= count; });
}

void FakeScm::joinServiceMain() {
    // ServiceMain may be blocked in setServiceStatus by holdReports; joining it without releasing
    // it first would never finish.
    resumeReports();
    if (serviceMainThread_.joinable()) serviceMainThread_.join();
}

zelto::Status FakeScm::startServiceCtrlDispatcher(const std::u16string& serviceName, ServiceMainFunction serviceMain) {
    core_.record("StartServiceCtrlDispatcherW " + fromUtf16(serviceName));
    {
        std::lock_guard lock(mutex_);
        // Counted before the fault check, so failed calls count too.
        ++dispatcherCalls_;
        changed_.notify_all();
    }
    if (auto code = core_.fault("StartServiceCtrlDispatcherW")) return Failure{systemError(*code)};
    // An earlier ServiceMain may still be running after its stopped report. It must finish before
    // the state is reset, and assigning over a joinable thread would end the process.
    if (serviceMainThread_.joinable()) serviceMainThread_.join();
    std::vector<std::u16string> argvText;
    {
        std::lock_guard lock(mutex_);
        if (!startRequested_) return Failure{systemError(code::failedServiceControllerConnect)};
        startRequested_ = false;
        tableName_ = serviceName;
        // Until the new ServiceMain registers its handler, controls wait in the queue instead of
        // reaching the previous run's handler.
        handler_ = nullptr;
        // A new value for each start, so a late report with the previous run's handle is refused.
        statusHandle_ = reinterpret_cast<Handle>(nextStatusHandle_ += 4);
        mainReturned_ = false;
        stoppedReported_ = false;
        // The service name is argv[0]: "svc" started with "a" and "b" gives a count of 3.
        argvText.push_back(serviceName);
        argvText.insert(argvText.end(), startParameters_.begin(), startParameters_.end());
    }

    // The thread outlives this call, as Windows' does: it owns its arguments.
    serviceMainThread_ = std::thread([this, serviceMain, argvText = std::move(argvText)]() mutable {
        // The pointers are taken here, after the strings have moved into the lambda, since moving
        // a short string changes where its text lies.
        std::vector<char16_t*> argv;
        for (std::u16string& text : argvText) argv.push_back(text.data());
        serviceMain(static_cast<std::uint32_t>(argv.size()), argv.data());
        std::lock_guard lock(mutex_);
        mainReturned_ = true;
        changed_.notify_all();
    });

    // The dispatcher's thread: HandlerEx runs here, one control at a time,
    // until the service has reported stopped (ServiceMain may still run) or
    // ServiceMain has returned without that report.
    std::unique_lock lock(mutex_);
    for (;;) {
        // Controls wait for ServiceMain to register its handler.
        changed_.wait(lock, [&] {
            return (!controls_.empty() && handler_ != nullptr) || stoppedReported_ || mainReturned_;
        });
        // The end of the service wins over queued controls; those are answered below.
        if (stoppedReported_ || mainReturned_) break;
        Control next = std::move(controls_.front());
        controls_.pop_front();
        const HandlerExFunction handler = handler_;
        void* const context = context_;
        ++handlerExCalls_;
        changed_.notify_all();
        // The handler runs unlocked because it may call setServiceStatus, which takes this mutex.
        // The control, handler and context were copied or moved out first, as other threads may
        // change the members meanwhile.
        lock.unlock();
        next.result.set_value(handler(next.code, next.eventType, nullptr, context));
        lock.lock();
    }
    // Every control still queued gets an answer, so nobody waits on its future forever.
    for (Control& late : controls_) late.result.set_value(kNotActive);
    controls_.clear();
    handler_ = nullptr;
    return {};
}

Result<Handle> FakeScm::registerServiceCtrlHandlerEx(const std::u16string& serviceName, HandlerExFunction handler,
                                                     void* context) {
    core_.record("RegisterServiceCtrlHandlerExW " + fromUtf16(serviceName));
    if (auto code = core_.fault("RegisterServiceCtrlHandlerExW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    // The name must match the one given to the dispatcher, without regard to case.
    if (!sameName(serviceName, tableName_)) return Failure{systemError(kNoSuchService)};
    handler_ = handler;
    context_ = context;
    // Wakes the dispatcher, which may already have controls waiting for this handler.
    changed_.notify_all();
    return statusHandle_;
}

zelto::Status FakeScm::setServiceStatus(Handle statusHandle, const ServiceStatus& status) {
    core_.record("SetServiceStatus " + std::to_string(status.currentState));
    std::unique_lock lock(mutex_);
    // Recorded before the checks, so a report that is refused still shows up in reports().
    reports_.push_back(status);
    changed_.notify_all();
    Status result;
    if (statusHandle == nullptr || statusHandle != statusHandle_)
        result = Failure{systemError(code::invalidHandle)};
    else if (auto code = core_.fault("SetServiceStatus"))
        result = Failure{systemError(*code)};
    else if (status.currentState == kServiceStopped)
        stoppedReported_ = true;
    changed_.notify_all();
    // The SCM has taken the report; only its return to the caller waits.
    changed_.wait(lock, [&] { return !reportsHeld_; });
    return result;
}

}  // namespace zelto::win::fake
