// The fake registry: enough of RegOpenKeyExW and friends to prove every
// registry decision, including access refusals and ERROR_MORE_DATA.
#include "internal/platform/windows/fake/fake_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// ERROR_KEY_DELETED: a key removed while a handle to it was open.
constexpr std::uint32_t kKeyDeleted = 1018;
// KEY_QUERY_VALUE and DELETE.
constexpr std::uint32_t kQueryValue = 0x1;
constexpr std::uint32_t kDelete = 0x10000;
// READ_CONTROL and WRITE_DAC; ERROR_INVALID_SECURITY_DESCR.
constexpr std::uint32_t kReadControl = 0x20000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kInvalidSecurityDescriptor = 1338;
// KEY_WOW64_64KEY and KEY_WOW64_32KEY pick a view; they are no rights.
constexpr std::uint32_t kViews = 0x300;

// Each unit goes in low byte first, the order Windows keeps UTF-16 in: u"A" (0x0041) becomes 41
// 00. No terminator is added, so a caller that wants one stored must include it in `units`.
std::vector<std::byte> bytesOf(std::u16string_view units) {
    std::vector<std::byte> data(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        data[2 * i] = static_cast<std::byte>(units[i] & 0xFF);
        data[2 * i + 1] = static_cast<std::byte>(units[i] >> 8);
    }
    return data;
}

// The separator goes in only between two non-empty parts, so an empty child yields the parent's
// own path. copyTree relies on that to turn a bare handle into a path. The result is lower-cased
// to match the keys of keys_.
std::string join(std::string_view parent, std::string_view child) {
    std::string path(parent);
    if (!path.empty() && !child.empty()) path += '\\';
    path += child;
    return asciiLower(path);
}

}  // namespace

// On a key that already exists this changes only the rights; its values and DACL stay.
void FakeRegistry::addKey(std::string_view path, std::uint32_t allowedAccess) {
    std::lock_guard lock(mutex_);
    ensureKey(path).allowedAccess = allowedAccess;
}

// Works out the key without storing it; the caller inserts it. The walk starts at the parent, so
// `path` itself is never consulted. With only "software" present, "software\a\b" tries
// "software\a", misses, and then inherits from "software".
FakeRegistry::Key FakeRegistry::newKey(std::string_view path) const {
    Dacl inherited{false, {}};
    bool above = false;
    for (std::string parent = asciiLower(path); !above;) {
        const std::size_t cut = parent.rfind('\\');
        if (cut == std::string::npos) break;
        parent.resize(cut);
        auto it = keys_.find(parent);
        if (it == keys_.end()) continue;
        // Set before the descriptor is decoded: a key found above always ends the search. If it
        // has nothing inheritable, the new key gets an empty list and not the defaults below.
        above = true;
        if (auto dacl = decodeDacl(it->second.security))
            for (const AccessEntry& entry : dacl->entries)
                if ((entry.flags & security::kContainerInherit) != 0)
                    inherited.entries.push_back({entry.type,
                                                 static_cast<std::uint8_t>(entry.flags | security::kInherited),
                                                 entry.mask, entry.sid});
    }
    if (!above) {
        // Both flags are set, so keys made later below this one inherit these entries in turn.
        constexpr std::uint8_t flags = security::kContainerInherit | security::kInherited;
        inherited.entries = {{security::kAccessAllowed, flags, 0xF003F, std::string(security::kLocalSystem)},
                             {security::kAccessAllowed, flags, 0xF003F, std::string(security::kAdministrators)},
                             {security::kAccessAllowed, flags, 0x20019, std::string(security::kUsers)}};
    }
    auto encoded = encodeDacl(inherited);
    // If the entries can't be encoded, the key is still made, with an empty descriptor.
    return Key{0xF003F, {}, encoded ? std::move(*encoded) : std::vector<std::byte>{}};
}

// The caller must hold mutex_. A missing key is added alone, without the keys above it; createKey
// makes those itself. The reference stays valid while other keys come and go, because map nodes
// don't move, but not once this key is erased.
FakeRegistry::Key& FakeRegistry::ensureKey(std::string_view path) {
    const std::string lowered = asciiLower(path);
    auto it = keys_.find(lowered);
    if (it == keys_.end()) it = keys_.emplace(lowered, newKey(lowered)).first;
    return it->second;
}

// Encoding comes before the lock and before ensureKey, so a bad DACL never reaches keys_. A
// missing key is created to carry the DACL.
void FakeRegistry::setKeyDacl(std::string_view path, const Dacl& dacl) {
    auto encoded = encodeDacl(dacl);
    if (!encoded) std::abort();  // a test's own SID typo; nothing to report it to
    std::lock_guard lock(mutex_);
    ensureKey(path).security = std::move(*encoded);
}

