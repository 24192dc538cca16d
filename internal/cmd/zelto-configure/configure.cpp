// The installer's hands on the host's configuration key and service.
#include "internal/cmd/zelto-configure/configure.h"

#include <cstdio>
#include <span>
#include <string>

#include "internal/cmd/zelto-configure/recovery.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::Handle;
using win::UniqueKey;
using win::UniqueServiceHandle;

constexpr char16_t kConfigKey[] = u"Software\\Vorlund\\Zelto";
constexpr char16_t kVendorKey[] = u"Software\\Vorlund";
constexpr char16_t kServiceName[] = u"Zelto";

// REG_OPTION_NON_VOLATILE; REG_SZ, REG_MULTI_SZ.
constexpr std::uint32_t kNonVolatile = 0;
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kMultiString = 7;
// KEY_QUERY_VALUE, KEY_SET_VALUE, and KEY_WOW64_64KEY: the 64-bit view
// whatever the caller, as the host reads it there.
constexpr std::uint32_t kQueryValue = 0x1;
constexpr std::uint32_t kSetValue = 0x2;
constexpr std::uint32_t kView = 0x100;
// SC_MANAGER_CONNECT, SERVICE_START.
constexpr std::uint32_t kManagerConnect = 0x1;
constexpr std::uint32_t kServiceStart = 0x10;

}  // namespace

// The installer's log reads the code; a failure that left none (a call that
// failed without setting its last error) keeps the boundary's text and no
// code, so the tool still exits with a failure.
Error windowsError(const char* step, const Error& cause) {
    if (const auto code = cause.code())
        return Error(std::string(step) + ": Windows error " + std::to_string(*code), *code);
    return Error::wrap(std::string(step) + ": %w", cause);
}

Error windowsError(const char* step, std::uint32_t code) {
    return Error(std::string(step) + ": Windows error " + std::to_string(code), code);
}

namespace {

Result<UniqueKey> createConfigKey() {
    auto created = win::api().registry->createKey(win::localMachineKey(), kConfigKey, kNonVolatile,
                                                   kQueryValue | kSetValue | kView);
    if (!created) return Failure{windowsError("failed to create the configuration key", created.error())};
    return std::move(created->key);
}

Status setValue(Handle key, const std::u16string& name, std::uint32_t type, const std::u16string& data,
                const char* step) {
    const Status set = win::api().registry->setValue(key, name, type, std::as_bytes(std::span(data)));
    if (!set) return Failure{windowsError(step, set.error())};
    return {};
}

Status setMultiString(Handle key, const std::u16string& name, const std::vector<std::string>& entries,
                      const char* step) {
    return setValue(key, name, kMultiString, multiStringData(entries), step);
}

Status writeCommand(const Request& request) {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    // The program's terminating NUL is part of a REG_SZ's data.
    std::u16string program = win::toUtf16(request.Program);
    program += u'\0';
    if (Status s = setValue(key->get(), u"", kString, program, "failed to write the program"); !s) return s;
    return setMultiString(key->get(), u"Arguments", request.Arguments, "failed to write Arguments");
}

Status writeEnvironment(const Request& request) {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    return setMultiString(key->get(), u"Environment", request.Environment, "failed to write Environment");
}

// The outcome of a query without a buffer: found (with its size, as a value
// that does not fit an empty buffer reports it), missing, or failed.
bool found(const win::RegistryApi::ValueQuery& query) {
    return query.status == win::code::success || query.status == win::code::moreData;
}

// Values already there, whatever their type, are the administrator's.
Status writeDefaults() {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    for (const char16_t* name : {u"Arguments", u"Environment"}) {
        const auto query = win::api().registry->queryValue(key->get(), name, {});
        if (found(query)) continue;
        if (query.status != win::code::fileNotFound)
            return Failure{windowsError("failed to look for a value", query.status)};
        if (Status s = setMultiString(key->get(), name, {}, "failed to write an empty list"); !s) return s;
    }
    return {};
}

// The vendor key goes only when it holds nothing else: another product of
// the vendor may keep its own settings there.
Status removeConfiguration() {
    win::RegistryApi& registry = *win::api().registry;
    if (Status deleted = registry.deleteTree(win::localMachineKey(), kConfigKey);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{windowsError("failed to delete the configuration key", deleted.error())};
    bool empty = false;
    {
        auto vendor = registry.openKey(win::localMachineKey(), kVendorKey, 0, kQueryValue | kView);
        if (!vendor && vendor.error().is(win::code::fileNotFound)) return {};
        if (!vendor) return Failure{windowsError("failed to open the vendor key", vendor.error())};
        const auto counts = registry.queryInfoKey(vendor->get());
        if (!counts) return Failure{windowsError("failed to inspect the vendor key", counts.error())};
        empty = counts->subKeys == 0 && counts->values == 0;
    }
    if (!empty) return {};
    if (Status deleted = registry.deleteKey(win::localMachineKey(), kVendorKey, kView);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{windowsError("failed to delete the vendor key", deleted.error())};
    return {};
}

// A program in the configuration key, whoever wrote it: an upgrade without
// properties must bring back a service that its file replacement stopped.
Result<bool> programConfigured() {
    auto key = win::api().registry->openKey(win::localMachineKey(), kConfigKey, 0, kQueryValue | kView);
    if (!key && key.error().is(win::code::fileNotFound)) return false;
    if (!key) return Failure{windowsError("failed to open the configuration key", key.error())};
    const auto query = win::api().registry->queryValue(key->get(), u"", {});
    if (query.status == win::code::fileNotFound) return false;
    if (!found(query)) return Failure{windowsError("failed to look for the program", query.status)};
    // A REG_SZ holding only its terminating NUL names no program either.
    return query.size > sizeof(char16_t);
}

// Starts the service when a program is configured; without one the host
// would only refuse to start. Running already counts as started: a repair
// may run this again.
Status startService() {
    const Result<bool> configured = programConfigured();
    if (!configured) return Failure{configured.error()};
    if (!*configured) return {};
    win::ServiceControlApi& control = *win::api().serviceControl;
    auto manager = control.openSCManager(kManagerConnect);
    if (!manager) return Failure{windowsError("failed to connect to the service control manager", manager.error())};
    auto service = control.openService(manager->get(), kServiceName, kServiceStart);
    if (!service) return Failure{windowsError("failed to open the service", service.error())};
    if (Status started = control.startService(service->get());
        !started && !started.error().is(win::code::serviceAlreadyRunning))
        return Failure{windowsError("failed to start the service", started.error())};
    return {};
}

}  // namespace

Status run(const Request& request) {
    switch (request.verb) {
    case Verb::Command:
        return writeCommand(request);
    case Verb::Environment:
        return writeEnvironment(request);
    case Verb::Defaults:
        return writeDefaults();
    case Verb::Remove:
        return removeConfiguration();
    case Verb::Start:
        return startService();
    case Verb::RecoveryCheck:
        return checkRecovery(request);
    case Verb::Recovery:
        return setRecovery(request);
    }
    return Failure{Error("unknown verb")};
}

int runTool() {
    const auto report = [](const Error& error, std::uint32_t exitStatus) {
        std::fprintf(stderr, "zelto-configure: %s\n", error.text().c_str());
        return static_cast<int>(exitStatus);
    };
    const Result<Request> request = parseRequest(win::fromUtf16(win::api().environment->getCommandLine()));
    if (!request) return report(request.error(), win::code::invalidParameter);
    const Status done = run(*request);
    if (!done) return report(done.error(), done.error().code().value_or(1));
    return 0;
}

}  // namespace zelto::configure
