// zelto-msi.exe: installs and removes a package through msi.dll for the MSI
// test, with exact result codes (`wine msiexec` gives the shell only the low
// byte) and without msiexec's own command-line parser: Wine 8's drops every
// double quote from property values, so it could not pass ARGUMENTS="a ""b c"""
// as Windows' msiexec does. The property string goes to MsiInstallProductW as
// Windows' msiexec hands it over. A test tool: it calls Win32 directly and is
// never linked into the host.
//
//   zelto-msi install PACKAGE LOG [PROPERTIES]   MsiInstallProductW, no UI, verbose log
//   zelto-msi uninstall PACKAGE LOG [PROPERTIES] the same with REMOVE=ALL first
//   zelto-msi state PRODUCT_CODE                 MsiQueryProductStateW
//
// Output, one line: "result=0" (install, uninstall) or "state=5" (state);
// 5 is INSTALLSTATE_DEFAULT (installed), -1 INSTALLSTATE_UNKNOWN.
// Exit status: 0 done, 1 the installation failed, 2 usage.
#include "internal/platform/windows/real/win32.h"

// msi.h needs <windows.h> before it.
#include <msi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int install(const wchar_t* package, const wchar_t* log, const std::wstring& properties) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const UINT logged = MsiEnableLogW(INSTALLLOGMODE_VERBOSE | INSTALLLOGMODE_INFO | INSTALLLOGMODE_WARNING |
                                          INSTALLLOGMODE_ERROR | INSTALLLOGMODE_ACTIONSTART | INSTALLLOGMODE_ACTIONDATA,
                                      log, 0);
    if (logged != ERROR_SUCCESS) {
        std::printf("result=%u step=MsiEnableLogW\n", logged);
        return kFailed;
    }
    const UINT result = MsiInstallProductW(package, properties.c_str());
    std::printf("result=%u\n", result);
    return result == ERROR_SUCCESS ? 0 : kFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"install" && (argc == 4 || argc == 5)) return install(argv[2], argv[3], argc == 5 ? argv[4] : L"");
    if (command == L"uninstall" && (argc == 4 || argc == 5))
        return install(argv[2], argv[3], std::wstring(L"REMOVE=ALL") + (argc == 5 ? L" " + std::wstring(argv[4]) : L""));
    if (command == L"state" && argc == 3) {
        std::printf("state=%d\n", static_cast<int>(MsiQueryProductStateW(argv[2])));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: zelto-msi install PACKAGE LOG [PROPERTIES] | uninstall PACKAGE LOG [PROPERTIES] | state PRODUCT_CODE\n");
    return kUsage;
}
