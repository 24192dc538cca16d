// Service control manager client wrappers: OpenSCManagerW, OpenServiceW,
// StartServiceW, QueryServiceStatus, ChangeServiceConfigW, ChangeServiceConfig2W
// (failure actions, SID type), CloseServiceHandle. They report failure through GetLastError.
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// Wraps the client side of the service control manager: open the manager, open a service through
// it, then start, query or reconfigure that service. Both kinds of handle come back in a
// UniqueServiceHandle, and the other calls only borrow them. The access asked for when opening
// decides which later calls Windows allows. This helper reads the thread's error code, so it has
// to run directly after the call that failed.
Error lastError() {
    return systemError(GetLastError());
}

class ServiceControl final : public ServiceControlApi {
public:
    Result<UniqueServiceHandle> openSCManager(std::uint32_t access) override {
        // The two nulls select the local machine and its active services database.
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
        if (manager == nullptr) return Failure{lastError()};
        return UniqueServiceHandle(manager);
    }

    Result<UniqueServiceHandle> openService(Handle manager, const std::u16string& serviceName,
                                            std::uint32_t access) override {
        const SC_HANDLE service = OpenServiceW(static_cast<SC_HANDLE>(manager), wide(serviceName), access);
        if (service == nullptr) return Failure{lastError()};
        return UniqueServiceHandle(service);
    }

    // Success means that the start was accepted, not that the service is running;
    // queryServiceState shows how far it has come.
    Status startService(Handle service) override {
        if (!StartServiceW(static_cast<SC_HANDLE>(service), 0, nullptr)) return Failure{lastError()};
        return {};
    }

    // Each optional field keeps "leave unchanged" apart from "set to empty". Windows reads a null
    // pointer as unchanged, while an empty text or an action count of 0 clears the setting.
    Status changeServiceConfig2(Handle service, const FailureActions& actions) override {
        // The structure takes writable texts; these copies live until the call returns.
        std::u16string rebootMessage = actions.lpRebootMsg.value_or(u"");
        std::u16string command = actions.lpCommand.value_or(u"");
        std::vector<SC_ACTION> list;
        if (actions.lpsaActions)
            for (const ScAction& action : *actions.lpsaActions)
                list.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(action.Type), action.Delay});
        // An empty vector's data() may be NULL, which would mean "keep the
        // actions"; deleting them takes a real array with cActions 0.
        SC_ACTION noAction{};
        SERVICE_FAILURE_ACTIONSW info{};
        info.dwResetPeriod = actions.dwResetPeriod;
        // The choice depends on the optional, not on the copy: value_or has made a missing text
        // and an empty one look alike, and only the missing one may become null.
        info.lpRebootMsg = actions.lpRebootMsg ? wide(rebootMessage) : nullptr;
        info.lpCommand = actions.lpCommand ? wide(command) : nullptr;
        info.cActions = static_cast<DWORD>(list.size());
        // Three cases: no list gives null and keeps the actions; an empty list gives &noAction
        // with cActions 0 and deletes them; a list of two gives list.data() with cActions 2.
        info.lpsaActions = !actions.lpsaActions ? nullptr : list.empty() ? &noAction : list.data();
        if (!ChangeServiceConfig2W(static_cast<SC_HANDLE>(service), SERVICE_CONFIG_FAILURE_ACTIONS, &info))
            return Failure{lastError()};
        return {};
    }

    // Returns the state number as Windows gives it, for example 1 for SERVICE_STOPPED or 4 for
    // SERVICE_RUNNING.
    Result<std::uint32_t> queryServiceState(Handle service) override {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(static_cast<SC_HANDLE>(service), &status)) return Failure{lastError()};
        return static_cast<std::uint32_t>(status.dwCurrentState);
    }

    // Only the path changes: SERVICE_NO_CHANGE and the nulls keep every other setting. The text is
    // stored as given, so a path with spaces needs its quotes from the caller. A running service
    // keeps its current process.
    Status changeServiceBinaryPath(Handle service, const std::u16string& binaryPath) override {
        if (!ChangeServiceConfigW(static_cast<SC_HANDLE>(service), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, wide(binaryPath), nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr))
            return Failure{lastError()};
        return {};
    }

    // Gives the error code itself, with ERROR_SUCCESS for a completed close. Closing a handle does
    // not stop the service.
    std::uint32_t closeServiceHandle(Handle handle) override {
        return CloseServiceHandle(static_cast<SC_HANDLE>(handle)) ? ERROR_SUCCESS : GetLastError();
    }

    // A missing password is passed as null, which leaves the stored one unchanged; a present but
    // empty password is passed on as an empty text. The other settings are kept as in
    // changeServiceBinaryPath.
    Status changeServiceAccount(Handle service, const std::u16string& account,
                                const std::optional<std::u16string>& password) override {
        if (!ChangeServiceConfigW(static_cast<SC_HANDLE>(service), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, wide(account),
                                  password ? wide(*password) : nullptr, nullptr))
            return Failure{lastError()};
        return {};
    }

    // Uses the same Win32 call as changeServiceConfig2; the information level tells Windows which
    // structure the pointer leads to, so the two must be changed together.
    Status changeServiceSidType(Handle service, std::uint32_t sidType) override {
        SERVICE_SID_INFO info{};
        info.dwServiceSidType = sidType;
        if (!ChangeServiceConfig2W(static_cast<SC_HANDLE>(service), SERVICE_CONFIG_SERVICE_SID_INFO, &info))
            return Failure{lastError()};
        return {};
    }
};

}  // namespace

// The object is created on the first call, and C++ guarantees that concurrent first callers get
// the same one.
ServiceControlApi& serviceControl() {
    static ServiceControl& instance = *new ServiceControl;
    return instance;
}

}  // namespace zelto::win::real
