// zelto-configure.exe: the installer's hands on the host's configuration key
// and service. The MSI runs it as a deferred custom action, with a property's
// text pasted after the verb (see request.h and packaging/msi/zelto.wxs):
//
//   zelto-configure command "PROGRAM" [ARGUMENTS]   the default value (REG_SZ) and Arguments
//   zelto-configure environment [ENVIRONMENT]       Environment
//   zelto-configure defaults                        empty Arguments/Environment where missing
//   zelto-configure remove                          HKLM\Software\Vorlund\Zelto, and
//                                                   Software\Vorlund when nothing else is in it
//   zelto-configure start                           starts the service Zelto when a program is configured
//
// Exit status: 0 done; 87 (ERROR_INVALID_PARAMETER) for a command line it
// refuses; otherwise the Windows code of the call that failed, so the
// installer's log names the cause. The reason goes to standard error.
// Everything past the real boundary is configure.cpp's, tested natively.
#include "internal/cmd/zelto-configure/configure.h"
#include "internal/platform/windows/real/real_windows.h"

int wmain() {
    zelto::win::real::restrictDllSearchToSystem32();
    zelto::win::install(zelto::win::real::windows());
    return zelto::configure::runTool();
}
