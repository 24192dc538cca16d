// zelto-scm.exe: a service control manager client for the test scripts. Wine's
// sc.exe prints nothing on errors, so scripts use this tool to get exact
// states, process ids and error codes. A test tool: it calls Win32 directly
// and is never linked into the host.
//
//   zelto-scm create NAME BINARY_PATH      own-process service, demand start
//   zelto-scm delete NAME
//   zelto-scm start NAME [ARG...]          StartServiceW, then the status
//   zelto-scm stop NAME                    ControlService(SERVICE_CONTROL_STOP)
//   zelto-scm control NAME CODE            any control code
//   zelto-scm query NAME
//   zelto-scm wait NAME STATE TIMEOUT_MS   STATE: stopped, start_pending,
//                                          stop_pending, running, ... or exited
//   zelto-scm hold NAME TIMEOUT_MS         open the service's process, say so,
//                                          and wait until it has ended
//   zelto-scm kill NAME                    TerminateProcess of the service's
//                                          process with exit code 1, as Task
//                                          Manager or taskkill /f would, and
//                                          wait until it has ended
//   zelto-scm sid-type NAME                sid_type=N (SERVICE_SID_INFO)
//
// Output, on standard output, one line:
//   state=RUNNING pid=36 win32_exit_code=0 service_exit_code=0 checkpoint=0 wait_hint=0 controls=0x1
//   error=1060 step=OpenServiceW text="..."
// "wait NAME exited" waits for the service's process itself (Wine's SCM keeps
// showing RUNNING for a process that ended without reporting STOPPED) and
// adds exit_code=N, the full 32-bit code that `wine` would cut to one byte.
// "hold" opens the running service's process at once and prints
// "holding pid=N"; when the process has ended it prints the status with
// exit_code=N, read through that handle, so the code is the one of that
// process even after its id has been reused. A script starts it in the
// background before it stops the service.
// Exit status: 0 done, 1 a Win32 call failed, 2 usage, 3 the wait timed out.
#include "internal/platform/windows/real/win32_tool_handles.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kTimedOut = 3;

using zelto::tools::UniqueKernelHandle;
using zelto::tools::UniqueServiceHandle;

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string messageOf(DWORD code) {
    wchar_t buffer[300] = {};
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       buffer, 300, nullptr);
    std::wstring text(buffer, units);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return narrow(text);
}

// The error line; the last error is read by the caller in the failing statement.
int fail(const char* step, DWORD code) {
    std::printf("error=%lu step=%s text=\"%s\"\n", static_cast<unsigned long>(code), step, messageOf(code).c_str());
    return kFailed;
}

struct StateName {
    DWORD state;
    const char* upper;
    const char* lower;
};
constexpr StateName kStates[] = {
    {SERVICE_STOPPED, "STOPPED", "stopped"},
    {SERVICE_START_PENDING, "START_PENDING", "start_pending"},
    {SERVICE_STOP_PENDING, "STOP_PENDING", "stop_pending"},
    {SERVICE_RUNNING, "RUNNING", "running"},
    {SERVICE_CONTINUE_PENDING, "CONTINUE_PENDING", "continue_pending"},
    {SERVICE_PAUSE_PENDING, "PAUSE_PENDING", "pause_pending"},
    {SERVICE_PAUSED, "PAUSED", "paused"},
};

std::string stateName(DWORD state) {
    for (const auto& s : kStates)
        if (s.state == state) return s.upper;
    return std::to_string(state);
}

void printStatus(const SERVICE_STATUS_PROCESS& status, const char* extra = "") {
    std::printf("state=%s pid=%lu win32_exit_code=%lu service_exit_code=%lu checkpoint=%lu wait_hint=%lu "
                "controls=0x%lx%s\n",
                stateName(status.dwCurrentState).c_str(), static_cast<unsigned long>(status.dwProcessId),
                static_cast<unsigned long>(status.dwWin32ExitCode),
                static_cast<unsigned long>(status.dwServiceSpecificExitCode),
                static_cast<unsigned long>(status.dwCheckPoint), static_cast<unsigned long>(status.dwWaitHint),
                static_cast<unsigned long>(status.dwControlsAccepted), extra);
}

bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed) != FALSE;
}

int printCurrent(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
    printStatus(status);
    return 0;
}

bool parseNumber(const wchar_t* text, unsigned long& value) {
    wchar_t* end = nullptr;
    value = std::wcstoul(text, &end, 0);
    return end != text && *end == L'\0';
}

// Waits for the service's process and prints the status with its exit code.
int waitForExit(SC_HANDLE service, HANDLE process, DWORD timeoutMs) {
    const DWORD waited = WaitForSingleObject(process, timeoutMs);
    if (waited == WAIT_FAILED) return fail("WaitForSingleObject", GetLastError());
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode)) return fail("GetExitCodeProcess", GetLastError());
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
    if (waited == WAIT_TIMEOUT) {
        printStatus(status, " exit_code=running");
        return kTimedOut;
    }
    printStatus(status, (" exit_code=" + std::to_string(exitCode)).c_str());
    return 0;
}

