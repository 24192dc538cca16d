// What zelto-configure.exe is asked to do, read from its own command line.
// The installer runs it with a property's text pasted unquoted after a verb,
// so the line is split here by the rules of CommandLineToArgvW (the same
// splitter the project checks against Windows), never by the C run-time.
// Pure: nothing here calls Windows, so every rule is tested natively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::configure {

enum class Verb {
    Command,      // command PROGRAM [ARGUMENT...]: the default value and Arguments
    Environment,  // environment [NAME=value...]: Environment
    Defaults,     // defaults: an empty Arguments and Environment where missing
    Remove,       // remove: the configuration key, and Software\Vorlund if left empty
    Start,        // start: the service Zelto
    // recovery check DELAYS: refuses DELAYS before anything is written;
    // recovery set DELAYS: the service's failure actions (recovery.h)
    RecoveryCheck,
    Recovery,
};

struct Request {
    Verb verb;
    std::string Program;                   // Command only
    std::vector<std::string> Arguments;    // Command only, in order, empty ones kept
    std::vector<std::string> Environment;  // Environment only, each NAME=value
    // RecoveryCheck and Recovery: the delays in seconds; none for the
    // package's own value (the remembered delays, else the defaults).
    std::optional<std::vector<std::uint32_t>> RestartDelays = std::nullopt;
};

// The whole command line as GetCommandLineW gives it, program name first.
// Fails on an unknown verb, a missing or empty program, extra words after a
// verb that takes none, and an environment entry without a name before its
// first "=" (Windows would pass such an entry on, and the child would never
// see it as a variable).
Result<Request> parseRequest(std::string_view commandLine);

// The data of a REG_MULTI_SZ value in UTF-16 units: every entry NUL-ended,
// then the list's own NUL; an empty list is that one NUL alone.
std::u16string multiStringData(const std::vector<std::string>& entries);

}  // namespace zelto::configure
