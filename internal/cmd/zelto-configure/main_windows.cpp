// zelto-configure.exe: the installer's hands on the host's configuration key
// and service. The MSI runs it as deferred, rollback and commit custom
// actions, with a property's text pasted after the verb (see request.h,
// configure.h and packaging/msi/zelto.wxs).
//
// Exit status: 0 done; 87 (ERROR_INVALID_PARAMETER) for a command line or a
// property value it refuses; otherwise the Windows code of the call that
// failed. The reason goes to standard error and to the Application event log
// under the source Zelto. Everything past the real boundary is configure.cpp's,
// tested natively.
#include "internal/cmd/zelto-configure/configure.h"
#include "internal/platform/windows/real/real_windows.h"

int wmain() {
    zelto::win::real::restrictDllSearchToSystem32();
    zelto::win::install(zelto::win::real::windows());
    return zelto::configure::runTool();
}