// Polls inside this one process, so scripts wait without forking sleeps.
int waitForState(SC_HANDLE service, const std::wstring& wanted, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const std::string wantedName = narrow(wanted);
    SERVICE_STATUS_PROCESS status{};
    if (wantedName == "exited") {
        if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
        if (status.dwProcessId == 0) {
            printStatus(status, " exit_code=none");
            return 0;
        }
        const UniqueKernelHandle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
        if (!process) return fail("OpenProcess", GetLastError());
        return waitForExit(service, process.get(), timeoutMs);
    }
    bool known = false;
    for (const auto& s : kStates) known = known || wantedName == s.lower;
    if (!known) {
        std::fprintf(stderr, "zelto-scm: unknown state %s\n", wantedName.c_str());
        return kUsage;
    }
    for (;;) {
        if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
        std::string lower = stateName(status.dwCurrentState);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == wantedName) {
            printStatus(status);
            return 0;
        }
        if (GetTickCount64() >= deadline) {
            printStatus(status);
            return kTimedOut;
        }
        Sleep(20);
    }
}

int holdProcess(SC_HANDLE service, DWORD timeoutMs) {
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
    if (status.dwProcessId == 0) {
        printStatus(status, " exit_code=none");
        return kFailed;
    }
    const UniqueKernelHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
    if (!process) return fail("OpenProcess", GetLastError());
    std::printf("holding pid=%lu\n", static_cast<unsigned long>(status.dwProcessId));
    std::fflush(stdout);
    return waitForExit(service, process.get(), timeoutMs);
}

int killProcess(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(service, status)) return fail("QueryServiceStatusEx", GetLastError());
    if (status.dwProcessId == 0) {
        printStatus(status, " exit_code=none");
        return kFailed;
    }
    const UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                                 FALSE, status.dwProcessId));
    if (!process) return fail("OpenProcess", GetLastError());
    if (!TerminateProcess(process.get(), 1)) return fail("TerminateProcess", GetLastError());
    return waitForExit(service, process.get(), 30000);
}

int usage() {
    std::fprintf(stderr,
                 "usage: zelto-scm create NAME BINARY_PATH | delete NAME | start NAME [ARG...] | stop NAME |\n"
                 "       control NAME CODE | query NAME | wait NAME STATE TIMEOUT_MS | hold NAME TIMEOUT_MS |\n"
                 "       kill NAME | sid-type NAME\n");
    return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Scripts read LF-ended lines.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 3) return usage();
    const std::wstring command = argv[1];
    const wchar_t* name = argv[2];

    const DWORD managerAccess = command == L"create" ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT;
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, managerAccess));
    if (!manager) return fail("OpenSCManagerW", GetLastError());

    if (command == L"create") {
        if (argc != 4) return usage();
        const UniqueServiceHandle created(CreateServiceW(manager.get(), name, name, SERVICE_ALL_ACCESS,
                                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                         SERVICE_ERROR_NORMAL, argv[3], nullptr, nullptr, nullptr,
                                                         nullptr, nullptr));
        if (!created) return fail("CreateServiceW", GetLastError());
        return printCurrent(created.get());
    }

    const UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_ALL_ACCESS));
    if (!service) return fail("OpenServiceW", GetLastError());

    if (command == L"delete") {
        if (argc != 3) return usage();
        if (!DeleteService(service.get())) return fail("DeleteService", GetLastError());
        std::printf("deleted\n");
        return 0;
    }
    if (command == L"start") {
        std::vector<const wchar_t*> args(argv + 3, argv + argc);
        if (!StartServiceW(service.get(), static_cast<DWORD>(args.size()), args.empty() ? nullptr : args.data()))
            return fail("StartServiceW", GetLastError());
        return printCurrent(service.get());
    }
    if (command == L"stop" || command == L"control") {
        unsigned long control = SERVICE_CONTROL_STOP;
        if (command == L"control" && (argc != 4 || !parseNumber(argv[3], control))) return usage();
        if (command == L"stop" && argc != 3) return usage();
        SERVICE_STATUS status{};
        if (!ControlService(service.get(), control, &status)) return fail("ControlService", GetLastError());
        return printCurrent(service.get());
    }
    if (command == L"query") {
        if (argc != 3) return usage();
        return printCurrent(service.get());
    }
    if (command == L"wait") {
        unsigned long timeoutMs = 0;
        if (argc != 5 || !parseNumber(argv[4], timeoutMs)) return usage();
        return waitForState(service.get(), argv[3], timeoutMs);
    }
    if (command == L"sid-type") {
        if (argc != 3) return usage();
        SERVICE_SID_INFO info{};
        DWORD needed = 0;
        if (!QueryServiceConfig2W(service.get(), SERVICE_CONFIG_SERVICE_SID_INFO, reinterpret_cast<BYTE*>(&info),
                                  sizeof info, &needed))
            return fail("QueryServiceConfig2W", GetLastError());
        std::printf("sid_type=%lu\n", static_cast<unsigned long>(info.dwServiceSidType));
        return 0;
    }
    if (command == L"hold") {
        unsigned long timeoutMs = 0;
        if (argc != 4 || !parseNumber(argv[3], timeoutMs)) return usage();
        return holdProcess(service.get(), timeoutMs);
    }
    if (command == L"kill") {
        if (argc != 3) return usage();
        return killProcess(service.get());
    }
    return usage();
}
