// zelto-bench-stop.exe: times a service's stop from the moment its work has
// ended to SERVICE_STOPPED. It asks the service to stop, waits for stop
// pending, then sets the named event that ends the service's work (the host's
// child, or the baseline's wait) and takes the time of that, of the child's
// exit when its process id is known, and of SERVICE_STOPPED. A measuring
// tool: it calls Win32 directly and is never linked into the host.
//
//   zelto-bench-stop NAME EXIT_EVENT RESULT_FILE [PID_FILE]
// Appends "signal_to_stopped_ms=A" and, with PID_FILE (written by
// zelto-bench-load idle), " exit_to_stopped_ms=B" to RESULT_FILE.
//
//   zelto-bench-stop NAME - RESULT_FILE
// No event: the stop request itself ends the service's work, as under Wine
// 10, which delivers the host's Ctrl-Break. Appends "request_to_stopped_ms=C",
// from the request to SERVICE_STOPPED.
// SERVICE_STOPPED is seen through NotifyServiceStatusChangeW, so no polling
// loop competes with the service for the processor.
// Exit status: 0 done, 1 a Win32 call failed or timed out, 2 usage.
#include <cstdlib>
#include <cwchar>
#include <string>

#include "bench/windows/bench_tool.h"

namespace {

using zelto::bench::nowSeconds;
using zelto::bench::UniqueKernelHandle;
using zelto::bench::UniqueServiceHandle;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr DWORD kTimeoutMs = 30000;

int fail(const char* step) {
    std::fprintf(stderr, "zelto-bench-stop: %s failed: %lu\n", step, static_cast<unsigned long>(GetLastError()));
    return kFailed;
}

double stoppedAt = 0;

VOID CALLBACK onStatusChange(PVOID context) {
    const auto* notify = static_cast<SERVICE_NOTIFYW*>(context);
    if (notify->ServiceStatus.dwCurrentState == SERVICE_STOPPED) stoppedAt = nowSeconds();
}

// The process id that zelto-bench-load idle appended to its pid file.
DWORD childPid(const wchar_t* pidFile) {
    const UniqueKernelHandle file(CreateFileW(pidFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return 0;
    char text[64] = {};
    DWORD count = 0;
    if (!ReadFile(file.get(), text, sizeof text - 1, &count, nullptr)) return 0;
    const std::string line(text, count);
    if (line.rfind("pid=", 0) != 0) return 0;
    return static_cast<DWORD>(std::strtoul(line.c_str() + 4, nullptr, 10));
}

bool waitForState(SC_HANDLE service, DWORD state) {
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed))
            return false;
        if (status.dwCurrentState == state) return true;
        if (GetTickCount64() > deadline) return false;
        Sleep(5);  // not timed: only the steps after the signal are
    }
}

bool watchForStopped(SC_HANDLE service, SERVICE_NOTIFYW& notify) {
    notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    notify.pfnNotifyCallback = onStatusChange;
    notify.pContext = &notify;
    const DWORD error = NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &notify);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool awaitStopped() {
    while (stoppedAt == 0)
        if (SleepEx(kTimeoutMs, TRUE) == 0) return false;
    return true;
}

int timeRequest(SC_HANDLE service, const wchar_t* resultFile) {
    SERVICE_NOTIFYW notify{};
    if (!watchForStopped(service, notify)) return fail("NotifyServiceStatusChangeW");
    const double requestedAt = nowSeconds();
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return fail("ControlService");
    if (!awaitStopped()) return fail("waiting for SERVICE_STOPPED");
    const std::string line = zelto::bench::format("request_to_stopped_ms=%.3f", (stoppedAt - requestedAt) * 1e3);
    return zelto::bench::appendLine(resultFile, line) ? 0 : fail("writing the result");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: zelto-bench-stop NAME EXIT_EVENT|- RESULT_FILE [PID_FILE]\n", stderr);
        return kUsage;
    }
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail("OpenSCManagerW");
    const UniqueServiceHandle service(OpenServiceW(manager.get(), argv[1], SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return fail("OpenServiceW");
    if (std::wcscmp(argv[2], L"-") == 0) return argc == 4 ? timeRequest(service.get(), argv[3]) : kUsage;

    UniqueKernelHandle child;
    if (argc == 5) {
        const DWORD pid = childPid(argv[4]);
        if (pid == 0) return fail("reading the pid file");
        child.reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (!child) return fail("OpenProcess");
    }
    const UniqueKernelHandle exitEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    if (!exitEvent) return fail("OpenEventW");

    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return fail("ControlService");
    if (!waitForState(service.get(), SERVICE_STOP_PENDING)) return fail("waiting for stop pending");
    // Whatever the stop set going (the host's Ctrl-Break attempt) settles.
    Sleep(200);

    SERVICE_NOTIFYW notify{};
    if (!watchForStopped(service.get(), notify)) return fail("NotifyServiceStatusChangeW");

    const double signalledAt = nowSeconds();
    if (!SetEvent(exitEvent.get())) return fail("SetEvent");
    double exitedAt = 0;
    if (child) {
        for (;;) {
            const DWORD waited = WaitForSingleObjectEx(child.get(), kTimeoutMs, TRUE);
            if (waited == WAIT_OBJECT_0) break;
            if (waited != WAIT_IO_COMPLETION) return fail("waiting for the child");
        }
        exitedAt = nowSeconds();
        // The notification may have come while the wait above was alertable,
        // before the child's end was seen: then the two are as one.
        if (stoppedAt != 0 && stoppedAt < exitedAt) exitedAt = stoppedAt;
    }
    if (!awaitStopped()) return fail("waiting for SERVICE_STOPPED");

    std::string line = zelto::bench::format("signal_to_stopped_ms=%.3f", (stoppedAt - signalledAt) * 1e3);
    if (child) line += zelto::bench::format(" exit_to_stopped_ms=%.3f", (stoppedAt - exitedAt) * 1e3);
    return zelto::bench::appendLine(argv[3], line) ? 0 : fail("writing the result");
}
