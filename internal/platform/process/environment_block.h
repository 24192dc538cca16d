// The child's environment block: duplicates dropped, SYSTEMROOT made sure of,
// entries sorted the way Windows expects, encoded as UTF-16. Pure functions;
// reading the host's own environment is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::process {

// Of entries whose names are equal ignoring case only the last stays, where
// the last one stood. Names are compared as Windows compares them in the
// child: as UTF-16 in the block (invalid UTF-8 as U+FFFD), each unit
// upper-cased by text::upperCaseUnit, so "ÄPFEL" and "äpfel" are one name.
// Entries without "=" stay and merge with nothing; empty entries go.
// "=C:=C:\dir" is named "=C:".
std::vector<std::string> dedupEnvironment(const std::vector<std::string>& entries);

// The block handed to CreateProcessW: every entry NUL-ended, then one more
// NUL. Fails with "invalid argument" when an entry holds a NUL byte, which
// would split it in two.
Result<std::u16string> environmentBlock(const std::vector<std::string>& entries,
                                        const std::optional<std::string>& hostSystemRoot);

}  // namespace zelto::process
