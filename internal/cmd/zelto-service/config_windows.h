// The host's configuration: what to run, read once per start from
// HKLM\Software\Vorlund\Zelto, and the working directory derived from it.
// The registry is reached only through the boundary; the value parsing and the
// path rule are pure functions so that tests and fuzzers can drive them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::host {

struct config {
    std::string ServicePath;               // as stored; an expandable string stays unexpanded
    std::vector<std::string> Args;         // in stored order, empty entries kept
    std::vector<std::string> Environment;  // NAME=value entries, passed on untested
    std::string WorkingDirectory;          // the directory part of ServicePath
    // The page that decodes the child's output lines that are not UTF-8, in
    // place of the console's; optional, and one that Windows knows.
    std::optional<std::uint32_t> OutputCodePage;
    // Optional: the child's process tree in a job object that ends with the
    // host (any value but 0), and the milliseconds the child has to end after
    // a stop's Ctrl-Break before it is ended (0: no limit).
    bool ContainProcessTree = false;
    std::uint32_t StopTimeout = 0;
    // Optional: the milliseconds a read of the child's output that ends
    // inside a line waits for the rest of it (0: every read is an entry).
    std::uint32_t OutputLineWait = 0;
};

// Reads the key with KEY_READ and closes it before returning, on every path.
// Supplies no defaults and expands no variables; the first failure ends the
// read and nothing of what was read so far is returned. OutputCodePage,
// ContainProcessTree, StopTimeout and OutputLineWait alone may be missing,
// and must be REG_DWORD when present; a page that IsValidCodePage refuses is a failure.
Result<config> loadConfig();

// The text of a REG_SZ or REG_EXPAND_SZ value: UTF-16 units cut at the first
// NUL; a lone surrogate keeps its three-byte form, so the path reaches
// Windows again unchanged. Any other type is "unexpected key value type".
Result<std::string> parseStringValue(std::uint32_t type, std::span<const std::byte> data);

// The entries of a REG_MULTI_SZ value: every NUL unit ends one entry, so empty
// entries stay in place and units after the last NUL are dropped; one final
// NUL is the list's own end. Lone surrogates become U+FFFD. Any other type is
// "unexpected key value type".
Result<std::vector<std::string>> parseMultiStringValue(std::uint32_t type, std::span<const std::byte> data);

// The number in a REG_DWORD value (4 bytes, least significant first). Any
// other type is "unexpected key value type", another size "unexpected key
// value size".
Result<std::uint32_t> parseDwordValue(std::uint32_t type, std::span<const std::byte> data);

// The lexical directory part of a Windows path, cleaned; the file system is
// not consulted. "\" and "/" are both separators.
std::string workingDirectory(std::string_view servicePath);

// Lexical clean of a Windows path: one "\" per run of separators, "." and
// resolvable ".." elements gone, no trailing separator, "." for nothing.
std::string cleanPath(std::string_view path);

}  // namespace zelto::host
