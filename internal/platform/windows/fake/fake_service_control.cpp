// The fake service database for the installer's tool.
#include "internal/platform/windows/fake/fake_service_control.h"

#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// SERVICE_START: the one right StartServiceW needs.
constexpr std::uint32_t kServiceStart = 0x10;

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
