// The service's recovery actions as the installer sets them: a restart after
// each delay of RESTART_DELAYS, the last one for every later failure, and
// the failure count reset after a day without one. The host ends without
// reporting stopped whenever its child ends, so these actions are what
// brings the child back. Through the Windows boundary only.
//
//   recovery check DELAYS   refuses DELAYS before anything is written
//   recovery set DELAYS     the actions, then DELAYS remembered for the next
//                           install that does not give them
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

// The package's own value of RESTART_DELAYS, for an install that gives
// none: the delays the last install remembered, else kDefaultRestartDelays.
// Windows Installer cannot tell a property that was not given from one given
// empty; the package's own value can, as an empty value clears it.
inline constexpr std::string_view kRememberedOrDefault = "default";
inline constexpr std::string_view kDefaultRestartDelays = "5,10,60";
inline constexpr std::uint32_t kResetPeriodSeconds = 24 * 60 * 60;
// Beside the configuration, in HKLM\Software\Vorlund\Zelto, as REG_SZ in the
// form of RESTART_DELAYS. The host never reads it, so it goes with the key
// on removal and stays through an upgrade like the rest of the key.
inline constexpr char16_t kRememberedValue[] = u"InstallerRestartDelays";

// Whole seconds separated by commas, blanks allowed around each; an empty
// text is no restart at all. Each delay must fit SC_ACTION's milliseconds.
Result<std::vector<std::uint32_t>> parseRestartDelays(std::string_view text);

// Restarts after `delaysSeconds`, the reset period, and no reboot message or
// command: the installer's actions are the service's whole failure
// configuration. No delays deletes the actions.
win::ServiceControlApi::FailureActions failureActions(const std::vector<std::uint32_t>& delaysSeconds);

// The words of `recovery MODE DELAYS`, the tool's name and verb first.
// Fails on a mode other than check or set, a missing or extra word, and
// delays that parseRestartDelays refuses.
Result<Request> parseRecoveryRequest(const std::vector<std::string>& words);

// RecoveryCheck: fails when the delays the set would use are refused. For
// the package's own value that is the remembered value; writes nothing.
Status checkRecovery(const Request& request);

// Recovery: the failure actions of the service Zelto, then the delays
// remembered. On failure before the actions nothing is changed.
Status setRecovery(const Request& request);

}  // namespace zelto::configure
