// Opaque Windows handles above the boundary, and the move-only owners that
// close them. Every handle is wrapped on the line where the boundary returns
// it; nothing above the boundary closes a handle by hand.
#pragma once

#include <cstdint>
#include <utility>

namespace zelto::win {

// HANDLE, HKEY, HANDLE of an event source, SERVICE_STATUS_HANDLE, SC_HANDLE: all
// pointer-sized and opaque to the host.
using Handle = void*;

inline Handle invalidHandleValue() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }
inline Handle localMachineKey() { return reinterpret_cast<Handle>(std::uintptr_t{0x80000002}); }

template <class Traits>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(Handle handle) : handle_(handle) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    Handle get() const { return handle_; }
    // Null and INVALID_HANDLE_VALUE both count as "no handle".
    bool valid() const { return handle_ != nullptr && handle_ != invalidHandleValue(); }
    explicit operator bool() const { return valid(); }

    Handle release() { return std::exchange(handle_, nullptr); }
    // A failed close has nobody to tell; the owner is gone either way.
    void reset(Handle handle = nullptr) {
        if (valid()) Traits::close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = nullptr;
};

struct KernelHandleTraits {
    static void close(Handle handle);  // CloseHandle
};
struct RegistryKeyTraits {
    static void close(Handle handle);  // RegCloseKey
};
struct ServiceHandleTraits {
    static void close(Handle handle);  // CloseServiceHandle
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueKey = UniqueResource<RegistryKeyTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

}  // namespace zelto::win
