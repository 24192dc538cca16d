// The fake service database for the installer's tool.
#include "internal/platform/windows/fake/fake_service_control.h"

#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// The rights each call needs: SERVICE_START, SERVICE_QUERY_STATUS,
// SERVICE_CHANGE_CONFIG; SC_ACTION_RESTART.
constexpr std::uint32_t kServiceStart = 0x10;
constexpr std::uint32_t kServiceQueryStatus = 0x4;
constexpr std::uint32_t kServiceChangeConfig = 0x2;
constexpr std::uint32_t kActionRestart = 1;

// Gives the rights as a suffix for the call record: 0x10 becomes " access=0x10". The longest
// result, " access=0xffffffff", has 18 characters, so the buffer cannot truncate it.
std::string accessText(std::uint32_t access) {
    char text[32];
    std::snprintf(text, sizeof text, " access=0x%x", access);
    return text;
}

}  // namespace

// Replaces an entry whose name differs only in case, so its state, scripted states, binary path,
// account and SID type start afresh. Failure actions live in a separate map and survive this.
void FakeServiceControl::addService(std::string_view name, bool running) {
    std::lock_guard lock(mutex_);
    database_[asciiLower(name)] = Service{running ? kRunning : kStopped, {}, {}, {u"LocalSystem", u""}, {}};
}

void FakeServiceControl::setStates(std::string_view name, std::uint32_t now, std::vector<std::uint32_t> later) {
    std::lock_guard lock(mutex_);
    // Indexing creates a missing entry, so a test can script a service without calling addService
    // first; such an entry runs as "LocalSystem" too.
    Service& service = database_[asciiLower(name)];
    service.state = now;
    service.later.assign(later.begin(), later.end());
}

std::u16string FakeServiceControl::binaryPath(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = database_.find(asciiLower(name));
    return it == database_.end() ? std::u16string() : it->second.binaryPath;
}

// Goes from the handle to the name and rights stored by openService, then to the entry under that
// name. The pointer refers into database_, so the caller must finish with it before releasing the
// lock.
Result<FakeServiceControl::Service*> FakeServiceControl::serviceFor(Handle handle, std::uint32_t access) {
    auto it = services_.find(handle);
    if (it == services_.end()) return Failure{systemError(code::invalidHandle)};
    // Every requested bit must be present: a handle opened with 0x14 passes a check for 0x10,
    // while one opened with 0x4 is denied.
    if ((it->second.access & access) != access) return Failure{systemError(code::accessDenied)};
    return &database_[it->second.name];
}

std::vector<std::string> FakeServiceControl::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

Result<UniqueServiceHandle> FakeServiceControl::openSCManager(std::uint32_t access) {
    // Recorded before the fault check, so a call that a test makes fail still appears in the
    // record.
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
        // The manager handle is checked before the name, so a bad handle gives invalidHandle even
        // when the service does not exist either. A service handle passed here is refused as well,
        // because only openSCManager fills managers_.
        if (!managers_.contains(manager)) return Failure{systemError(code::invalidHandle)};
        if (!database_.contains(asciiLower(name))) return Failure{systemError(kNoSuchService)};
    }
    // The lock is released around this call and taken again below, which keeps core_ from being
    // called while mutex_ is held, as in the other methods here.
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
    // The right is checked before the state, so a handle without it gets accessDenied even if the
    // service is already running.
    auto found = serviceFor(service, kServiceStart);
    if (!found) return Failure{found.error()};
    // This looks at the current state and does not advance the script. After setStates(name, 4,
    // {1}) a start is refused until one query has moved the state to 1.
    if ((*found)->state != kStopped) return Failure{systemError(code::serviceAlreadyRunning)};
    (*found)->state = kRunning;
    // The stored name is lower-cased, so started() returns "myservice" for a service added as
    // "MyService". Scripted states are not cleared by a start, so the next query can still replace
    // kRunning.
    started_.push_back(services_[service].name);
    return {};
}

