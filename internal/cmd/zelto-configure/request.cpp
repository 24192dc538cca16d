// The verbs and their words. Splitting is the launcher folder's; the checks
// here are the ones an installer can still refuse before anything is written.
#include "internal/cmd/zelto-configure/request.h"

#include "internal/cmd/zelto-configure/recovery.h"
#include "internal/platform/process/command_line_split.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

Status noMoreWords(const std::vector<std::string>& words, std::string_view verb) {
    if (words.size() > 2) return Failure{Error(std::string(verb) + " takes no words, got \"" + words[2] + "\"")};
    return {};
}

}  // namespace

Result<Request> parseRequest(std::string_view commandLine) {
    std::vector<std::string> words = process::splitCommandLine(commandLine);
    if (words.size() < 2) return Failure{Error("no verb: command, environment, defaults, remove, start or recovery")};
    const std::string& verb = words[1];
    Request request{};
    if (verb == "command") {
        request.verb = Verb::Command;
        if (words.size() < 3 || words[2].empty()) return Failure{Error("command: no program")};
        request.Program = words[2];
        request.Arguments.assign(words.begin() + 3, words.end());
    } else if (verb == "environment") {
        request.verb = Verb::Environment;
        request.Environment.assign(words.begin() + 2, words.end());
        for (const std::string& entry : request.Environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos || equals == 0)
                return Failure{Error("environment: entry \"" + entry + "\" is not NAME=value")};
        }
    } else if (verb == "defaults" || verb == "remove" || verb == "start") {
        request.verb = verb == "defaults" ? Verb::Defaults : verb == "remove" ? Verb::Remove : Verb::Start;
        if (Status none = noMoreWords(words, verb); !none) return Failure{none.error()};
    } else if (verb == "recovery") {
        return parseRecoveryRequest(words);
    } else {
        return Failure{Error("unknown verb \"" + verb + "\"")};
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