// A missing key and a descriptor that can't be decoded both give nullopt; hasKey tells them apart.
std::optional<Dacl> FakeRegistry::keyDacl(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(asciiLower(path));
    if (it == keys_.end()) return std::nullopt;
    auto dacl = decodeDacl(it->second.security);
    if (!dacl) return std::nullopt;
    return *dacl;
}

// The key is created if missing, and its allowedAccess isn't consulted; the overload that takes a
// handle checks rights before it calls this one. Writing "PATH" over an existing "Path" replaces
// type and data but keeps the first spelling and its place in the order.
void FakeRegistry::setValue(std::string_view path, std::string_view name, std::uint32_t type,
                            std::vector<std::byte> data) {
    std::lock_guard lock(mutex_);
    Key& key = ensureKey(path);
    const std::string lowered = asciiLower(name);
    for (auto& [existing, value] : key.values) {
        if (asciiLower(existing) == lowered) {
            value = Value{type, std::move(data)};
            return;
        }
    }
    key.values.emplace_back(std::string(name), Value{type, std::move(data)});
}

// The terminator is stored as part of the data, so u"ab" takes 6 bytes, and a query reports that
// size.
void FakeRegistry::setString(std::string_view path, std::string_view name, std::u16string_view text,
                             std::uint32_t type) {
    std::u16string units(text);
    units.push_back(u'\0');
    setValue(path, name, type, bytesOf(units));
}

// Nothing is appended here: the units must already hold the NUL after each entry and the closing
// one. Entries "a" and "b" are the five units a, NUL, b, NUL, NUL, stored as 10 bytes. A plain
// literal would end at its first NUL when converted, so the view needs an explicit length.
void FakeRegistry::setMultiString(std::string_view path, std::string_view name, std::u16string_view units) {
    setValue(path, name, 7, bytesOf(units));
}

void FakeRegistry::setDword(std::string_view path, std::string_view name, std::uint32_t value) {
    std::vector<std::byte> data(4);
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    setValue(path, name, 4, std::move(data));
}

// Removes this one key only; keys below it stay, unlike with deleteTree. Handles already open on
// it stay in open_, and queries through them then report kKeyDeleted.
void FakeRegistry::removeKey(std::string_view path) {
    std::lock_guard lock(mutex_);
    keys_.erase(asciiLower(path));
}

void FakeRegistry::removeValue(std::string_view path, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(asciiLower(path));
    if (it == keys_.end()) return;
    std::erase_if(it->second.values, [&](const auto& v) { return asciiLower(v.first) == asciiLower(name); });
}

bool FakeRegistry::hasKey(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(asciiLower(path));
}

// Returns a copy, so the caller can read it after the lock is gone and the value has changed. A
// missing key and a missing value look the same.
std::optional<FakeRegistry::Value> FakeRegistry::value(std::string_view path, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(asciiLower(path));
    if (it == keys_.end()) return std::nullopt;
    for (const auto& [existing, value] : it->second.values)
        if (asciiLower(existing) == asciiLower(name)) return value;
    return std::nullopt;
}

// A missing key gives an empty list, just as a key without values does.
std::vector<std::string> FakeRegistry::valueNames(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    auto it = keys_.find(asciiLower(path));
    if (it != keys_.end())
        for (const auto& v : it->second.values) names.push_back(v.first);
    return names;
}

// An empty function takes the hook away again. A query already under way keeps the copy it took.
void FakeRegistry::onQuery(QueryHook hook) {
    std::lock_guard lock(mutex_);
    queryHook_ = std::move(hook);
}

// The caller must hold mutex_, as open_ is read here. nullopt means the root handle is unknown;
// whether a key exists at the resulting path is left to the caller to check.
std::optional<std::string> FakeRegistry::resolve(Handle root, const std::u16string& path) const {
    const std::string sub = fromUtf16(path);
    if (root == localMachineKey()) return asciiLower(sub);
    auto it = open_.find(root);
    if (it == open_.end()) return std::nullopt;
    return join(it->second.path, sub);
}

