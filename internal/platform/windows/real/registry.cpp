// Registry wrappers: RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW,
// RegSetValueExW, RegQueryInfoKeyW, RegDeleteTreeW, RegDeleteKeyExW,
// RegCopyTreeW, RegCloseKey, RegGetKeySecurity, RegSetKeySecurity. Registry
// functions return their error code.
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// Wraps the registry calls, taking each error from the returned status and not from GetLastError.
// Opened and created keys come back in a UniqueKey that closes them, while keys passed in are
// borrowed. Calls with nothing to return besides success go through this function or the same
// check written out. queryValue and closeKey differ: they hand the raw code to the caller, who
// must look at it.
Status statusOf(LSTATUS status) {
    if (status != ERROR_SUCCESS) return Failure{systemError(static_cast<std::uint32_t>(status))};
    return {};
}

class Registry final : public RegistryApi {
public:
    Result<UniqueKey> openKey(Handle root, const std::u16string& path, std::uint32_t options,
                              std::uint32_t access) override {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(nativeKey(root), wide(path), options, access, &key);
        if (status != ERROR_SUCCESS) return Failure{systemError(static_cast<std::uint32_t>(status))};
        return UniqueKey(key);
    }

    // Opens the key if it already exists, so success alone does not mean it is new. The
    // disposition tells: 1 (REG_CREATED_NEW_KEY) or 2 (REG_OPENED_EXISTING_KEY).
    Result<CreatedKey> createKey(Handle parent, const std::u16string& subKey, std::uint32_t options,
                                 std::uint32_t access) override {
        HKEY key = nullptr;
        DWORD disposition = 0;
        const LSTATUS status = RegCreateKeyExW(nativeKey(parent), wide(subKey), 0, nullptr, options, access, nullptr,
                                               &key, &disposition);
        if (status != ERROR_SUCCESS) return Failure{systemError(static_cast<std::uint32_t>(status))};
        return CreatedKey{UniqueKey(key), disposition};
    }

    // Reports status, type and size together, because a failed query can still carry a useful
    // size. With a 16-byte buffer and a 40-byte value, the status is ERROR_MORE_DATA and size is
    // 40, so the caller can retry with enough room.
    ValueQuery queryValue(Handle key, const std::u16string& name, std::span<std::byte> buffer) override {
        DWORD type = 0;
        // In: the buffer's capacity in bytes. Out: the size of the value's data.
        auto size = static_cast<DWORD>(buffer.size());
        const LSTATUS status = RegQueryValueExW(nativeKey(key), wide(name), nullptr, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()), &size);
        return {static_cast<std::uint32_t>(status), type, size};
    }

    // Stores the bytes exactly as given. For string types the caller must include the terminating
    // null character in the data.
    Status setValue(Handle key, const std::u16string& name, std::uint32_t type,
                    std::span<const std::byte> data) override {
        const LSTATUS status = RegSetValueExW(nativeKey(key), wide(name), 0, type,
                                              reinterpret_cast<const BYTE*>(data.data()),
                                              static_cast<DWORD>(data.size()));
        if (status != ERROR_SUCCESS) return Failure{systemError(static_cast<std::uint32_t>(status))};
        return {};
    }

    // Counts direct subkeys only, not those further down.
    Result<KeyCounts> queryInfoKey(Handle key) override {
        DWORD subKeys = 0;
        DWORD values = 0;
        const LSTATUS status = RegQueryInfoKeyW(nativeKey(key), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                                &values, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) return Failure{systemError(static_cast<std::uint32_t>(status))};
        return KeyCounts{subKeys, values};
    }

    Status deleteTree(Handle root, const std::u16string& subKey) override {
        return statusOf(RegDeleteTreeW(nativeKey(root), wide(subKey)));
    }

    // Unlike deleteTree, this fails when the key still has subkeys. The access argument selects
    // the 32-bit or 64-bit registry view, not rights on the key.
    Status deleteKey(Handle root, const std::u16string& subKey, std::uint32_t access) override {
        return statusOf(RegDeleteKeyExW(nativeKey(root), wide(subKey), access, 0));
    }

    Status copyTree(Handle source, const std::u16string& subKey, Handle destination) override {
        // A null subkey name makes Windows copy the contents of the source key itself, which is
        // how an empty subKey is expressed.
        return statusOf(RegCopyTreeW(nativeKey(source), subKey.empty() ? nullptr : wide(subKey),
                                     nativeKey(destination)));
    }

    std::uint32_t closeKey(Handle key) override { return static_cast<std::uint32_t>(RegCloseKey(nativeKey(key))); }

    Result<std::vector<std::byte>> getKeySecurity(Handle key, std::uint32_t information) override {
        // Asked with an empty buffer first: ERROR_INSUFFICIENT_BUFFER gives the size.
        std::vector<std::byte> descriptor;
        DWORD size = 0;
        // For a 120-byte descriptor, the first pass has no buffer and gets size 120, and the
        // second fills it. If the descriptor grew to 160 in between, the second pass fails with
        // the new size and a third follows.
        for (;;) {
            const LSTATUS status = RegGetKeySecurity(nativeKey(key), information,
                                                     descriptor.empty() ? nullptr : descriptor.data(), &size);
            if (status == ERROR_SUCCESS) break;
            // Another pass is made only if the buffer will grow. Without the size check, a
            // repeated ERROR_INSUFFICIENT_BUFFER with the same size would loop forever.
            if (status != ERROR_INSUFFICIENT_BUFFER || size <= descriptor.size())
                return Failure{systemError(static_cast<std::uint32_t>(status))};
            descriptor.resize(size);
        }
        // Trims the buffer to the bytes written, in case the descriptor shrank between the passes.
        descriptor.resize(size);
        return descriptor;
    }

    // The information flags choose which parts of the descriptor are applied, such as the owner or
    // the DACL; the other parts of the key's security stay as they are.
    Status setKeySecurity(Handle key, std::uint32_t information, std::span<const std::byte> descriptor) override {
        // The call reads the descriptor only; its type is not const.
        std::vector<std::byte> copy(descriptor.begin(), descriptor.end());
        return statusOf(RegSetKeySecurity(nativeKey(key), information, copy.data()));
    }
};

}  // namespace

RegistryApi& registry() {
    static Registry& instance = *new Registry;
    return instance;
}

}  // namespace zelto::win::real
