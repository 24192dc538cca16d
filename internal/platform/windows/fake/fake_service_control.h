// The fake service control manager as a client sees it: a database of
// installed services that OpenSCManagerW/OpenServiceW open, StartServiceW
// starts and ChangeServiceConfig2W gives failure actions. A started service
// stays running, so a second start gets 1056 ERROR_SERVICE_ALREADY_RUNNING,
// as from Windows. Test-only code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeServiceControl final : public ServiceControlApi {
public:
    // ERROR_SERVICE_DOES_NOT_EXIST, for a name the database does not hold.
    static constexpr std::uint32_t kNoSuchService = 1060;

    explicit FakeServiceControl(FakeCore& core) : core_(core) {}

    // Test set-up: a service in the database, stopped or already running.
    void addService(std::string_view name, bool running = false);
    // The names StartServiceW started, in order.
    std::vector<std::string> started() const;
    // The service's failure actions as Windows would keep them after every
    // ChangeServiceConfig2W so far: nothing before the first call; a NULL
    // part leaves what was there; deleted texts and actions read as empty.
    std::optional<FailureActions> failureActions(std::string_view name) const;

    Result<UniqueServiceHandle> openSCManager(std::uint32_t access) override;
    Result<UniqueServiceHandle> openService(Handle manager, const std::u16string& serviceName,
                                            std::uint32_t access) override;
    Status startService(Handle service) override;
    Status changeServiceConfig2(Handle service, const FailureActions& actions) override;
    std::uint32_t closeServiceHandle(Handle handle) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::map<std::string, bool> running_;  // lower-cased name: running
    std::set<Handle> managers_;
    struct OpenService {
        std::string name;  // lower-cased
        std::uint32_t access;
    };
    std::map<Handle, OpenService> services_;
    std::vector<std::string> started_;
    std::map<std::string, FailureActions> failureActions_;  // lower-cased name
};

}  // namespace zelto::win::fake
