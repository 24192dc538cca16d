// The fake service control manager: calls ServiceMain on its own thread and
// HandlerEx on the dispatcher's thread, records every SetServiceStatus and
// fails what a test injects. Like Windows, it lets the dispatcher return at
// the stopped report, while ServiceMain may still run. Test-only code; it
// never ends the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeScm final : public ServiceApi {
public:
    // What the SCM answers to a control once the service has gone:
    // ERROR_SERVICE_NOT_ACTIVE.
    static constexpr std::uint32_t kNotActive = 1062;
    // What it answers to a name the dispatcher's table does not hold:
    // ERROR_SERVICE_DOES_NOT_EXIST.
    static constexpr std::uint32_t kNoSuchService = 1060;

    explicit FakeScm(FakeCore& core) : core_(core) {}
    ~FakeScm();
    FakeScm(const FakeScm&) = delete;
    FakeScm& operator=(const FakeScm&) = delete;

    // The process counts as started by the SCM: the next dispatcher that
    // connects gets its ServiceMain called with the service name followed by
    // these start parameters. Without it StartServiceCtrlDispatcherW fails
    // with 1063, as from a command prompt.
    void startService(std::vector<std::u16string> startParameters = {});

    // Queues a control for HandlerEx, which runs on the dispatcher's thread.
    // The future holds HandlerEx's return value once it has returned. Every
    // code is delivered, including those a real SCM refuses to a service
    // that does not accept them, so tests can reach the handler with them.
    std::shared_future<std::uint32_t> control(std::uint32_t code, std::uint32_t eventType = 0);

    // A slow SCM: SetServiceStatus returns from now on only after
    // resumeReports(). The report takes effect at once: a held stopped
    // report lets StartServiceCtrlDispatcherW return meanwhile.
    void holdReports();
    void resumeReports();
    // Waits until HandlerEx has been entered `count` times in all.
    bool waitForHandlerExCalls(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30)) const;
    // Waits until StartServiceCtrlDispatcherW has been entered `count` times.
    bool waitForDispatcherCalls(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30)) const;

    // Every SetServiceStatus call in order, failed ones included.
    std::vector<ServiceStatus> reports() const;
    // Waits until at least `count` calls were made; false after the guard.
    bool waitForReports(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30)) const;
    // Resumes held reports and waits for the ServiceMain thread, as the end
    // of the process would end it. Called before the fake is uninstalled.
    void joinServiceMain();

    // Returns once the service has reported stopped, or ServiceMain has
    // returned without doing so. A process runs one ServiceMain at a time:
    // a new connection first waits for the previous one to return.
    zelto::Status startServiceCtrlDispatcher(const std::u16string& serviceName,
                                             ServiceMainFunction serviceMain) override;
    Result<Handle> registerServiceCtrlHandlerEx(const std::u16string& serviceName, HandlerExFunction handler,
                                                void* context) override;
    zelto::Status setServiceStatus(Handle statusHandle, const ServiceStatus& status) override;

private:
    struct Control {
        std::uint32_t code;
        std::uint32_t eventType;
        std::promise<std::uint32_t> result;
    };

    FakeCore& core_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool startRequested_ = false;
    std::vector<std::u16string> startParameters_;
    std::u16string tableName_;
    HandlerExFunction handler_ = nullptr;
    void* context_ = nullptr;
    Handle statusHandle_ = nullptr;
    std::uintptr_t nextStatusHandle_ = 0x5C000;
    bool mainReturned_ = false;
    bool stoppedReported_ = false;
    bool reportsHeld_ = false;
    std::size_t handlerExCalls_ = 0;
    std::size_t dispatcherCalls_ = 0;
    std::deque<Control> controls_;
    std::vector<ServiceStatus> reports_;
    std::thread serviceMainThread_;  // touched only by the thread that connects or joins
};

}  // namespace zelto::win::fake
