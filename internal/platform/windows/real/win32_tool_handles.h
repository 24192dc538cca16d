// Owners of raw Win32 handles for the programs that call Win32 directly on
// purpose: the test, demo and measuring tools. The shipped executables own
// their handles through win::UniqueHandle and the boundary, never through
// these.
#pragma once

#include <memory>
#include <type_traits>

#include "internal/platform/windows/real/win32.h"

namespace zelto::tools {

// Both "no handle" values of kernel32 (null, and INVALID_HANDLE_VALUE from
// CreateFileW) are left alone.
struct KernelHandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueKernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct RegistryKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

}  // namespace zelto::tools