Result<std::uint32_t> FakeServiceControl::queryServiceState(Handle service) {
    core_.record("QueryServiceStatus");
    if (auto code = core_.fault("QueryServiceStatus")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto found = serviceFor(service, kServiceQueryStatus);
    if (!found) return Failure{found.error()};
    Service& entry = **found;
    // Each successful query takes one scripted state before it answers. After setStates(name, 4,
    // {3, 1}) the queries return 3, then 1, then 1 again; the initial 4 is seen only by
    // startService. A query that fails above consumes nothing.
    if (!entry.later.empty()) {
        entry.state = entry.later.front();
        entry.later.pop_front();
    }
    return entry.state;
}

Status FakeServiceControl::changeServiceBinaryPath(Handle service, const std::u16string& binaryPath) {
    core_.record("ChangeServiceConfigW " + fromUtf16(binaryPath));
    // changeServiceAccount asks for the same fault name, so a test that injects it has to consider
    // both methods.
    if (auto code = core_.fault("ChangeServiceConfigW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto found = serviceFor(service, kServiceChangeConfig);
    if (!found) return Failure{found.error()};
    (*found)->binaryPath = binaryPath;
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
    // The handle is looked up here instead of through serviceFor, because the rights needed depend
    // on the actions passed in.
    auto it = services_.find(service);
    if (it == services_.end()) return Failure{systemError(code::invalidHandle)};
    const std::uint32_t access = it->second.access;
    // One restart among the actions is enough to require the start right as well. A handle with
    // 0x2 may set texts or other actions, but needs 0x12 once a restart is included.
    bool restarts = false;
    if (actions.lpsaActions)
        for (const ScAction& action : *actions.lpsaActions) restarts = restarts || action.Type == kActionRestart;
    // A restart is a start the caller arranges, so Windows asks for that right
    // too (documented); Wine 8 does not (measured), so only the fake shows it.
    if ((access & kServiceChangeConfig) == 0 || (restarts && (access & kServiceStart) == 0))
        return Failure{systemError(code::accessDenied)};
    // The first accepted call creates an empty entry, so parts it leaves null read as empty
    // afterwards; later calls keep the existing entry. A denied call returns before this, so
    // failureActions() still gives nothing.
    FailureActions& kept =
        failureActions_.try_emplace(it->second.name, FailureActions{0, u"", u"", std::vector<ScAction>{}})
            .first->second;
    // Null and empty differ: a null text keeps the old one, while an empty text overwrites it.
    if (actions.lpRebootMsg) kept.lpRebootMsg = actions.lpRebootMsg;
    if (actions.lpCommand) kept.lpCommand = actions.lpCommand;
    if (actions.lpsaActions) {
        kept.lpsaActions = actions.lpsaActions;
        // The reset period is only taken together with an action list. With null actions a period
        // of 60 is ignored, and with an empty list the kept period becomes 0.
        kept.dwResetPeriod = actions.lpsaActions->empty() ? 0 : actions.dwResetPeriod;
    }
    return {};
}

// The handle may belong to a manager or a service, so it is erased from both containers; erasing
// an absent key does nothing. The result comes from core_ alone.
std::uint32_t FakeServiceControl::closeServiceHandle(Handle handle) {
    core_.record("CloseServiceHandle");
    {
        std::lock_guard lock(mutex_);
        managers_.erase(handle);
        services_.erase(handle);
    }
    return core_.closeHandle(handle) ? code::success : code::invalidHandle;
}

FakeServiceControl::Account FakeServiceControl::account(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = database_.find(asciiLower(name));
    // An unknown service gives an empty name and no password, which differs from the "LocalSystem"
    // of an installed one.
    return it == database_.end() ? Account{} : it->second.account;
}

std::optional<std::uint32_t> FakeServiceControl::sidType(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = database_.find(asciiLower(name));
    // No value means either an unknown service or a type that was not set.
    return it == database_.end() ? std::nullopt : it->second.sidType;
}

Status FakeServiceControl::changeServiceAccount(Handle service, const std::u16string& account,
                                                const std::optional<std::u16string>& password) {
    // The record tells only whether a password was passed, not its text. An empty password counts
    // as passed; only nullopt does not.
    core_.record("ChangeServiceConfigW account " + fromUtf16(account) + (password ? " with a password" : ""));
    if (auto code = core_.fault("ChangeServiceConfigW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto found = serviceFor(service, kServiceChangeConfig);
    if (!found) return Failure{found.error()};
    (*found)->account = Account{account, password};
    return {};
}

Status FakeServiceControl::changeServiceSidType(Handle service, std::uint32_t sidType) {
    core_.record("ChangeServiceConfig2W SERVICE_CONFIG_SERVICE_SID_INFO " + std::to_string(sidType));
    if (auto code = core_.fault("ChangeServiceConfig2W")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    // The right is checked before the value, so a handle without it gets accessDenied even for an
    // invalid type such as 2.
    auto found = serviceFor(service, kServiceChangeConfig);
    if (!found) return Failure{found.error()};
    // SERVICE_SID_TYPE_NONE, UNRESTRICTED and RESTRICTED; Windows refuses the rest.
    if (sidType != 0 && sidType != 1 && sidType != 3) return Failure{systemError(code::invalidParameter)};
    (*found)->sidType = sidType;
    return {};
}

}  // namespace zelto::win::fake
