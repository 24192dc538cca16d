// The verbs and their words. Splitting is the launcher folder's; the checks
// on the properties' values are property_rules.cpp's.
#include "internal/cmd/zelto-configure/request.h"

#include "internal/cmd/zelto-configure/account.h"
#include "internal/cmd/zelto-configure/property_rules.h"
#include "internal/cmd/zelto-configure/recovery.h"
#include "internal/cmd/zelto-configure/settings.h"
#include "internal/platform/process/command_line_split.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

// The verb and the text after it, with the blanks between them dropped.
std::pair<std::string_view, std::string_view> verbAndRest(std::string_view commandLine) {
    std::string_view rest = skipBlanks(commandLine.substr(process::programNameEnd(commandLine)));
    std::size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    return {rest.substr(0, end), skipBlanks(rest.substr(end))};
}

struct VerbName {
    std::string_view name;
    Verb verb;
};
constexpr VerbName kVerbs[] = {
    {"program", Verb::Program},          {"arguments", Verb::Arguments}, {"environment", Verb::Environment},
    {"defaults", Verb::Defaults},        {"remove", Verb::Remove},       {"start", Verb::Start},
    {"service-path", Verb::ServicePath}, {"snapshot", Verb::Snapshot},   {"restore", Verb::Restore},
    {"discard", Verb::Discard},
};

}  // namespace

Result<Request> parseRequest(std::string_view commandLine) {
    const auto [verbText, rest] = verbAndRest(commandLine);
    if (verbText.empty())
        return Failure{
            Error("no verb: program, arguments, environment, defaults, remove, start, service-path, "
                  "snapshot, restore, discard, recovery, settings or account")};
    // Its delays come quoted, as one word.
    if (verbText == "recovery") return parseRecoveryRequest(process::splitCommandLine(commandLine));
    if (verbText == "settings") return parseSettingsRequest(process::splitCommandLine(commandLine));
    // Its account holds blanks and comes unquoted.
    if (verbText == "account") return parseAccountRequest(rest);
    const VerbName* known = nullptr;
    for (const VerbName& v : kVerbs)
        if (v.name == verbText) known = &v;
    if (known == nullptr) return Failure{Error("unknown verb " + text::quoted(verbText))};
    Request request{};
    request.verb = known->verb;
    switch (request.verb) {
    case Verb::Program:
        if (Status valid = checkProgram(rest); !valid) return Failure{valid.error()};
        request.Program = std::string(rest);
        break;
    case Verb::Arguments:
        if (Status valid = checkQuotesClosed("ARGUMENTS", rest); !valid) return Failure{valid.error()};
        request.Arguments = process::splitArguments(rest);
        break;
    case Verb::Environment:
        if (Status valid = checkQuotesClosed("ENVIRONMENT", rest); !valid) return Failure{valid.error()};
        request.Environment = process::splitArguments(rest);
        if (Status valid = checkEnvironmentEntries(request.Environment); !valid) return Failure{valid.error()};
        break;
    case Verb::Defaults:
        // The package pastes ARGUMENTS and ENVIRONMENT here: without PROGRAM
        // nothing would write them, and an administrator who gave them
        // meant them.
        if (Status none = checkNoListsWithoutProgram(rest); !none) return Failure{none.error()};
        break;
    case Verb::ServicePath:
        if (rest.empty()) return Failure{Error("service-path: no path")};
        request.HostPath = std::string(rest);
        break;
    case Verb::Snapshot:
    case Verb::Restore:
        // The installation's mark, as the package formats it: any text.
        request.Installation = std::string(rest);
        break;
    case Verb::RecoveryCheck:
    case Verb::Recovery:  // parsed above
    case Verb::AccountCheck:
    case Verb::Account:
    case Verb::Remove:
    case Verb::Start:
    case Verb::Discard:
    case Verb::Settings:  // parsed above
        if (!rest.empty()) return Failure{Error(std::string(verbText) + " takes no words, got " + text::quoted(rest))};
        break;
    }
    return request;
}

std::u16string multiStringData(const std::vector<std::string>& entries) {
    std::u16string data;
    for (const std::string& entry : entries) {
        data += win::toUtf16(entry);
        data += u'\0';
    }
    data += u'\0';
    return data;
}

}  // namespace zelto::configure
