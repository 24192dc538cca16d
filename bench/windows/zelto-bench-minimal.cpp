// zelto-bench-minimal.exe: the baseline service of the benchmarks. It does
// nothing but report running and, on stop, report stopped: the same floor of
// Wine's service machinery that the host stands on. A measuring tool: it
// calls Win32 directly and is never linked into the host.
//
//   zelto-bench-minimal NAME [EXIT_EVENT [IDLE_THREADS]]
// Runs as the own-process service NAME. With EXIT_EVENT it creates that named
// event and, once a stop arrives, reports stop pending and waits for the event
// before it reports stopped, as the host waits for its child to end. With
// IDLE_THREADS it also starts that many threads that only wait: the host's
// thread count, so that the memory a thread costs under Wine (its stacks)
// falls out of the comparison.
//
//   zelto-bench-minimal NAME --break PROGRAM [ARG...]
// The floor of a service that stops its child by Ctrl-Break, for Wine 10,
// which delivers it: a console of its own (AllocConsole, as the host), the
// child started in a new process group with the host's creation flags, and on
// stop: stop pending, the break to the child's group, the wait for the
// child's process, stopped. No pipes and no logging: that is the host's own
// work, which the comparison measures.
#include <cwchar>
#include <string>

#include "bench/windows/bench_tool.h"

namespace {

using zelto::bench::UniqueKernelHandle;

std::wstring serviceName;
std::wstring exitEventName;
std::wstring childCommandLine;  // empty unless the child is stopped by a break
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopRequested = nullptr;  // lives until the process ends

DWORD WINAPI idleThread(LPVOID) {
    Sleep(INFINITE);
    return 0;
}

void report(DWORD state, DWORD accepted, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = exitCode;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) SetEvent(stopRequested);
    return NO_ERROR;
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a
// blank or a quote, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L'"';
}

// What the host asks of Windows for a child it stops by Ctrl-Break.
void breakChildService() {
    // CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
    // EXTENDED_STARTUPINFO_PRESENT, as the host passes them; no attribute
    // list, since no handle is inherited.
    constexpr DWORD kHostCreationFlags = 0x80600;
    static_assert(kHostCreationFlags ==
                  (CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, childCommandLine.data(), nullptr, nullptr, FALSE, kHostCreationFlags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        report(SERVICE_STOPPED, 0, GetLastError());
        return;
    }
    const UniqueKernelHandle child(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    WaitForSingleObject(stopRequested, INFINITE);
    report(SERVICE_STOP_PENDING, 0);
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, info.dwProcessId);
    WaitForSingleObject(child.get(), INFINITE);
    report(SERVICE_STOPPED, 0);
}

VOID WINAPI serviceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), handler, nullptr);
    if (statusHandle == nullptr) return;
    if (!childCommandLine.empty()) {
        breakChildService();
        return;
    }
    UniqueKernelHandle exitEvent;
    if (!exitEventName.empty()) exitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, exitEventName.c_str()));
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    WaitForSingleObject(stopRequested, INFINITE);
    if (exitEvent) {
        report(SERVICE_STOP_PENDING, 0);
        WaitForSingleObject(exitEvent.get(), INFINITE);
    }
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool breakMode = argc >= 4 && std::wcscmp(argv[2], L"--break") == 0;
    if (argc < 2 || (argc > 4 && !breakMode)) {
        std::fputs("usage: zelto-bench-minimal NAME [EXIT_EVENT [IDLE_THREADS]]\n"
                   "       zelto-bench-minimal NAME --break PROGRAM [ARG...]\n",
                   stderr);
        return 2;
    }
    serviceName = argv[1];
    if (breakMode) {
        for (int i = 3; i < argc; ++i) childCommandLine += (i > 3 ? L" " : L"") + quoted(argv[i]);
        // The child shares this console, which is how the break reaches it.
        AllocConsole();
    } else if (argc >= 3) {
        exitEventName = argv[2];
    }
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopRequested == nullptr) return 1;
    const unsigned long idleThreads = argc == 4 && !breakMode ? std::wcstoul(argv[3], nullptr, 10) : 0;
    for (unsigned long i = 0; i < idleThreads; ++i) {
        const UniqueKernelHandle thread(CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr));
        if (!thread) return 1;
    }
    SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
