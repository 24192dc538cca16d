// A fake service control manager. It grows, with the dispatcher's work, into
// an SCM that calls ServiceMain on its own thread and HandlerEx on the
// dispatcher's thread and records every SetServiceStatus.
#pragma once

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeScm final : public ServiceApi {
public:
    explicit FakeScm(FakeCore& core) : core_(core) {}
    zelto::Status startServiceCtrlDispatcher(const std::u16string& serviceName,
                                             ServiceMainFunction serviceMain) override;
    Result<Handle> registerServiceCtrlHandlerEx(const std::u16string& serviceName, HandlerExFunction handler,
                                                void* context) override;
    zelto::Status setServiceStatus(Handle statusHandle, const ServiceStatus& status) override;

private:
    FakeCore& core_;
};

}  // namespace zelto::win::fake