Result<UniqueKey> FakeRegistry::openKey(Handle root, const std::u16string& path, std::uint32_t options,
                                        std::uint32_t access) {
    char text[32];
    std::snprintf(text, sizeof text, " access=0x%x", access);
    core_.record("RegOpenKeyExW " + fromUtf16(path) + text);
    // An injected fault returns before any state is read or changed. As in the other calls here,
    // the call is recorded first, so a failed one shows in the record too.
    if (auto code = core_.fault("RegOpenKeyExW")) return Failure{systemError(*code)};
    (void)options;
    std::unique_lock lock(mutex_);
    const auto full = resolve(root, path);
    if (!full) return Failure{systemError(code::invalidHandle)};
    auto it = keys_.find(*full);
    if (it == keys_.end()) return Failure{systemError(code::fileNotFound)};
    // Refuses if any requested bit, view bits aside, isn't allowed. With 0x20019 allowed, a
    // request for 0x20119 passes since 0x100 only picks a view, while 0x2 is left over and is
    // denied.
    if ((access & ~kViews & ~it->second.allowedAccess) != 0) return Failure{systemError(code::accessDenied)};
    // core_ is called without mutex_ held throughout this class. `it` must not be used past this
    // point, since another thread may erase the key meanwhile; `full` is a copy and stays good.
    lock.unlock();
    Handle handle = core_.openHandle("registry key HKLM\\" + fromUtf16(path));
    lock.lock();
    // The handle remembers a path and its granted access, not the key itself. Later calls look the
    // path up again, which is how they notice that the key was deleted.
    open_[handle] = OpenKey{*full, access};
    return UniqueKey(handle);
}

// Opens the key if it exists and creates it otherwise; the disposition tells which, 2 for opened
// and 1 for created.
Result<RegistryApi::CreatedKey> FakeRegistry::createKey(Handle parent, const std::u16string& subKey,
                                                        std::uint32_t options, std::uint32_t access) {
    core_.record("RegCreateKeyExW " + fromUtf16(subKey));
    if (auto code = core_.fault("RegCreateKeyExW")) return Failure{systemError(*code)};
    (void)options;
    std::unique_lock lock(mutex_);
    std::string full;
    if (parent == localMachineKey()) {
        // The predefined root needs no opening, as in Windows.
        full = asciiLower(fromUtf16(subKey));
    } else {
        auto parentIt = open_.find(parent);
        if (parentIt == open_.end()) return Failure{systemError(code::invalidHandle)};
        // The right is tested on the parent handle as it was opened, not on the parent key's
        // allowedAccess, and it's needed even when the subkey already exists.
        if ((parentIt->second.access & 0x4) == 0) return Failure{systemError(code::accessDenied)};
        full = join(parentIt->second.path, fromUtf16(subKey));
    }
    std::uint32_t disposition = 2;
    auto it = keys_.find(full);
    if (it == keys_.end()) {
        // Goes from the top down, so each new key can inherit from the one made just before it.
        // For "a\b\c" this ensures "a" and then "a\b"; the last part is added below, where the
        // disposition is set.
        for (std::size_t at = full.find('\\'); at != std::string::npos; at = full.find('\\', at + 1))
            ensureKey(full.substr(0, at));
        it = keys_.emplace(full, newKey(full)).first;
        disposition = 1;
    }
    // A new key allows 0xF003F, so a narrower set of rights comes from addKey.
    if ((access & ~kViews & ~it->second.allowedAccess) != 0) return Failure{systemError(code::accessDenied)};
    lock.unlock();
    Handle handle = core_.openHandle("registry key " + full);
    lock.lock();
    open_[handle] = OpenKey{full, access};
    return CreatedKey{UniqueKey(handle), disposition};
}

RegistryApi::ValueQuery FakeRegistry::queryValue(Handle key, const std::u16string& name, std::span<std::byte> buffer) {
    core_.record("RegQueryValueExW " + fromUtf16(name) + " size=" + std::to_string(buffer.size()));
    if (auto code = core_.fault("RegQueryValueExW")) return {*code, 0, 0};
    QueryHook hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied out and run with the mutex free, because it may call setValue or
        // removeKey, which lock it themselves. The lookup comes after the hook, so this query
        // already sees what the hook changed.
        hook = queryHook_;
    }
    if (hook)
        if (auto outcome = hook(fromUtf16(name), buffer.size())) return *outcome;
    std::lock_guard lock(mutex_);
    auto openIt = open_.find(key);
    if (openIt == open_.end()) return {code::invalidHandle, 0, 0};
    // The access given when the handle was opened decides; a later change to the key's
    // allowedAccess doesn't affect open handles.
    if ((openIt->second.access & 0x1) == 0) return {code::accessDenied, 0, 0};
    auto keyIt = keys_.find(openIt->second.path);
    if (keyIt == keys_.end()) return {kKeyDeleted, 0, 0};
    const Key& k = keyIt->second;
    const std::string lowered = asciiLower(fromUtf16(name));
    for (const auto& [existing, value] : k.values) {
        if (asciiLower(existing) != lowered) continue;
        const auto size = static_cast<std::uint32_t>(value.data.size());
        // No buffer at all asks for the type and size only, which succeeds.
        if (buffer.data() == nullptr) return {code::success, value.type, size};
        // The needed size is reported and the buffer stays untouched: a 6-byte value with a 4-byte
        // buffer gives moreData and 6, so the caller can retry with enough room.
        if (size > buffer.size()) return {code::moreData, value.type, size};
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size > 0) std::memcpy(buffer.data(), value.data.data(), size);
        return {code::success, value.type, size};
    }
    return {code::fileNotFound, 0, 0};
}

