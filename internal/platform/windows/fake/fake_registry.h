// An in-memory registry under HKEY_LOCAL_MACHINE: keys with values,
// per-key access rights and a security descriptor. Names compare without
// case, as in Windows. RegCreateKeyExW creates the missing keys above the
// one it creates, as Windows does; the test set-up adds only the key it
// names. A new key inherits the container-inheritable entries of the
// nearest key above it, as Windows gives them; a key with none above gets
// what HKLM\Software gives: full control for SYSTEM and Administrators, read
// for Users. The DACL is stored, never enforced: the fake has no callers'
// identities.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"
#include "internal/platform/windows/security_descriptor.h"

namespace zelto::win::fake {

class FakeRegistry final : public RegistryApi {
public:
    struct Value {
        std::uint32_t type;
        std::vector<std::byte> data;
    };

    explicit FakeRegistry(FakeCore& core) : core_(core) {}

    // Test set-up. Paths are below HKLM, UTF-8, "\"-separated.
    void addKey(std::string_view path, std::uint32_t allowedAccess = 0xF003F);
    void setValue(std::string_view path, std::string_view name, std::uint32_t type, std::vector<std::byte> data);
    void setString(std::string_view path, std::string_view name, std::u16string_view text, std::uint32_t type = 1);
    // Units as stored; NUL units inside mark the entries.
    void setMultiString(std::string_view path, std::string_view name, std::u16string_view units);
    void setDword(std::string_view path, std::string_view name, std::uint32_t value);
    void removeKey(std::string_view path);
    void removeValue(std::string_view path, std::string_view name);

    // The key's DACL as Windows would store it; a malformed one fails the test's set-up.
    void setKeyDacl(std::string_view path, const Dacl& dacl);
    std::optional<Dacl> keyDacl(std::string_view path) const;

    bool hasKey(std::string_view path) const;
    std::optional<Value> value(std::string_view path, std::string_view name) const;
    // Value names in the order they were written.
    std::vector<std::string> valueNames(std::string_view path) const;
    // Runs before every RegQueryValueExW with the value's name and the
    // buffer's size, outside the registry's lock. A test plays another writer
    // by changing the value there, or a misbehaving registry by returning the
    // outcome the query reports instead of its own.
    using QueryHook = std::function<std::optional<ValueQuery>(std::string_view name, std::size_t bufferSize)>;
    void onQuery(QueryHook hook);

    Result<UniqueKey> openKey(Handle root, const std::u16string& path, std::uint32_t options,
                              std::uint32_t access) override;
    Result<CreatedKey> createKey(Handle parent, const std::u16string& subKey, std::uint32_t options,
                                 std::uint32_t access) override;
    ValueQuery queryValue(Handle key, const std::u16string& name, std::span<std::byte> buffer) override;
    Status setValue(Handle key, const std::u16string& name, std::uint32_t type,
                    std::span<const std::byte> data) override;
    Result<KeyCounts> queryInfoKey(Handle key) override;
    Status deleteTree(Handle root, const std::u16string& subKey) override;
    Status deleteKey(Handle root, const std::u16string& subKey, std::uint32_t access) override;
    Status copyTree(Handle source, const std::u16string& subKey, Handle destination) override;
    std::uint32_t closeKey(Handle key) override;
    Result<std::vector<std::byte>> getKeySecurity(Handle key, std::uint32_t information) override;
    Status setKeySecurity(Handle key, std::uint32_t information, std::span<const std::byte> descriptor) override;

private:
    struct Key {
        std::uint32_t allowedAccess;
        std::vector<std::pair<std::string, Value>> values;  // insertion order
        std::vector<std::byte> security;                    // self-relative, DACL only
    };
    // A key as Windows makes it at `path`, its security inherited. Called
    // under the lock.
    Key newKey(std::string_view path) const;
    struct OpenKey {
        std::string path;  // lower-cased
        std::uint32_t access;
    };
    std::optional<std::string> resolve(Handle root, const std::u16string& path) const;
    Key& ensureKey(std::string_view path);
    // The names of the keys right below `path` (lower-cased), counted from
    // every deeper path too, as a test may add a key without its parents.
    std::vector<std::string> subKeyNames(const std::string& path) const;

    FakeCore& core_;
    mutable std::mutex mutex_;
    std::map<std::string, Key> keys_;  // lower-cased path below HKLM
    std::map<Handle, OpenKey> open_;
    QueryHook queryHook_;
};

}  // namespace zelto::win::fake
