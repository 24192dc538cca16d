// zelto-demo-child.exe: the program the demo runs under the host. It talks
// like a small worker (a few lines, one with "warning", one with "error") and
// then runs until stopped: by Ctrl-Break or Ctrl-C, as the host sends on
// Windows, or, since Wine cannot deliver Ctrl-Break, when the file named by
// its first argument appears. A demo tool: it calls Win32 directly.
#include "internal/platform/windows/real/win32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile LONG stopRequested = 0;

BOOL WINAPI onCtrl(DWORD ctrlType) {
    if (ctrlType != CTRL_BREAK_EVENT && ctrlType != CTRL_C_EVENT) return FALSE;
    InterlockedExchange(&stopRequested, static_cast<LONG>(ctrlType) + 1);
    return TRUE;
}

// One line in one write, so the host makes one event log entry of it.
void say(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetConsoleCtrlHandler(onCtrl, TRUE);
    char greeting[128] = "";
    GetEnvironmentVariableA("DEMO_GREETING", greeting, sizeof greeting);
    say("demo child " + std::to_string(GetCurrentProcessId()) + " started; DEMO_GREETING from the registry is \"" +
        greeting + "\"");
    Sleep(300);
    say("processed 3 jobs");
    Sleep(300);
    say("warning: job 4 took 2.5 s, more than its budget of 1 s");
    Sleep(300);
    say("error: job 5 failed: upstream refused the connection (simulated)");

    for (;;) {
        if (const LONG ctrl = InterlockedCompareExchange(&stopRequested, 0, 0); ctrl != 0) {
            say(ctrl - 1 == CTRL_BREAK_EVENT ? "Ctrl-Break received: stopping" : "Ctrl-C received: stopping");
            return 0;
        }
        if (argc > 1 && GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) {
            say("stop file seen: stopping");
            return 0;
        }
        Sleep(100);
    }
}
