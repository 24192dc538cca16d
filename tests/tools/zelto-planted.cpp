// zelto-planted.exe: the program an attacker would plant where an unquoted
// service path with blanks lets the SCM find it (C:\Program.exe for
// C:\Program Files\...). Run, it writes its command line into a file beside
// itself with the extension ".ran" (C:\Program.ran) and exits, so the MSI
// test can tell whether it ran. A test tool: it calls Win32 directly.
#include "internal/platform/windows/real/win32_tool_handles.h"

#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 1;
    std::wstring marker(self, length);
    const auto dot = marker.find_last_of(L'.');
    marker = marker.substr(0, dot) + L".ran";
    const zelto::tools::UniqueKernelHandle file(
        CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return 1;
    const std::wstring line = GetCommandLineW();
    DWORD written = 0;
    return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr) ? 0
                                                                                                                     : 1;
}
