// What zelto-configure.exe does with a request, through the Windows boundary
// (api()), so every decision is tested against the fake Windows.
//
//   command      the default value (REG_SZ, the program) and Arguments
//   environment  Environment
//   defaults     an empty Arguments and Environment where missing
//   remove       HKLM\Software\Vorlund\Zelto, and Software\Vorlund when
//                nothing else is in it
//   start        the service Zelto, when a program is configured
//   recovery     the service's failure actions (recovery.h)
//
// Every key is opened in the 64-bit view, where the host reads it whatever
// the installer's bitness.
#pragma once

#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

// A failed Windows call gives "STEP: Windows error N" carrying the code N,
// which the tool returns as its exit status so the installer's log names the
// cause.
Status run(const Request& request);

// That failure, for the verbs kept in files of their own.
Error windowsError(const char* step, const Error& cause);
Error windowsError(const char* step, std::uint32_t code);

// The whole tool on the process's command line: its exit status, 0 when done,
// 87 (ERROR_INVALID_PARAMETER) for a command line it refuses, otherwise the
// Windows code of the call that failed (1 when the failure left none). The
// reason goes to standard error.
int runTool();

}  // namespace zelto::configure
