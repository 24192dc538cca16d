// The real half of the boundary: each concern forwards to Win32. Compiled only
// for Windows; portable code never includes this header except main.
#pragma once

#include "internal/platform/windows/api.h"

namespace zelto::win::real {

// Each concern is one object per process that is never destroyed: threads
// that Windows and the host leave running (the relay after the stopped
// report, a supervisor after a failed report) call it while the exit
// handlers run, until the end of the process stops them.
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
ServiceControlApi& serviceControl();
JobApi& jobs();

// Every concern above, ready for install().
WindowsApi windows();

// Limits every later library load to the system directory. Called first
// thing by the executable.
void restrictDllSearchToSystem32();

}  // namespace zelto::win::real
