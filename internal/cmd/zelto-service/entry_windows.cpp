// The executable's entry: the real Windows boundary, then start-up. Command
// line arguments are not read; everything comes from the registry.
#include "internal/cmd/zelto-service/main_windows.h"
#include "internal/platform/windows/real/real_windows.h"

int wmain() {
    zelto::win::real::restrictDllSearchToSystem32();
    zelto::win::install(zelto::win::real::windows());
    // Deliberately never freed: the event source is released by the end of
    // the process, not by a close, and the supervisor may end the process
    // from another thread at any moment.
    auto* parts = new zelto::host::HostParts;
    return zelto::host::startUp(*parts);
}
