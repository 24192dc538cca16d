// The verbs' shared keys and service handle.
#include "internal/cmd/zelto-configure/configure_common.h"

namespace zelto::configure {
namespace {

// SC_MANAGER_CONNECT: enough to open a service by name.
constexpr std::uint32_t kManagerConnect = 0x1;

}  // namespace

std::optional<std::uint32_t> windowsCode(const Error& error) {
    for (const Error* e = &error; e != nullptr; e = e->cause())
        if (e->code()) return e->code();
    return std::nullopt;
}

Status deleteVendorKeyIfEmpty() {
    win::RegistryApi& registry = *win::api().registry;
    bool empty = false;
    {
        auto vendor = registry.openKey(win::localMachineKey(), kVendorKey, 0, kQueryValue | kView);
        if (!vendor && vendor.error().is(win::code::fileNotFound)) return {};
        if (!vendor) return Failure{Error::wrap("failed to open the vendor key: %w", vendor.error())};
        const auto counts = registry.queryInfoKey(vendor->get());
        if (!counts) return Failure{Error::wrap("failed to inspect the vendor key: %w", counts.error())};
        empty = counts->subKeys == 0 && counts->values == 0;
    }
    if (!empty) return {};
    if (Status deleted = registry.deleteKey(win::localMachineKey(), kVendorKey, kView);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{Error::wrap("failed to delete the vendor key: %w", deleted.error())};
    return {};
}

Result<win::UniqueServiceHandle> openZeltoService(std::uint32_t access) {
    win::ServiceControlApi& control = *win::api().serviceControl;
    auto manager = control.openSCManager(kManagerConnect);
    if (!manager) return Failure{Error::wrap("failed to connect to the service control manager: %w", manager.error())};
    auto service = control.openService(manager->get(), kServiceName, access);
    if (!service) return Failure{Error::wrap("failed to open the service: %w", service.error())};
    return std::move(*service);
}

}  // namespace zelto::configure
