// Restricts where the process loads libraries from: the system directory
// only, so a planted DLL beside the executable or in the working directory is
// never picked up by a later load.
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"

namespace zelto::win::real {

void restrictDllSearchToSystem32() {
    // kernel32 and advapi32, the host's only imports, are known DLLs: the
    // loader maps them from the system directory before this line runs.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace zelto::win::real
