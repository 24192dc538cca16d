// The account the service runs as, from SERVICE_ACCOUNT: only accounts that
// need no password, so no password ever passes through a property, the
// installer's log or its command lines. Through the Windows boundary only.
//
//   account check ACCOUNT   refuses ACCOUNT before anything is written
//   account set ACCOUNT     the service's account and its unrestricted SID
//                           type, then ACCOUNT remembered for the next
//                           install that does not give one
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

// The package's own value of SERVICE_ACCOUNT, for an install that gives
// none: the account the last install remembered, else LocalSystem.
inline constexpr std::string_view kRememberedAccount = "default";
// Beside the configuration, REG_SZ; goes and stays with the key like
// InstallerRestartDelays.
inline constexpr char16_t kRememberedAccountValue[] = u"InstallerServiceAccount";

// An account the service can run as without a password, as the SCM is to be
// given it.
struct ServiceAccount {
    std::string name;
    // Windows' rule for ChangeServiceConfigW: an empty password for the
    // built-in accounts, none (NULL) for virtual and managed ones.
    bool emptyPassword;
};

// Accepted, ignoring case: LocalSystem (also for an empty text), NT
// AUTHORITY\LocalService, NT AUTHORITY\NetworkService, NT SERVICE\Zelto,
// each given back in that spelling, and a group managed service account
// DOMAIN\name$, given back as it stands. Anything else needs a password, or
// is another service's virtual account, and is refused with the reason.
Result<ServiceAccount> parseServiceAccount(std::string_view text);

// `account MODE ACCOUNT`: the text after the verb, the account taken as it
// stands (it holds blanks and is never quoted).
Result<Request> parseAccountRequest(std::string_view rest);

// AccountCheck: fails when the account the set would use is refused; for the
// package's own value that is the remembered one. Writes nothing.
Status checkAccount(const Request& request);

// Account: the service's account and SID type, then the account remembered.
// An SCM that keeps no SID types (ERROR_INVALID_LEVEL) gets a notice, not a
// failure.
Status setAccount(const Request& request, const Notice& notice);

}  // namespace zelto::configure
