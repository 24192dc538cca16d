// The fake service control manager as a client sees it: a database of
// installed services that OpenSCManagerW/OpenServiceW open, StartServiceW
// starts and ChangeServiceConfig2W gives failure actions. Only a stopped service starts; in any other state
// StartServiceW gets 1056 ERROR_SERVICE_ALREADY_RUNNING, as from Windows, stop pending included. A test scripts the
// states that later queries see, as a service that someone else stops or starts. Test-only code.
#pragma once

#include <cstdint>
#include <deque>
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

    // SERVICE_STATUS dwCurrentState values.
    static constexpr std::uint32_t kStopped = 1;
    static constexpr std::uint32_t kRunning = 4;

    // Test set-up: a service in the database, stopped or already running.
    void addService(std::string_view name, bool running = false);
    // Test set-up: the service's state now, and the states that the next
    // queries find one by one (the last one stays).
    void setStates(std::string_view name, std::uint32_t now, std::vector<std::uint32_t> later = {});
    // The names StartServiceW started, in order.
    std::vector<std::string> started() const;
    // The service's failure actions as Windows would keep them after every
    // ChangeServiceConfig2W so far: nothing before the first call; a NULL
    // part leaves what was there; deleted texts and actions read as empty.
    std::optional<FailureActions> failureActions(std::string_view name) const;
    // The binary path ChangeServiceConfigW set last, empty when never set.
    std::u16string binaryPath(std::string_view name) const;
    // The account ChangeServiceConfigW set last ("LocalSystem" until then),
    // and its password: none for NULL.
    struct Account {
        std::u16string name;
        std::optional<std::u16string> password;
        bool operator==(const Account&) const = default;
    };
    Account account(std::string_view name) const;
    // The SID type ChangeServiceConfig2W set last, none before.
    std::optional<std::uint32_t> sidType(std::string_view name) const;

    Result<UniqueServiceHandle> openSCManager(std::uint32_t access) override;
    Result<UniqueServiceHandle> openService(Handle manager, const std::u16string& serviceName,
                                            std::uint32_t access) override;
    Status startService(Handle service) override;
    Status changeServiceConfig2(Handle service, const FailureActions& actions) override;
    Result<std::uint32_t> queryServiceState(Handle service) override;
    Status changeServiceBinaryPath(Handle service, const std::u16string& binaryPath) override;
    std::uint32_t closeServiceHandle(Handle handle) override;
    Status changeServiceAccount(Handle service, const std::u16string& account,
                                const std::optional<std::u16string>& password) override;
    Status changeServiceSidType(Handle service, std::uint32_t sidType) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    struct Service {
        std::uint32_t state;
        std::deque<std::uint32_t> later;
        std::u16string binaryPath;
        Account account{u"LocalSystem", u""};
        std::optional<std::uint32_t> sidType;
    };
    // The open service's entry, with the access it needs; an error otherwise.
    // Called under the lock.
    Result<Service*> serviceFor(Handle handle, std::uint32_t access);

    std::map<std::string, Service> database_;  // lower-cased name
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
