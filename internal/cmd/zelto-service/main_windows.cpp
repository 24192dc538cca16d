// Entry of zelto-service.exe. Start-up is not wired yet: the host installs the
// real Windows boundary and exits.
#include "internal/platform/windows/real/real_windows.h"

int wmain() {
    zelto::win::install(zelto::win::real::windows());
    return 0;
}
