// Security descriptors in Windows' self-relative binary form, written and
// read without Windows: the form RegGetKeySecurity returns and
// RegSetKeySecurity takes. Only what a registry key's DACL needs: SIDs in
// their string form, access-allowed and access-denied entries, and the
// protection from inherited entries. Pure: nothing here calls Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::win {

// ACE header types and flags, and the descriptor's control bits.
namespace security {
inline constexpr std::uint8_t kAccessAllowed = 0;        // ACCESS_ALLOWED_ACE_TYPE
inline constexpr std::uint8_t kAccessDenied = 1;         // ACCESS_DENIED_ACE_TYPE
inline constexpr std::uint8_t kContainerInherit = 0x02;  // CONTAINER_INHERIT_ACE
inline constexpr std::uint8_t kInherited = 0x10;         // INHERITED_ACE
// DACL_SECURITY_INFORMATION: the part RegGetKeySecurity/RegSetKeySecurity are asked for.
inline constexpr std::uint32_t kDaclInformation = 0x4;
// Well-known SIDs.
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kUsers = "S-1-5-32-545";
}  // namespace security

struct AccessEntry {
    std::uint8_t type;   // security::kAccessAllowed or kAccessDenied
    std::uint8_t flags;  // inheritance flags
    std::uint32_t mask;  // the rights (KEY_READ 0x20019, KEY_ALL_ACCESS 0xF003F ...)
    std::string sid;     // "S-1-5-18"
    bool operator==(const AccessEntry&) const = default;
};

// A descriptor's DACL. `isProtected` is SE_DACL_PROTECTED: entries of the
// parent are not inherited.
struct Dacl {
    bool isProtected = false;
    std::vector<AccessEntry> entries;
    bool operator==(const Dacl&) const = default;
};

// The SID's binary form (revision 1), from "S-1-<authority>-<sub>...":
// at most 15 sub-authorities, each a 32-bit decimal.
Result<std::vector<std::byte>> sidBytes(std::string_view sid);

// A self-relative descriptor holding only the DACL (no owner, group or SACL),
// as RegSetKeySecurity takes it with DACL_SECURITY_INFORMATION.
Result<std::vector<std::byte>> encodeDacl(const Dacl& dacl);

// The DACL of a self-relative descriptor; fails on a malformed one, one
// without a DACL, and entries other than access-allowed or access-denied.
Result<Dacl> decodeDacl(std::span<const std::byte> descriptor);

}  // namespace zelto::win
