// zelto-probe-service.exe: a minimal service that the rig's own test runs
// under Wine's SCM, so the script helpers, zelto-scm.exe and the event log
// parser are proven against real Wine output. A test tool: it calls Win32
// directly and shares no code with the host.
//
//   zelto-probe-service.exe [--event TYPE TEXT]... [--stop-code N | --exit CODE]
//
// TYPE is error, warning or information; TEXT may spell \n, \r, \t, \\ and
// \uXXXX, so scripts need not pass raw control or non-ASCII characters
// through a Wine command line. Each event is reported once the service runs.
// --stop-code N: on stop, report STOPPED with service-specific exit code N.
// --exit CODE: after the events, end the process with CODE without
// reporting STOPPED, as a host whose child ended on its own does.
#include "internal/platform/windows/real/win32.h"

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Event {
    WORD type;
    std::wstring text;
};

struct Plan {
    std::vector<Event> events;
    DWORD stopCode = 0;
    std::optional<DWORD> exitCode;
};

Plan plan;
SERVICE_STATUS_HANDLE statusHandle = nullptr;  // owned by the SCM, never closed
HANDLE stopRequested = nullptr;

std::wstring unescape(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const wchar_t next = text[++i];
        if (next == L'n') {
            out.push_back(L'\n');
        } else if (next == L'r') {
            out.push_back(L'\r');
        } else if (next == L't') {
            out.push_back(L'\t');
        } else if (next == L'u' && i + 4 < text.size()) {
            out.push_back(static_cast<wchar_t>(std::wcstoul(text.substr(i + 1, 4).c_str(), nullptr, 16)));
            i += 4;
        } else {
            out.push_back(next);
        }
    }
    return out;
}

bool parse(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--event" && i + 2 < argc) {
            const std::wstring type = argv[i + 1];
            WORD eventType = EVENTLOG_INFORMATION_TYPE;
            if (type == L"error") {
                eventType = EVENTLOG_ERROR_TYPE;
            } else if (type == L"warning") {
                eventType = EVENTLOG_WARNING_TYPE;
            } else if (type != L"information") {
                return false;
            }
            plan.events.push_back({eventType, unescape(argv[i + 2])});
            i += 2;
        } else if (option == L"--stop-code" && i + 1 < argc) {
            plan.stopCode = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 0));
        } else if (option == L"--exit" && i + 1 < argc) {
            plan.exitCode = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 0));
        } else {
            return false;
        }
    }
    return true;
}

void report(DWORD state, DWORD win32ExitCode = NO_ERROR, DWORD serviceExitCode = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = serviceExitCode;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        SetEvent(stopRequested);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(L"", handler, nullptr);
    if (statusHandle == nullptr) return;
    report(SERVICE_RUNNING);

    const HANDLE source = RegisterEventSourceW(nullptr, L"ZeltoProbe");
    for (const auto& event : plan.events) {
        const wchar_t* strings[] = {event.text.c_str()};
        ReportEventW(source, event.type, 0, 1, nullptr, 1, 0, strings, nullptr);
    }
    DeregisterEventSource(source);

    if (plan.exitCode) ExitProcess(*plan.exitCode);
    WaitForSingleObject(stopRequested, INFINITE);
    report(SERVICE_STOPPED, plan.stopCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR, plan.stopCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (!parse(argc, argv)) return 2;
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