Status FakeRegistry::setValue(Handle key, const std::u16string& name, std::uint32_t type,
                              std::span<const std::byte> data) {
    core_.record("RegSetValueExW " + fromUtf16(name));
    if (auto code = core_.fault("RegSetValueExW")) return Failure{systemError(*code)};
    std::string path;
    {
        // The path is copied out and the lock dropped at the end of this block, since the setValue
        // overload called below takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        auto openIt = open_.find(key);
        if (openIt == open_.end()) return Failure{systemError(code::invalidHandle)};
        if ((openIt->second.access & 0x2) == 0) return Failure{systemError(code::accessDenied)};
        path = openIt->second.path;
    }
    setValue(path, fromUtf16(name), type, std::vector<std::byte>(data.begin(), data.end()));
    return {};
}

// The caller must hold mutex_. The trailing backslash in the prefix keeps siblings out: "a\bc"
// isn't below "a\b". Paths sharing a prefix are neighbours in the sorted map, so the scan can stop
// at the first mismatch.
std::vector<std::string> FakeRegistry::subKeyNames(const std::string& path) const {
    const std::string prefix = path + '\\';
    std::vector<std::string> names;
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it) {
        std::string name = it->first.substr(prefix.size());
        // Cuts a deeper path down to its first part: below "a", the key "a\b\c" gives "b".
        name = name.substr(0, name.find('\\'));
        if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
    return names;
}

