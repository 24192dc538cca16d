// What zelto-configure.exe does with a request, through the Windows boundary
// (api()), so every decision is tested against the fake Windows.
//
//   program PATH         the default value (REG_SZ, the program)
//   arguments [...]      Arguments
//   environment [...]    Environment
//   defaults             an empty Arguments and Environment where missing
//   remove               HKLM\Software\Vorlund\Zelto, and Software\Vorlund when
//                        nothing else is in it
//   start                the service Zelto, when a program is configured
//   service-path PATH    the service's binary path, quoted
//   snapshot, restore,   the key's snapshot for the installation's rollback
//   discard              (snapshot.h)
//   recovery check|set   the service's failure actions (recovery.h)
//   settings P=TEXT...   the host's REG_DWORD settings (settings.h)
//
// Every key is opened in the 64-bit view, where the host reads it whatever
// the installer's bitness.
#pragma once

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

// A failed Windows call gives "failed to STEP: SYSTEM MESSAGE", with the call's
// error as its cause.
Status run(const Request& request, const Notice& notice);

// That failure, for the verbs kept in files of their own.
Error windowsError(const char* step, const Error& cause);
Error windowsError(const char* step, std::uint32_t code);

// The whole tool on the process's command line: its exit status, 0 when done,
// 87 (ERROR_INVALID_PARAMETER) for a command line or a value it refuses,
// otherwise the Windows code of the call that failed (1 when the failure left
// none). The installer's log shows only that code, so the reason, and every
// notice, goes to standard error and to the Application event log under the
// source Zelto, where an administrator looks.
int runTool();

}  // namespace zelto::configure
