// The verbs' shared keys and service handle.
#include "internal/cmd/zelto-configure/configure_common.h"

#include "internal/platform/process/lookup.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// SC_MANAGER_CONNECT: enough to open a service by name.
constexpr std::uint32_t kManagerConnect = 0x1;

}  // namespace

// Walks from the outermost error inward and stops at the first one that has a code, so a wrapper
// that only adds text does not hide the code of the call it wraps. A chain without a code gives
// nullopt.
std::optional<std::uint32_t> windowsCode(const Error& error) {
    for (const Error* e = &error; e != nullptr; e = e->cause())
        if (e->code()) return e->code();
    return std::nullopt;
}

Status deleteVendorKeyIfEmpty() {
    win::RegistryApi& registry = *win::api().registry;
    bool empty = false;
    {
        // The handle lives only in this block, so it is closed before the key is deleted. The look
        // asks for query access alone, 0x1 | 0x100 = 0x101.
        auto vendor = registry.openKey(win::localMachineKey(), kVendorKey, 0, kQueryValue | kView);
        if (!vendor && vendor.error().is(win::code::fileNotFound)) return {};
        if (!vendor) return Failure{Error::wrap("failed to open the vendor key: %w", vendor.error())};
        const auto counts = registry.queryInfoKey(vendor->get());
        if (!counts) return Failure{Error::wrap("failed to inspect the vendor key: %w", counts.error())};
        // Values count as well as subkeys: one value written directly on the vendor key is enough
        // to keep it.
        empty = counts->subKeys == 0 && counts->values == 0;
    }
    if (!empty) return {};
    // The key can vanish between the look and the delete. It is then gone as wanted, so
    // fileNotFound is success here too.
    if (Status deleted = registry.deleteKey(win::localMachineKey(), kVendorKey, kView);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{Error::wrap("failed to delete the vendor key: %w", deleted.error())};
    return {};
}

ProgramLookup lookUpProgram(const std::string& program) {
    const process::Resolution resolution = process::resolveProgram(program);
    // A failed resolution and one that found no file are both Missing. The text is a fragment, so
    // a caller has to fit it into a sentence of its own.
    if (resolution.failure || !resolution.executable)
        return {ProgramLookup::Outcome::Missing, "nor with an extension of PATHEXT"};
    const auto information = win::api().files->fileInformation(win::toUtf16(*resolution.executable));
    if (!information) return {ProgramLookup::Outcome::Missing, information.error().text()};
    if (information->isDirectory()) return {ProgramLookup::Outcome::Directory, ""};
    return {ProgramLookup::Outcome::Found, ""};
}

// The manager's handle is closed on return, while the service's handle stays usable without it and
// passes to the caller.
Result<win::UniqueServiceHandle> openZeltoService(std::uint32_t access) {
    win::ServiceControlApi& control = *win::api().serviceControl;
    auto manager = control.openSCManager(kManagerConnect);
    if (!manager) return Failure{Error::wrap("failed to connect to the service control manager: %w", manager.error())};
    auto service = control.openService(manager->get(), kServiceName, access);
    if (!service) return Failure{Error::wrap("failed to open the service: %w", service.error())};
    return std::move(*service);
}

win::Dacl privateDacl() {
    using win::security::kAccessAllowed;
    using win::security::kContainerInherit;
    // The service's SID gets read and not full control, so this entry alone does not let the
    // service change its own configuration.
    return {true,
            {{kAccessAllowed, kContainerInherit, kAllAccess, std::string(win::security::kLocalSystem)},
             {kAccessAllowed, kContainerInherit, kAllAccess, std::string(win::security::kAdministrators)},
             {kAccessAllowed, kContainerInherit, kRead, std::string(kServiceSid)}}};
}

Status makePrivate(win::Handle key, const std::string& what) {
    // Encoding comes before the registry call, so a descriptor that cannot be encoded leaves the
    // key's security as it was.
    const auto descriptor = win::encodeDacl(privateDacl());
    if (!descriptor) return Failure{Error::wrap("failed to make the " + what + " private: %w", descriptor.error())};
    if (Status set = win::api().registry->setKeySecurity(key, win::security::kDaclInformation, *descriptor); !set)
        return Failure{Error::wrap("failed to make the " + what + " private: %w", set.error())};
    return {};
}

Result<win::UniqueKey> createPrivateConfigKey(std::uint32_t access) {
    auto created = win::api().registry->createKey(win::localMachineKey(), kConfigKey, kNonVolatile,
                                                  access | kWriteDac | kView);
    if (!created) return Failure{Error::wrap("failed to create the configuration key: %w", created.error())};
    // Passed on without another wrap, as makePrivate already names the key in its text.
    if (Status made = makePrivate(created->key.get(), "configuration key"); !made) return Failure{made.error()};
    return std::move(created->key);
}

}  // namespace zelto::configure
