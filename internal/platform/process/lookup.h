// Program path resolution: bare names searched on the host's PATH (and, unless
// the host forbids it, its current directory), absolute paths completed with
// PATHEXT. Uses only the host's own environment and file lookups, through the
// boundary; never the child's environment list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::process {

// What making the child command learns about its program.
struct Resolution {
    std::string path;                       // the program path: the full path for a bare name
    std::optional<std::string> executable;  // none: decided at the start
    std::optional<Error> failure;           // "exec: <quoted path>: <reason>"
};

// Resolves bare names and absolute paths; other paths are left to the start.
Resolution resolveProgram(const std::string& path);

// A path that is neither bare nor absolute, taken relative to the working
// directory (the host's current one when dir is empty).
Result<std::string> resolveAtStart(const std::string& path, const std::string& dir);

// Classification of program paths, exposed for tests.
bool isBareName(std::string_view path);
bool isAbsolutePath(std::string_view path);

// The host's PATHEXT list: lower-cased, each with a leading ".".
std::vector<std::string> pathExtensions();

}  // namespace zelto::process
