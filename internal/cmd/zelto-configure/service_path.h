// The service's binary path in double quotes. Windows Installer's
// InstallServices writes the path it is given, unquoted, and the SCM splits
// an unquoted path at its blanks: C:\Program.exe would then run as
// LocalSystem in the host's place.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/windows/result.h"

namespace zelto::configure {

// The path as the SCM must be given it: in double quotes, which a program
// name takes with no escapes (a path cannot hold a double quote itself).
// Fails on a path that holds one, or that is not absolute.
Result<std::string> quotedServicePath(std::string_view hostPath);

// Sets the service Zelto's binary path to quotedServicePath(hostPath).
Status setServicePath(std::string_view hostPath);

}  // namespace zelto::configure
