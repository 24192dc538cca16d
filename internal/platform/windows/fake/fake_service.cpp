// The fake service control manager.
#include "internal/platform/windows/fake/fake_service.h"

#include "internal/platform/windows/system_error.h"

namespace zelto::win::fake {

zelto::Status FakeScm::startServiceCtrlDispatcher(const std::u16string&, ServiceMainFunction) {
    if (auto code = core_.fault("StartServiceCtrlDispatcherW")) return Failure{systemError(*code)};
    return Failure{systemError(code::failedServiceControllerConnect)};
}

Result<Handle> FakeScm::registerServiceCtrlHandlerEx(const std::u16string&, HandlerExFunction, void*) {
    return Failure{systemError(code::failedServiceControllerConnect)};
}

zelto::Status FakeScm::setServiceStatus(Handle, const ServiceStatus&) {
    return Failure{systemError(code::invalidHandle)};
}

}  // namespace zelto::win::fake
