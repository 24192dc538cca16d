// Service control wrappers: StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus.
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

Error notYet() { return systemError(ERROR_CALL_NOT_IMPLEMENTED); }

class Service final : public ServiceApi {
public:
    zelto::Status startServiceCtrlDispatcher(const std::u16string&, ServiceMainFunction) override {
        return Failure{notYet()};
    }
    Result<Handle> registerServiceCtrlHandlerEx(const std::u16string&, HandlerExFunction, void*) override {
        return Failure{notYet()};
    }
    zelto::Status setServiceStatus(Handle, const ServiceStatus&) override { return Failure{notYet()}; }
};

}  // namespace

ServiceApi& service() {
    static Service instance;
    return instance;
}

}  // namespace zelto::win::real
