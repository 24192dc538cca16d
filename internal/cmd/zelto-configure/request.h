// What zelto-configure.exe is asked to do, read from its own command line.
// The installer runs it with one property's text pasted unquoted after a
// verb. A verb that takes a path takes the rest of the line as it stands, so
// no quoting rule can eat a trailing backslash; a verb that takes a list
// splits the rest by the rules of CommandLineToArgvW (the same splitter the
// project checks against Windows), never by the C run-time.
// Pure: nothing here calls Windows, so every rule is tested natively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/zelto-configure/settings.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

enum class Verb {
    Program,      // program PATH: the default value (REG_SZ)
    Arguments,    // arguments [ARGUMENT...]: Arguments
    Environment,  // environment [NAME=value...]: Environment
    Defaults,     // defaults: an empty Arguments and Environment where missing
    Remove,       // remove: the configuration key, and Software\Vorlund if left empty
    // recovery check DELAYS: refuses DELAYS before anything is written;
    // recovery set DELAYS: the service's failure actions (recovery.h)
    RecoveryCheck,
    Recovery,
    Start,        // start: the service Zelto, when a program is configured
    ServicePath,  // service-path PATH: the service's binary path, quoted
    Snapshot,     // snapshot [MARK]: the key as it is, kept for a rollback
    Restore,      // restore [MARK]: the key as the snapshot of MARK holds it (rollback)
    Discard,      // discard: the snapshot (commit)
    Settings,     // settings PROPERTY=TEXT...: the host's REG_DWORD settings (settings.h)
    // account check ACCOUNT: refuses ACCOUNT before anything is written;
    // account set ACCOUNT: the service's account and SID type (account.h)
    AccountCheck,
    Account,
};

struct Request {
    Verb verb;
    std::string Program;                   // Program only: absolute, as given
    std::vector<std::string> Arguments;    // Arguments only, in order, empty ones kept
    std::vector<std::string> Environment;  // Environment only, each NAME=value
    // RecoveryCheck and Recovery: the delays in seconds; none for the
    // package's own value (the remembered delays, else the defaults).
    std::optional<std::vector<std::uint32_t>> RestartDelays = std::nullopt;
    std::string HostPath = {};  // ServicePath only: the installed host, unquoted
    // Settings only: each setting given, in the order given.
    std::vector<SettingRequest> Settings = {};
    // AccountCheck and Account: the account in the SCM's spelling; none for
    // the package's own value (the remembered account, else LocalSystem).
    std::optional<std::string> Account = std::nullopt;
    // Snapshot and Restore: the installation's mark, the rest of the line.
    std::string Installation = {};
};

// The whole command line as GetCommandLineW gives it, program name first.
// Fails on an unknown verb, extra words after a verb that takes none, and
// every property value that property_rules.h refuses.
Result<Request> parseRequest(std::string_view commandLine);

// The data of a REG_MULTI_SZ value in UTF-16 units: every entry NUL-ended,
// then the list's own NUL; an empty list is that one NUL alone.
std::u16string multiStringData(const std::vector<std::string>& entries);

}  // namespace zelto::configure
