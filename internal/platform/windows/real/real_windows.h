// The real half of the boundary: each concern forwards to Win32. Compiled only
// for Windows; portable code never includes this header except main.
#pragma once

#include "internal/platform/windows/api.h"

namespace zelto::win::real {

RegistryApi& registry();
EventLogApi& eventLog();
ServiceApi& service();
ConsoleApi& console();
ProcessApi& process();
FileApi& files();
MessageApi& messages();
TimeZoneApi& timeZone();
EnvironmentApi& environment();
ExitApi& exit();

// Every concern above, ready for install().
WindowsApi windows();

// Limits every later library load to the system directory. Called first
// thing by the executable.
void restrictDllSearchToSystem32();

}  // namespace zelto::win::real
