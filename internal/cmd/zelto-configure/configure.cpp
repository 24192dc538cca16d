// The installer's hands on the host's configuration key and service.
#include "internal/cmd/zelto-configure/configure.h"

#include <cstdio>
#include <span>
#include <string>

#include "internal/cmd/zelto-configure/account.h"
#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/recovery.h"
#include "internal/cmd/zelto-configure/service_path.h"
#include "internal/cmd/zelto-configure/service_start.h"
#include "internal/cmd/zelto-configure/settings.h"
#include "internal/cmd/zelto-configure/snapshot.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

namespace zelto::configure {
namespace {

using win::Handle;
using win::UniqueKey;

// The host's own event identifier, so a filter on the source shows both.
constexpr std::uint32_t kEventId = 1;

}  // namespace

Error windowsError(const char* step, const Error& cause) {
    return Error::wrap(std::string(step) + ": %w", cause);
}

Error windowsError(const char* step, std::uint32_t code) {
    return Error::wrap(std::string(step) + ": %w", win::systemError(code));
}

namespace {

Result<UniqueKey> createConfigKey() {
    return createPrivateConfigKey(kQueryValue | kSetValue);
}

Status setValue(Handle key, const std::u16string& name, std::uint32_t type, const std::u16string& data,
                const char* step) {
    const Status set = win::api().registry->setValue(key, name, type, std::as_bytes(std::span(data)));
    if (!set) return Failure{Error::wrap(std::string(step) + ": %w", set.error())};
    return {};
}

Status writeMultiString(const char16_t* name, const std::vector<std::string>& entries, const char* step) {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    return setValue(key->get(), name, kMultiString, multiStringData(entries), step);
}

// A program that is not there yet is written all the same: it may be
// installed after the host. The start verb then leaves the service stopped.
// Judged as the host resolves it, so a name without its extension is found.
void checkProgramExists(const std::string& program, const Notice& notice) {
    const ProgramLookup lookup = lookUpProgram(program);
    if (lookup.outcome == ProgramLookup::Outcome::Missing)
        notice("PROGRAM " + text::quoted(program) + " cannot be found (" + lookup.reason +
               "): it is configured all the same; start the service once it exists");
    else if (lookup.outcome == ProgramLookup::Outcome::Directory)
        notice("PROGRAM " + text::quoted(program) +
               " is a directory: it is configured all the same; start the service once it is a program");
}

Status writeProgram(const Request& request, const Notice& notice) {
    checkProgramExists(request.Program, notice);
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    // The program's terminating NUL is part of a REG_SZ's data.
    std::u16string program = win::toUtf16(request.Program);
    program += u'\0';
    return setValue(key->get(), u"", kString, program, "failed to write the program");
}

// Values already there, whatever their type, are the administrator's.
Status writeDefaults() {
    auto key = createConfigKey();
    if (!key) return Failure{key.error()};
    for (const char16_t* name : {u"Arguments", u"Environment"}) {
        const auto query = win::api().registry->queryValue(key->get(), name, {});
        if (found(query)) continue;
        if (query.status != win::code::fileNotFound)
            return Failure{Error::wrap("failed to look for a value: %w", win::systemError(query.status))};
        if (Status s = setValue(key->get(), name, kMultiString, multiStringData({}), "failed to write an empty list");
            !s)
            return s;
    }
    return {};
}

Status removeConfiguration() {
    if (Status deleted = win::api().registry->deleteTree(win::localMachineKey(), kConfigKey);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{Error::wrap("failed to delete the configuration key: %w", deleted.error())};
    return deleteVendorKeyIfEmpty();
}

// Standard error is seen by nobody when the installer runs the tool, so the
// text also goes to the Application event log. The source may not be
// registered yet (the installer registers it later in the same run);
// Windows logs under an unregistered name all the same.
void report(std::uint16_t type, const std::string& text) {
    std::fprintf(stderr, "zelto-configure: %s\n", text.c_str());
    auto source = win::api().eventLog->registerEventSource(u"Zelto");
    if (!source) {
        std::fprintf(stderr, "zelto-configure: failed to open the event log: %s\n", source.error().text().c_str());
        return;
    }
    eventlog::realEventLog log{eventlog::UniqueEventSource(*source)};
    const Status reported = type == eventlog::kErrorType ? log.Error(kEventId, "zelto-configure: " + text)
                                                         : log.Warning(kEventId, "zelto-configure: " + text);
    if (!reported)
        std::fprintf(stderr, "zelto-configure: failed to write the event log: %s\n", reported.error().text().c_str());
    // Deregistering can only fail for a handle that is not one; nothing is lost.
    (void)log.Close();
}

}  // namespace

Status run(const Request& request, const Notice& notice) {
    switch (request.verb) {
    case Verb::Program:
        return writeProgram(request, notice);
    case Verb::Arguments:
        return writeMultiString(u"Arguments", request.Arguments, "failed to write Arguments");
    case Verb::Environment:
        return writeMultiString(u"Environment", request.Environment, "failed to write Environment");
    case Verb::Defaults:
        return writeDefaults();
    case Verb::Remove:
        return removeConfiguration();
    case Verb::Start:
        return startConfiguredService(notice);
    case Verb::ServicePath:
        return setServicePath(request.HostPath);
    case Verb::Snapshot:
        return takeSnapshot(request.Installation);
    case Verb::Restore:
        return restoreSnapshot(request.Installation);
    case Verb::Discard:
        return discardSnapshot();
    case Verb::RecoveryCheck:
        return checkRecovery(request);
    case Verb::Recovery:
        return setRecovery(request);
    case Verb::Settings:
        return writeSettings(request.Settings);
    case Verb::AccountCheck:
        return checkAccount(request);
    case Verb::Account:
        return setAccount(request, notice);
    }
    return Failure{Error("unknown verb")};
}

int runTool() {
    const Result<Request> request = parseRequest(win::fromUtf16(win::api().environment->getCommandLine()));
    if (!request) {
        report(eventlog::kErrorType, request.error().text());
        return static_cast<int>(win::code::invalidParameter);
    }
    const Status done = run(*request, [](std::string_view text) { report(eventlog::kWarningType, std::string(text)); });
    if (!done) {
        report(eventlog::kErrorType, done.error().text());
        return static_cast<int>(windowsCode(done.error()).value_or(1));
    }
    return 0;
}

}  // namespace zelto::configure
