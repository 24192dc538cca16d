// The installer's property rules.
#include "internal/cmd/zelto-configure/property_rules.h"

#include "internal/platform/process/command_line_split.h"
#include "internal/platform/text/quote.h"

namespace zelto::configure {
namespace {

bool isSlash(char c) {
    return c == '\\' || c == '/';
}

// Empty text is blank too: with no character to find, the search also gives npos.
bool isBlankText(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

bool isAbsolutePath(std::string_view path) {
    // The size is tested first, so the indexing never runs past a short path. "C:app" fails for
    // want of a slash after the colon, as it depends on the drive's current directory.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && isSlash(path[2]);
    // Exactly two leading slashes are needed: "\app" and "\\\app" are both refused.
    const bool unc = path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
    return drive || unc;
}

Status checkProgram(std::string_view program) {
    // Blank text would fail the next check as well; testing it first gives the clearer message.
    if (isBlankText(program)) return Failure{Error("PROGRAM is blank: give the program's full path")};
    if (!isAbsolutePath(program))
        return Failure{Error("PROGRAM " + text::quoted(program) +
                             " is not an absolute path: give the full path, such as C:\\App\\app.exe")};
    return {};
}

Status checkQuotesClosed(std::string_view property, std::string_view text) {
    if (process::endsInsideQuotes(text))
        return Failure{
            Error(std::string(property) + " " + text::quoted(text) + " has a double quote that is never closed")};
    return {};
}

Status checkEnvironmentEntries(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        // "A=" and "A=b=c" pass, since only the first "=" matters; "A" and "=b" do not.
        if (equals == std::string::npos || equals == 0)
            return Failure{Error("ENVIRONMENT entry " + text::quoted(entry) + " is not NAME=value")};
    }
    return {};
}

Status checkNoListsWithoutProgram(std::string_view text) {
    // Past this return the text holds a character that is not blank, so the trimming below stops
    // there and never calls back() on an empty view.
    if (isBlankText(text)) return {};
    // The package pastes both properties with a blank between them.
    while (text.back() == ' ' || text.back() == '\t') text.remove_suffix(1);
    return Failure{
        Error("ARGUMENTS and ENVIRONMENT are written only with PROGRAM: give PROGRAM too, or leave "
              "them out to keep the configuration (got " +
              text::quoted(text) + ")")};
}

}  // namespace zelto::configure
