// Service control wrappers: StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus, and the trampolines that
// give Windows its own signatures for the dispatcher's ServiceMain and
// HandlerEx. No decisions here; those are the dispatcher's.
#include <atomic>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

Error lastError() { return systemError(GetLastError()); }

// Windows passes no context to ServiceMain, and the table holds one service,
// so the targets are one per process. The ServiceMain target is written
// before StartServiceCtrlDispatcherW creates the thread that reads it.
ServiceApi::ServiceMainFunction serviceMainTarget = nullptr;
std::atomic<ServiceApi::HandlerExFunction> handlerExTarget{nullptr};

VOID WINAPI serviceMainTrampoline(DWORD argc, LPWSTR* argv) {
    serviceMainTarget(argc, reinterpret_cast<char16_t**>(argv));
}

DWORD WINAPI handlerExTrampoline(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    const ServiceApi::HandlerExFunction target = handlerExTarget.load();
    return target != nullptr ? target(control, eventType, eventData, context) : ERROR_CALL_NOT_IMPLEMENTED;
}

class Service final : public ServiceApi {
public:
    zelto::Status startServiceCtrlDispatcher(const std::u16string& serviceName,
                                             ServiceMainFunction serviceMain) override {
        // The table's name field is not const in the Win32 declaration.
        std::u16string name = serviceName;
        serviceMainTarget = serviceMain;
        SERVICE_TABLE_ENTRYW table[] = {{wide(name), serviceMainTrampoline}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) return Failure{lastError()};
        return {};
    }

    Result<Handle> registerServiceCtrlHandlerEx(const std::u16string& serviceName, HandlerExFunction handler,
                                                void* context) override {
        handlerExTarget.store(handler);
        const SERVICE_STATUS_HANDLE statusHandle =
            RegisterServiceCtrlHandlerExW(wide(serviceName), handlerExTrampoline, context);
        if (statusHandle == nullptr) return Failure{lastError()};
        return static_cast<Handle>(statusHandle);
    }

    zelto::Status setServiceStatus(Handle statusHandle, const ServiceStatus& status) override {
        SERVICE_STATUS native{status.serviceType,    status.currentState,           status.controlsAccepted,
                              status.win32ExitCode,  status.serviceSpecificExitCode, status.checkPoint,
                              status.waitHint};
        if (!SetServiceStatus(static_cast<SERVICE_STATUS_HANDLE>(statusHandle), &native)) return Failure{lastError()};
        return {};
    }
};

}  // namespace

ServiceApi& service() {
    static Service& instance = *new Service;
    return instance;
}

}  // namespace zelto::win::real
