// zelto-key-security.exe: a registry key's DACL as the test scripts read it,
// through RegGetKeySecurity and Windows' own SDDL conversion, so the check
// does not share the installer's encoder. A test tool: it calls Win32
// directly and is never linked into the host.
//
//   zelto-key-security PATH     PATH below HKEY_LOCAL_MACHINE, 64-bit view
//
// Output, one line: sddl=D:P(A;CI;KA;;;SY)... or error=N step=... .
// Exit status: 0 done, 1 a Win32 call failed, 2 usage.
#include "internal/platform/windows/real/win32_tool_handles.h"

// sddl.h needs <windows.h> before it.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

namespace {

int fail(const char* step, unsigned long code) {
    std::printf("error=%lu step=%s\n", code, step);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelto-key-security PATH\n");
        return 2;
    }
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, READ_CONTROL | KEY_WOW64_64KEY, &opened);
    if (status != ERROR_SUCCESS) return fail("RegOpenKeyExW", static_cast<unsigned long>(status));
    const zelto::tools::UniqueRegistryKey key(opened);
    DWORD size = 0;
    LSTATUS got = RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    if (got != ERROR_INSUFFICIENT_BUFFER) return fail("RegGetKeySecurity", static_cast<unsigned long>(got));
    std::vector<BYTE> descriptor(size);
    got = RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    if (got != ERROR_SUCCESS) return fail("RegGetKeySecurity", static_cast<unsigned long>(got));
    LPWSTR sddl = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &sddl, nullptr))
        return fail("ConvertSecurityDescriptorToStringSecurityDescriptorW", GetLastError());
    std::printf("sddl=%ls\n", sddl);
    LocalFree(sddl);
    return 0;
}
