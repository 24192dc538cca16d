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
#include <cwchar>
#include <string>

#include "bench/windows/bench_tool.h"

namespace {

using zelto::bench::UniqueKernelHandle;

std::wstring serviceName;
std::wstring exitEventName;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopRequested = nullptr;  // lives until the process ends

DWORD WINAPI idleThread(LPVOID) {
    Sleep(INFINITE);
    return 0;
}

void report(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) SetEvent(stopRequested);
    return NO_ERROR;
}

VOID WINAPI serviceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), handler, nullptr);
    if (statusHandle == nullptr) return;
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
    if (argc < 2 || argc > 4) {
        std::fputs("usage: zelto-bench-minimal NAME [EXIT_EVENT [IDLE_THREADS]]\n", stderr);
        return 2;
    }
    serviceName = argv[1];
    if (argc >= 3) exitEventName = argv[2];
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopRequested == nullptr) return 1;
    const unsigned long idleThreads = argc == 4 ? std::wcstoul(argv[3], nullptr, 10) : 0;
    for (unsigned long i = 0; i < idleThreads; ++i) {
        const UniqueKernelHandle thread(CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr));
        if (!thread) return 1;
    }
    SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
