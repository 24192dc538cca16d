// zelto-configure.exe: the installer's hands on the host's configuration key
// and service. The MSI runs it as a deferred custom action, with a property's
// text pasted after the verb (see request.h and packaging/msi/zelto.wxs):
//
//   zelto-configure command "PROGRAM" [ARGUMENTS]   the default value (REG_SZ) and Arguments
//   zelto-configure environment [ENVIRONMENT]       Environment
//   zelto-configure defaults                        empty Arguments/Environment where missing
//   zelto-configure remove                          HKLM\Software\Vorlund\Zelto, and
//                                                   Software\Vorlund when nothing else is in it
//   zelto-configure start                           starts the service Zelto when a program is configured
//
// Exit status: 0 done; 87 (ERROR_INVALID_PARAMETER) for a command line it
// refuses; otherwise the Windows code of the call that failed, so the
// installer's log names the cause. The reason goes to standard error.
// It calls Win32 directly, as a small tool beside the host; every key and
// service handle is owned by a RAII type from the line Windows returns it.
#include <cstdio>
#include <span>
#include <string>

#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/real/win32_tool_handles.h"
#include "internal/platform/windows/utf.h"

namespace {

using zelto::Error;
using zelto::Failure;
using zelto::Result;
using zelto::Status;
using zelto::configure::Request;
using zelto::configure::Verb;
using zelto::tools::UniqueRegistryKey;
using zelto::tools::UniqueServiceHandle;

constexpr wchar_t kConfigKey[] = L"Software\\Vorlund\\Zelto";
constexpr wchar_t kVendorKey[] = L"Software\\Vorlund";
constexpr wchar_t kServiceName[] = L"Zelto";
// The 64-bit view whatever the caller: the host reads it there.
constexpr REGSAM kView = KEY_WOW64_64KEY;

Error windowsError(const char* step, LSTATUS code) {
    return Error(std::string(step) + ": Windows error " + std::to_string(code), static_cast<std::uint32_t>(code));
}

Result<UniqueRegistryKey> createConfigKey() {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE | kView, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return Failure{windowsError("failed to create the configuration key", status)};
    return UniqueRegistryKey(key);
}

Status setValue(HKEY key, const wchar_t* name, DWORD type, const std::u16string& data, const char* step) {
    const auto bytes = std::as_bytes(std::span(data));
    const LSTATUS status = RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) return Failure{windowsError(step, status)};
    return {};
}

Status setMultiString(HKEY key, const wchar_t* name, const std::vector<std::string>& entries, const char* step) {
    return setValue(key, name, REG_MULTI_SZ, zelto::configure::multiStringData(entries), step);
}

Status writeCommand(const Request& request) {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    // The program's terminating NUL is part of a REG_SZ's data.
    std::u16string program = zelto::win::toUtf16(request.Program);
    program += u'\0';
    if (Status s = setValue(key->get(), nullptr, REG_SZ, program, "failed to write the program"); !s) return s;
    return setMultiString(key->get(), L"Arguments", request.Arguments, "failed to write Arguments");
}

Status writeEnvironment(const Request& request) {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    return setMultiString(key->get(), L"Environment", request.Environment, "failed to write Environment");
}

// Values already there, whatever their type, are the administrator's.
Status writeDefaults() {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    for (const wchar_t* name : {L"Arguments", L"Environment"}) {
        const LSTATUS status = RegQueryValueExW(key->get(), name, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS) continue;
        if (status != ERROR_FILE_NOT_FOUND) return Failure{windowsError("failed to look for a value", status)};
        if (Status s = setMultiString(key->get(), name, {}, "failed to write an empty list"); !s) return s;
    }
    return {};
}

// The vendor key goes only when it holds nothing else: another product of
// the vendor may keep its own settings there.
Status removeConfiguration() {
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfigKey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return Failure{windowsError("failed to delete the configuration key", status)};
    HKEY vendorKey = nullptr;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, 0, KEY_QUERY_VALUE | kView, &vendorKey);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return Failure{windowsError("failed to open the vendor key", status)};
    UniqueRegistryKey vendor(vendorKey);
    DWORD subKeys = 0, values = 0;
    status = RegQueryInfoKeyW(vendor.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Failure{windowsError("failed to inspect the vendor key", status)};
    vendor.reset();
    if (subKeys != 0 || values != 0) return {};
    status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, kView, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return Failure{windowsError("failed to delete the vendor key", status)};
    return {};
}

// A program in the configuration key, whoever wrote it: an upgrade without
// properties must bring back a service that its file replacement stopped.
Result<bool> programConfigured() {
    HKEY configKey = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_QUERY_VALUE | kView, &configKey);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return Failure{windowsError("failed to open the configuration key", status)};
    UniqueRegistryKey key(configKey);
    DWORD bytes = 0;
    status = RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return Failure{windowsError("failed to look for the program", status)};
    // A REG_SZ holding only its terminating NUL names no program either.
    return bytes > sizeof(wchar_t);
}

// Starts the service when a program is configured; without one the host
// would only refuse to start. Running already counts as started: a repair
// may run this again.
Status startService() {
    const Result<bool> configured = programConfigured();
    if (!configured) return Failure{configured.error()};
    if (!*configured) return {};
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return Failure{windowsError("failed to connect to the service control manager", GetLastError())};
    UniqueServiceHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_START));
    if (!service) return Failure{windowsError("failed to open the service", GetLastError())};
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_SERVICE_ALREADY_RUNNING)
            return Failure{windowsError("failed to start the service", static_cast<LSTATUS>(code))};
    }
    return {};
}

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
    }
    return Failure{Error("unknown verb")};
}

int report(const Error& error, int exitCode) {
    std::fprintf(stderr, "zelto-configure: %s\n", error.text().c_str());
    return exitCode;
}

}  // namespace

int wmain() {
    const std::string commandLine = zelto::win::fromUtf16(reinterpret_cast<const char16_t*>(GetCommandLineW()));
    const Result<Request> request = zelto::configure::parseRequest(commandLine);
    if (!request) return report(request.error(), ERROR_INVALID_PARAMETER);
    const Status done = run(*request);
    if (!done) return report(done.error(), static_cast<int>(done.error().code().value_or(1)));
    return 0;
}