Result<RegistryApi::KeyCounts> FakeRegistry::queryInfoKey(Handle key) {
    core_.record("RegQueryInfoKeyW");
    if (auto code = core_.fault("RegQueryInfoKeyW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto openIt = open_.find(key);
    if (openIt == open_.end()) return Failure{systemError(code::invalidHandle)};
    if ((openIt->second.access & kQueryValue) == 0) return Failure{systemError(code::accessDenied)};
    auto keyIt = keys_.find(openIt->second.path);
    if (keyIt == keys_.end()) return Failure{systemError(kKeyDeleted)};
    // Only direct children count as subkeys: with "a\b" and "a\c\d" present, "a" has two.
    return KeyCounts{static_cast<std::uint32_t>(subKeyNames(keyIt->first).size()),
                     static_cast<std::uint32_t>(keyIt->second.values.size())};
}

Status FakeRegistry::deleteTree(Handle root, const std::u16string& subKey) {
    core_.record("RegDeleteTreeW " + fromUtf16(subKey));
    if (auto code = core_.fault("RegDeleteTreeW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    const auto full = resolve(root, subKey);
    if (!full) return Failure{systemError(code::invalidHandle)};
    auto it = keys_.find(*full);
    if (it == keys_.end()) return Failure{systemError(code::fileNotFound)};
    // Only the top key's allowedAccess is checked; the rights of the keys below it aren't looked
    // at.
    if ((it->second.allowedAccess & kDelete) == 0) return Failure{systemError(code::accessDenied)};
    const std::string prefix = *full + '\\';
    // The top key is matched by equality and the rest by the prefix with its backslash, so
    // deleting "a\b" leaves "a\bc" alone.
    std::erase_if(keys_, [&](const auto& entry) { return entry.first == *full || entry.first.starts_with(prefix); });
    return {};
}

// `access` goes into the record for tests to check, and doesn't affect the outcome.
Status FakeRegistry::deleteKey(Handle root, const std::u16string& subKey, std::uint32_t access) {
    char text[32];
    std::snprintf(text, sizeof text, " access=0x%x", access);
    core_.record("RegDeleteKeyExW " + fromUtf16(subKey) + text);
    if (auto code = core_.fault("RegDeleteKeyExW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    const auto full = resolve(root, subKey);
    if (!full) return Failure{systemError(code::invalidHandle)};
    auto it = keys_.find(*full);
    if (it == keys_.end()) return Failure{systemError(code::fileNotFound)};
    // Windows refuses a key that still has subkeys with access denied.
    if ((it->second.allowedAccess & kDelete) == 0 || !subKeyNames(*full).empty())
        return Failure{systemError(code::accessDenied)};
    keys_.erase(it);
    return {};
}

// Merges values into the destination: those with the same name are overwritten and others there
// stay. Rights and descriptors aren't copied; a key made on the way gets its own from newKey, and
// an existing one keeps what it has.
Status FakeRegistry::copyTree(Handle source, const std::u16string& subKey, Handle destination) {
    core_.record("RegCopyTreeW " + fromUtf16(subKey));
    if (auto code = core_.fault("RegCopyTreeW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    const auto from = resolve(source, subKey);
    const auto to = resolve(destination, u"");
    if (!from || !to) return Failure{systemError(code::invalidHandle)};
    if (!keys_.contains(*from)) return Failure{systemError(code::fileNotFound)};
    // Collected first: the destination may lie below the source.
    std::vector<std::pair<std::string, Key>> copies;
    const std::string prefix = *from + '\\';
    for (const auto& [path, key] : keys_) {
        // The source key's own values land in the destination key itself, without a new level.
        // Copying "a\b" to "x" sends "a\b" to "x" and "a\b\c" to "x\c".
        if (path == *from) copies.emplace_back(*to, key);
        else if (path.starts_with(prefix)) copies.emplace_back(*to + path.substr(from->size()), key);
    }
    // The copies are in map order, parents before children, so a new child key inherits from the
    // parent just placed.
    for (auto& [path, copy] : copies) {
        Key& target = ensureKey(path);
        for (const auto& entry : copy.values) {
            const std::string lowered = asciiLower(entry.first);
            auto same = std::find_if(target.values.begin(), target.values.end(),
                                     [&](const auto& existing) { return asciiLower(existing.first) == lowered; });
            if (same != target.values.end()) same->second = entry.second;
            else target.values.push_back(entry);
        }
    }
    return {};
}

std::uint32_t FakeRegistry::closeKey(Handle key) {
    core_.record("RegCloseKey");
    {
        std::lock_guard lock(mutex_);
        // Dropped before core_ closes the handle, so open_ never lists one that is already closed.
        // For a handle not in open_ this does nothing, and core_ decides the result.
        open_.erase(key);
    }
    return core_.closeHandle(key) ? code::success : code::invalidHandle;
}

Result<std::vector<std::byte>> FakeRegistry::getKeySecurity(Handle key, std::uint32_t information) {
    core_.record("RegGetKeySecurity");
    if (auto code = core_.fault("RegGetKeySecurity")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto openIt = open_.find(key);
    if (openIt == open_.end()) return Failure{systemError(code::invalidHandle)};
    // Reading needs this right on the handle itself. The checks run in a fixed order, so a bad
    // handle or a missing right is reported ahead of a deleted key or an unsupported
    // `information`.
    if ((openIt->second.access & kReadControl) == 0) return Failure{systemError(code::accessDenied)};
    auto keyIt = keys_.find(openIt->second.path);
    if (keyIt == keys_.end()) return Failure{systemError(kKeyDeleted)};
    // Only the DACL is kept; the fake is asked for nothing else.
    if (information != security::kDaclInformation) return Failure{systemError(code::invalidParameter)};
    return keyIt->second.security;
}

Status FakeRegistry::setKeySecurity(Handle key, std::uint32_t information, std::span<const std::byte> descriptor) {
    core_.record("RegSetKeySecurity");
    if (auto code = core_.fault("RegSetKeySecurity")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto openIt = open_.find(key);
    if (openIt == open_.end()) return Failure{systemError(code::invalidHandle)};
    if ((openIt->second.access & kWriteDac) == 0) return Failure{systemError(code::accessDenied)};
    auto keyIt = keys_.find(openIt->second.path);
    if (keyIt == keys_.end()) return Failure{systemError(kKeyDeleted)};
    if (information != security::kDaclInformation) return Failure{systemError(code::invalidParameter)};
    // Only bytes that decode are stored, since newKey and keyDacl decode them again later. Until
    // this check has passed, the old descriptor stands.
    if (!decodeDacl(descriptor)) return Failure{systemError(kInvalidSecurityDescriptor)};
    // Keys already below this one keep their descriptors; only those created afterwards inherit
    // from the new one.
    keyIt->second.security.assign(descriptor.begin(), descriptor.end());
    return {};
}

}  // namespace zelto::win::fake
