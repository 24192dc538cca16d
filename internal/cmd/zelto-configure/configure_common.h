// What the installer tool's verbs share: the keys they touch, the access
// they ask for, the service they open, and the vendor key's one rule. Never
// a decision of a single verb.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/result.h"
#include "internal/platform/windows/security_descriptor.h"

namespace zelto::configure {

inline constexpr char16_t kConfigKey[] = u"Software\\Vorlund\\Zelto";
inline constexpr char16_t kVendorKey[] = u"Software\\Vorlund";
inline constexpr char16_t kServiceName[] = u"Zelto";

// REG_OPTION_NON_VOLATILE; REG_SZ, REG_DWORD, REG_MULTI_SZ.
inline constexpr std::uint32_t kNonVolatile = 0;
inline constexpr std::uint32_t kString = 1;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kMultiString = 7;
// KEY_QUERY_VALUE, KEY_SET_VALUE, KEY_READ, KEY_WRITE, and KEY_WOW64_64KEY:
// the 64-bit view whatever the caller, as the host reads it there.
inline constexpr std::uint32_t kQueryValue = 0x1;
inline constexpr std::uint32_t kSetValue = 0x2;
inline constexpr std::uint32_t kRead = 0x20019;
inline constexpr std::uint32_t kWrite = 0x20006;
inline constexpr std::uint32_t kView = 0x100;
// READ_CONTROL and WRITE_DAC: reading and setting a key's DACL.
inline constexpr std::uint32_t kReadControl = 0x20000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
// KEY_ALL_ACCESS; REG_BINARY.
inline constexpr std::uint32_t kAllAccess = 0xF003F;
inline constexpr std::uint32_t kBinary = 3;

// The service's own SID, NT SERVICE\Zelto: S-1-5-80- and the SHA-1 of the
// service's name in upper case, UTF-16LE, as five little-endian 32-bit
// numbers (tests/msi derives it again). It stands in the token of the
// service's process whatever its account once the service's SID type is
// unrestricted, and Windows knows it even before the service exists.
inline constexpr std::string_view kServiceSid = "S-1-5-80-3108842616-3591337868-2859743529-3109146958-1792700635";

// The configuration key's DACL, protected from what HKLM\Software would
// hand down (read for every local user): full control for SYSTEM and
// Administrators, read for the service's SID, all inherited by subkeys. The
// configuration's Environment is where a service's secrets go.
win::Dacl privateDacl();

// Sets privateDacl() on a key opened with WRITE_DAC; `what` names the key
// in the failure.
Status makePrivate(win::Handle key, const std::string& what);

// The configuration key with `access` (and WRITE_DAC), created when missing,
// private before anything is written into it: every write of the installer
// goes through here, so an upgrade makes an older key private too.
Result<win::UniqueKey> createPrivateConfigKey(std::uint32_t access);

// A query without a buffer found the value: its size comes back as success
// or, for a value that does not fit an empty buffer, as ERROR_MORE_DATA.
inline bool found(const win::RegistryApi::ValueQuery& query) {
    return query.status == win::code::success || query.status == win::code::moreData;
}

// Told what an administrator should know of a request that succeeds anyway:
// a program that does not exist yet.
using Notice = std::function<void(std::string_view text)>;

// The Windows code an error or any of its causes carries, for the tool's
// exit status: the installer's log shows only that.
std::optional<std::uint32_t> windowsCode(const Error& error);

// The vendor key goes only when it holds nothing else: another product of
// the vendor may keep its own settings there. A missing one is no failure.
Status deleteVendorKeyIfEmpty();

// What the host would find for an absolute PROGRAM when it starts: the
// file itself, or for a name whose extension PATHEXT does not list the
// name completed by PATHEXT (C:\App\app runs C:\App\app.exe), as the
// host resolves it. `reason` says why nothing runnable is there.
struct ProgramLookup {
    enum class Outcome { Found, Missing, Directory } outcome;
    std::string reason;  // Missing: the system's message, or that PATHEXT found nothing
};
ProgramLookup lookUpProgram(const std::string& program);

// The service Zelto, opened with `access` (SERVICE_START 0x10 ...).
Result<win::UniqueServiceHandle> openZeltoService(std::uint32_t access);

}  // namespace zelto::configure
