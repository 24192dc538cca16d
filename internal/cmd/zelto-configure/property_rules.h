// The rules for the installer's properties, checked before anything is
// written so that a value the host could not use fails the installation with
// its reason, instead of a service that fails later for a reason nobody sees.
// Pure: nothing here calls Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::configure {

// A drive path (C:\... or C:/...) or a UNC path (\\server\share\...): the
// forms that name one file whatever the host's current directory, which
// under the SCM is System32.
bool isAbsolutePath(std::string_view path);

// PROGRAM: not blank, and absolute. Whether the file exists is not checked
// here: it may be installed after the host.
Status checkProgram(std::string_view program);

// ARGUMENTS or ENVIRONMENT: a double quote left open would take every blank
// after it into one item, which is never what the value's writer meant.
Status checkQuotesClosed(std::string_view property, std::string_view text);

// ENVIRONMENT's entries: each a NAME=value with a name before its first "="
// (Windows would pass an entry without one on, and the child would never
// see it as a variable).
Status checkEnvironmentEntries(const std::vector<std::string>& entries);

// The text of ARGUMENTS and ENVIRONMENT given without PROGRAM: only blanks.
Status checkNoListsWithoutProgram(std::string_view text);

}  // namespace zelto::configure
