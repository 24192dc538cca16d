// The fake service database for the installer's tool.
#include "internal/platform/windows/fake/fake_service_control.h"

#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// SERVICE_CHANGE_CONFIG, SERVICE_START; SC_ACTION_RESTART.
constexpr std::uint32_t kServiceChangeConfig = 0x2;
constexpr std::uint32_t kServiceStart = 0x10;
constexpr std::uint32_t kActionRestart = 1;

std::string accessText(std::uint32_t access) {
    char text[32];
    std::snprintf(text, sizeof text, " access=0x%x", access);
    return text;
}

}  // namespace

void FakeServiceControl::addService(std::string_view name, bool running) {
    std::lock_guard lock(mutex_);
    running_[asciiLower(name)] = running;
}

std::vector<std::string> FakeServiceControl::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

Result<UniqueServiceHandle> FakeServiceControl::openSCManager(std::uint32_t access) {
    core_.record("OpenSCManagerW" + accessText(access));
    if (auto code = core_.fault("OpenSCManagerW")) return Failure{systemError(*code)};
    Handle handle = core_.openHandle("service control manager");
    std::lock_guard lock(mutex_);
    managers_.insert(handle);
    return UniqueServiceHandle(handle);
}

Result<UniqueServiceHandle> FakeServiceControl::openService(Handle manager, const std::u16string& serviceName,
                                                            std::uint32_t access) {
    const std::string name = fromUtf16(serviceName);
    core_.record("OpenServiceW " + name + accessText(access));
    if (auto code = core_.fault("OpenServiceW")) return Failure{systemError(*code)};
    {
        std::lock_guard lock(mutex_);
        if (!managers_.contains(manager)) return Failure{systemError(code::invalidHandle)};
        if (!running_.contains(asciiLower(name))) return Failure{systemError(kNoSuchService)};
    }
    Handle handle = core_.openHandle("service " + name);
    std::lock_guard lock(mutex_);
    // The access is checked where it is used, as by Windows.
    services_[handle] = OpenService{asciiLower(name), access};
    return UniqueServiceHandle(handle);
}

Status FakeServiceControl::startService(Handle service) {
    core_.record("StartServiceW");
    if (auto code = core_.fault("StartServiceW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto it = services_.find(service);
    if (it == services_.end()) return Failure{systemError(code::invalidHandle)};
    if ((it->second.access & kServiceStart) == 0) return Failure{systemError(code::accessDenied)};
    bool& running = running_[it->second.name];
    if (running) return Failure{systemError(code::serviceAlreadyRunning)};
    running = true;
    started_.push_back(it->second.name);
    return {};
}

std::optional<ServiceControlApi::FailureActions> FakeServiceControl::failureActions(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = failureActions_.find(asciiLower(name));
    if (it == failureActions_.end()) return std::nullopt;
    return it->second;
}

Status FakeServiceControl::changeServiceConfig2(Handle service, const FailureActions& actions) {
    core_.record("ChangeServiceConfig2W SERVICE_CONFIG_FAILURE_ACTIONS");
    if (auto code = core_.fault("ChangeServiceConfig2W")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto it = services_.find(service);
    if (it == services_.end()) return Failure{systemError(code::invalidHandle)};
    const std::uint32_t access = it->second.access;
    bool restarts = false;
    if (actions.lpsaActions)
        for (const ScAction& action : *actions.lpsaActions) restarts = restarts || action.Type == kActionRestart;
    // A restart is a start the caller arranges, so Windows asks for that right
    // too (documented); Wine 8 does not (measured), so only the fake shows it.
    if ((access & kServiceChangeConfig) == 0 || (restarts && (access & kServiceStart) == 0))
        return Failure{systemError(code::accessDenied)};
    FailureActions& kept =
        failureActions_.try_emplace(it->second.name, FailureActions{0, u"", u"", std::vector<ScAction>{}})
            .first->second;
    if (actions.lpRebootMsg) kept.lpRebootMsg = actions.lpRebootMsg;
    if (actions.lpCommand) kept.lpCommand = actions.lpCommand;
    if (actions.lpsaActions) {
        kept.lpsaActions = actions.lpsaActions;
        kept.dwResetPeriod = actions.lpsaActions->empty() ? 0 : actions.dwResetPeriod;
    }
    return {};
}

std::uint32_t FakeServiceControl::closeServiceHandle(Handle handle) {
    core_.record("CloseServiceHandle");
    {
        std::lock_guard lock(mutex_);
        managers_.erase(handle);
        services_.erase(handle);
    }
    return core_.closeHandle(handle) ? code::success : code::invalidHandle;
}

}  // namespace zelto::win::fake
