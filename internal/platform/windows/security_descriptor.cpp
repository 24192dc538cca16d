// Self-relative security descriptors, byte by byte. Layouts (all numbers
// little-endian except the SID's 48-bit authority, which is big-endian):
//   SECURITY_DESCRIPTOR_RELATIVE: revision 1, pad, control 16, then the
//     offsets of owner, group, SACL and DACL, 32 bits each (0: none);
//   ACL: revision 2, pad, size 16, entry count 16, pad 16, then the entries;
//   ACE: type, flags, size 16, mask 32, SID;
//   SID: revision 1, sub-authority count, authority 48, sub-authorities 32 each.
#include "internal/platform/windows/security_descriptor.h"

#include <algorithm>
#include <charconv>

namespace zelto::win {
namespace {

// Turns a Dacl into descriptor bytes and back. encodeDacl has sidBytes parse each entry's SID text
// and appends the entries behind space held for the two headers, which it fills in last, once the
// total size is known. decodeDacl walks the same layout the other way, checks each size against
// the bounds around it before reading on, and has sidText turn the SIDs back into text. A failure
// in either direction ends the whole conversion with an Error, so no partial result comes out.
constexpr std::uint16_t kDaclPresent = 0x0004;    // SE_DACL_PRESENT
constexpr std::uint16_t kDaclProtected = 0x1000;  // SE_DACL_PROTECTED
constexpr std::uint16_t kSelfRelative = 0x8000;   // SE_SELF_RELATIVE
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::uint8_t kAclRevision = 2;
constexpr std::size_t kMaxSubAuthorities = 15;

// Overwrites bytes that must already exist: the caller sizes the vector first, as indexing neither
// grows it nor checks the position.
void put16(std::vector<std::byte>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::byte>(value & 0xFF);
    out[at + 1] = static_cast<std::byte>(value >> 8);
}

void put32(std::vector<std::byte>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Starts at the last byte so that the first ends up lowest: 20 02 00 00 with size 4 gives 0x220,
// or 544. `size` is at most 4, and the caller checks the bounds.
std::uint32_t get(std::span<const std::byte> bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
    return value;
}

Error malformed(const std::string& what) {
    return Error("malformed security descriptor: " + what);
}

// The SID at `at`, at most `limit` bytes long, in string form; its size too.
Result<std::pair<std::string, std::size_t>> sidText(std::span<const std::byte> bytes, std::size_t at,
                                                    std::size_t limit) {
    if (limit < 8 || at + 8 > bytes.size()) return Failure{malformed("a SID is cut short")};
    const std::uint32_t revision = get(bytes, at, 1);
    const std::uint32_t count = get(bytes, at + 1, 1);
    const std::size_t size = 8 + 4 * std::size_t{count};
    // A count of 9 in a 12-byte SID asks for 8 + 4 * 9 = 44 bytes and is refused here, before the
    // loops below read them.
    if (revision != 1 || count > kMaxSubAuthorities || size > limit || at + size > bytes.size())
        return Failure{malformed("a SID is not revision 1 or runs past its entry")};
    std::uint64_t authority = 0;
    for (std::size_t i = 0; i < 6; ++i) authority = (authority << 8) | get(bytes, at + 2 + i, 1);
    std::string text = "S-1-" + std::to_string(authority);
    for (std::size_t i = 0; i < count; ++i) {
        text += '-';
        text += std::to_string(get(bytes, at + 8 + 4 * i, 4));
    }
    return std::pair{text, size};
}

}  // namespace

Result<std::vector<std::byte>> sidBytes(std::string_view sid) {
    const auto refused = [&] {
        std::string text = "\"";
        text += sid;
        return Failure{Error(text + "\" is not a SID")};
    };
    if (!sid.starts_with("S-1-")) return refused();
    std::vector<std::uint64_t> numbers;
    // The authority and the sub-authorities are parsed alike, so "S-1-5-32-544" gives 5, 32, 544
    // and numbers[0] is the authority.
    std::string_view rest = sid.substr(4);
    for (;;) {
        const std::size_t dash = rest.find('-');
        const std::string_view part = rest.substr(0, dash);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // from_chars stops at the first character that is no digit, so `end` must be the part's
        // end to refuse "5x". An empty part is what "S-1-" and "S-1-5--18" leave.
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return refused();
        numbers.push_back(number);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    // The loop has pushed at least one number by now, so this cannot wrap.
    const std::size_t count = numbers.size() - 1;
    if (count > kMaxSubAuthorities || numbers[0] >= (std::uint64_t{1} << 48)) return refused();
    std::vector<std::byte> bytes(8 + 4 * count);
    bytes[0] = std::byte{1};
    bytes[1] = static_cast<std::byte>(count);
    for (std::size_t i = 0; i < 6; ++i) bytes[2 + i] = static_cast<std::byte>((numbers[0] >> (8 * (5 - i))) & 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        // Parsed in 64 bits so that 4294967296 is caught here instead of being cut to 0.
        if (numbers[i + 1] > 0xFFFFFFFFu) return refused();
        put32(bytes, 8 + 4 * i, static_cast<std::uint32_t>(numbers[i + 1]));
    }
    return bytes;
}

Result<std::vector<std::byte>> encodeDacl(const Dacl& dacl) {
    // The new bytes are zero, which already says "none" for owner, group and SACL.
    std::vector<std::byte> out(kHeaderSize + kAclHeaderSize);
    for (const AccessEntry& entry : dacl.entries) {
        auto sid = sidBytes(entry.sid);
        if (!sid) return Failure{sid.error()};
        // An index, not a pointer, as the resize may move the bytes.
        const std::size_t at = out.size();
        out.resize(at + 8 + sid->size());
        out[at] = static_cast<std::byte>(entry.type);
        out[at + 1] = static_cast<std::byte>(entry.flags);
        put16(out, at + 2, static_cast<std::uint16_t>(8 + sid->size()));
        put32(out, at + 4, entry.mask);
        std::copy(sid->begin(), sid->end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    out[0] = std::byte{1};
    // A protected DACL gives 0x9004, stored as 04 90. The present bit is set even without entries:
    // an empty DACL grants nothing, while a missing one would restrict nothing.
    put16(out, 2, static_cast<std::uint16_t>(kDaclPresent | kSelfRelative | (dacl.isProtected ? kDaclProtected : 0)));
    put32(out, 16, kHeaderSize);
    out[kHeaderSize] = std::byte{kAclRevision};
    // Counts the ACL's header and entries, not the descriptor's header: 8 + 20 = 28 for one entry
    // with S-1-5-18.
    put16(out, kHeaderSize + 2, static_cast<std::uint16_t>(out.size() - kHeaderSize));
    put16(out, kHeaderSize + 4, static_cast<std::uint16_t>(dacl.entries.size()));
    return out;
}

Result<Dacl> decodeDacl(std::span<const std::byte> descriptor) {
    if (descriptor.size() < kHeaderSize || get(descriptor, 0, 1) != 1)
        return Failure{malformed("not a revision 1 descriptor")};
    const std::uint32_t control = get(descriptor, 2, 2);
    if ((control & kSelfRelative) == 0) return Failure{malformed("not self-relative")};
    const std::size_t aclAt = get(descriptor, 16, 4);
    // An offset of 0 with the present bit set is a null DACL, refused so that it is not mistaken
    // for an empty one.
    if ((control & kDaclPresent) == 0 || aclAt == 0) return Failure{malformed("no DACL")};
    if (aclAt + kAclHeaderSize > descriptor.size()) return Failure{malformed("the DACL lies outside")};
    const std::size_t aclSize = get(descriptor, aclAt + 2, 2);
    const std::uint32_t count = get(descriptor, aclAt + 4, 2);
    if (aclSize < kAclHeaderSize || aclAt + aclSize > descriptor.size())
        return Failure{malformed("the DACL's size runs past the descriptor")};
    Dacl dacl{(control & kDaclProtected) != 0, {}};
    std::size_t at = aclAt + kAclHeaderSize;
    // The ACL's own size is the limit, so no entry reaches into descriptor bytes behind it.
    const std::size_t end = aclAt + aclSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 8 > end) return Failure{malformed("an entry runs past the DACL")};
        const auto type = static_cast<std::uint8_t>(get(descriptor, at, 1));
        const std::size_t size = get(descriptor, at + 2, 2);
        // A size below 8 would make `size - 8` wrap around below.
        if (size < 8 || at + size > end) return Failure{malformed("an entry runs past the DACL")};
        // Object entries can hold further fields before the SID, which would then be read from the
        // wrong place.
        if (type != security::kAccessAllowed && type != security::kAccessDenied)
            return Failure{malformed("an entry of type " + std::to_string(type))};
        auto sid = sidText(descriptor, at + 8, size - 8);
        if (!sid) return Failure{sid.error()};
        dacl.entries.push_back({type, static_cast<std::uint8_t>(get(descriptor, at + 1, 1)), get(descriptor, at + 4, 4),
                                std::move(sid->first)});
        // Steps by the entry's stated size, so bytes left over after its SID are skipped.
        at += size;
    }
    return dacl;
}

}  // namespace zelto::win
