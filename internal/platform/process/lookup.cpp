// Program path resolution. A program found through the current directory,
// explicitly or through a relative PATH entry, is refused unless it is the same
// file that an absolute PATH entry gives: running whatever lies in the
// service's working directory would let that directory choose the program.
#include "internal/platform/process/lookup.h"

#include <algorithm>

#include "internal/platform/text/quote.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

// Decides which file a configured program path means, keeping no state between calls.
// resolveProgram sends a bare name to searchPath and an absolute path to completeExtension; other
// paths come back with neither executable nor failure, and resolveAtStart settles them once a
// working directory is known. Both searches probe the disk through tryName with the list from
// pathExtensions, so PATHEXT order decides between files that differ only in extension.
constexpr std::string_view kNotFound = "executable file not found in %PATH%";
constexpr std::string_view kNoSuchFile = "file does not exist";
constexpr std::string_view kRelativeToCurrent = "cannot run executable found relative to current directory";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::optional<std::string> hostVariable(const char16_t* name) {
    auto value = win::api().environment->getEnvironmentVariable(name);
    if (!value) return std::nullopt;
    return win::fromUtf16(*value);
}

Error failure(std::string_view path, std::string_view reason) {
    return Error("exec: " + text::quoted(path) + ": " + std::string(reason));
}

// The extension starts at the last "." after the last ":", "\" and "/".
std::optional<std::string_view> extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // A dot inside a directory name is no extension: in "C:\app.d\svc" the dot is at 6 and the
    // last separator at 8, so the result is none.
    const std::size_t lastStop = name.find_last_of(":\\/");
    if (lastStop != std::string_view::npos && lastStop > dot) return std::nullopt;
    return name.substr(dot);
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    // "C:" joined with "prog" must stay "C:prog", relative to that drive's current directory; a
    // backslash would turn it into the drive's root.
    const bool bareDrive = dir.size() == 2 && dir[1] == ':';
    if (!joined.empty() && !isSeparator(joined.back()) && !bareDrive) joined += '\\';
    joined += name;
    return joined;
}

std::optional<win::FileApi::Information> examine(const std::string& path) {
    auto info = win::api().files->fileInformation(win::toUtf16(path));
    if (!info) return std::nullopt;
    return *info;
}

bool isCandidate(const std::string& path) {
    const auto info = examine(path);
    return info && !info->isDirectory();
}

// The name itself if it has an extension, then with each PATHEXT extension.
std::optional<std::string> tryName(const std::string& name, const std::vector<std::string>& extensions) {
    // A name without an extension is never probed as it stands, so a file called just "prog" is
    // not found.
    if (extensionOf(name) && isCandidate(name)) return name;
    for (const auto& extension : extensions) {
        std::string candidate = name + extension;
        if (isCandidate(candidate)) return candidate;
    }
    return std::nullopt;
}

// PATH entries: ";" separates except inside double quotes, which are dropped.
std::vector<std::string> splitPathList(std::string_view list) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    const auto finish = [&] {
        // An empty entry is dropped here; joined with a name it would give the bare name, which
        // means the current directory.
        if (!current.empty()) entries.push_back(current);
        current.clear();
    };
    for (char c : list) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            finish();
        } else {
            current += c;
        }
    }
    finish();
    return entries;
}

