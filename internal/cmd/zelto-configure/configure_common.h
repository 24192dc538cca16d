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

// The service Zelto, opened with `access` (SERVICE_START 0x10 ...).
Result<win::UniqueServiceHandle> openZeltoService(std::uint32_t access);

}  // namespace zelto::configure