Resolution searchPath(const std::string& name) {
    // Without this check "." would be probed as "C:\tools\." and then "C:\tools\..exe", which can
    // be a real file.
    if (name == "." || name == "..") return {name, std::nullopt, failure(name, kNotFound)};
    const auto extensions = pathExtensions();

    std::optional<std::string> currentDirectoryMatch;
    // Only the variable's presence counts, so an empty value also switches the current directory
    // off.
    if (!hostVariable(u"NoDefaultCurrentDirectoryInExePath")) {
        if (auto current = win::api().files->getCurrentDirectory())
            currentDirectoryMatch = tryName(joinPath(win::fromUtf16(*current), name), extensions);
    }

    for (const auto& dir : splitPathList(hostVariable(u"PATH").value_or(""))) {
        auto found = tryName(joinPath(dir, name), extensions);
        if (!found) continue;
        if (currentDirectoryMatch) {
            const auto here = examine(*currentDirectoryMatch);
            const auto there = examine(*found);
            // The comparison is by file identity, not by path text, so two names for one file
            // agree. If either file can't be examined they count as different and the search is
            // refused.
            if (!here || !there || !here->sameFileAs(*there)) return {name, std::nullopt, failure(name, kRelativeToCurrent)};
        }
        if (!isAbsolutePath(dir)) {
            // A relative hit takes the role of the current directory's match: with "rel;C:\bin",
            // rel\prog.exe is kept here and C:\bin\prog.exe must then be the same file.
            if (!currentDirectoryMatch) currentDirectoryMatch = found;
            continue;
        }
        return {*found, *found, std::nullopt};
    }
    if (currentDirectoryMatch) return {name, std::nullopt, failure(name, kRelativeToCurrent)};
    return {name, std::nullopt, failure(name, kNotFound)};
}

// An absolute path, or one made absolute at the start; `shown` is the path as
// configured, for the failure text.
Result<std::string> completeExtension(const std::string& path, std::string_view shown) {
    const auto extensions = pathExtensions();
    if (const auto extension = extensionOf(path)) {
        // The list is lower-cased, so the extension must be too; the path itself is returned in
        // its own case, without a look at the disk.
        const std::string lower = lowered(*extension);
        if (std::find(extensions.begin(), extensions.end(), lower) != extensions.end()) return path;
    }
    if (auto found = tryName(path, extensions)) return *found;
    return Failure{failure(shown, extensionOf(path) ? kNoSuchFile : kNotFound)};
}

}  // namespace

bool isBareName(std::string_view path) {
    if (path.empty()) return false;
    if (path.find_first_of("\\/") != std::string_view::npos) return false;
    const bool drivePrefix = path.size() >= 2 && path[1] == ':' &&
                             ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    return !drivePrefix;
}

bool isAbsolutePath(std::string_view path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && isSeparator(path[2]) &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    const bool unc = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    return drive || unc;
}

std::vector<std::string> pathExtensions() {
    const std::string list = lowered(hostVariable(u"PATHEXT").value_or(""));
    std::vector<std::string> extensions;
    std::size_t start = 0;
    // A start equal to the size is still a valid, empty last part; the step past it ends the loop.
    // "BAT;;.Exe" yields ".bat" and ".exe".
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string part = list.substr(start, end - start);
        if (!part.empty()) extensions.push_back(part.starts_with('.') ? part : "." + part);
        start = end + 1;
    }
    if (extensions.empty()) return {".com", ".exe", ".bat", ".cmd"};
    return extensions;
}

Resolution resolveProgram(const std::string& path) {
    if (isBareName(path)) return searchPath(path);
    if (isAbsolutePath(path)) {
        auto executable = completeExtension(path, path);
        if (!executable) return {path, std::nullopt, executable.error()};
        // Unlike a bare name, an absolute path keeps its configured text in path; only the
        // executable carries the completed extension.
        return {path, *executable, std::nullopt};
    }
    return {path, std::nullopt, std::nullopt};
}

Result<std::string> resolveAtStart(const std::string& path, const std::string& dir) {
    std::string base = dir;
    if (base.empty()) {
        auto current = win::api().files->getCurrentDirectory();
        if (!current) return Failure{failure(path, current.error().text())};
        base = win::fromUtf16(*current);
    }
    std::string full;
    if (path.size() >= 2 && path[1] == ':') {
        full = path;  // drive-relative: Windows keeps a current directory per drive
    } else if (isSeparator(path[0])) {
        // A rooted path borrows only the drive: "\bin\svc" with base "D:\work" becomes
        // "D:\bin\svc". A base without a drive adds nothing.
        const bool baseHasDrive = base.size() >= 2 && base[1] == ':';
        full = (baseHasDrive ? base.substr(0, 2) : std::string()) + path;
    } else {
        full = joinPath(base, path);
    }
    return completeExtension(full, path);
}

}  // namespace zelto::process
