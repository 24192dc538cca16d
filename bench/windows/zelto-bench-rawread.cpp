// zelto-bench-rawread.exe: the physical limit of reading a child's output. It
// starts the child with one pipe for standard output and standard error,
// reads it in 32 KiB chunks and discards them. With --report it also does
// what the host does with each read (UTF-16 conversion and one ReportEventW
// per event log entry), to tell Wine's cost from the host's. A measuring
// tool: it calls Win32 directly and is never linked into the host.
//
//   zelto-bench-rawread [--report] CHILD_PATH [ARG...]
// Exit status: the child's exit code, or 100 when a Win32 call failed, 2 usage.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/windows/bench_tool.h"

namespace {

using zelto::bench::UniqueKernelHandle;

constexpr int kUsage = 2;
constexpr int kFailed = 100;
constexpr DWORD kReadBytes = 32768;
// The host's largest event log entry in UTF-16 units.
constexpr int kEntryUnits = 31000;

// Enough quoting for the benchmark's own arguments: paths and numbers.
std::wstring quoted(const wchar_t* arg) {
    std::wstring text(arg);
    if (!text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos) return text;
    return L"\"" + text + L"\"";
}

class Reporter {
public:
    Reporter() : source_(RegisterEventSourceW(nullptr, L"ZeltoBench")) {}
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter() {
        if (source_ != nullptr) DeregisterEventSource(source_);
    }
    bool ready() const { return source_ != nullptr; }

    // One entry per at most kEntryUnits bytes: ASCII is one unit a byte.
    bool report(const char* bytes, DWORD count) {
        for (DWORD at = 0; at < count;) {
            const int take = static_cast<int>(std::min<DWORD>(count - at, kEntryUnits));
            units_.resize(static_cast<std::size_t>(take) + 1);
            const int made = MultiByteToWideChar(CP_UTF8, 0, bytes + at, take, units_.data(), take);
            units_[static_cast<std::size_t>(made)] = L'\0';
            const wchar_t* strings[] = {units_.data()};
            if (!ReportEventW(source_, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr))
                return false;
            at += static_cast<DWORD>(take);
        }
        return true;
    }

private:
    HANDLE source_;
    std::vector<wchar_t> units_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    const bool report = argc > 1 && std::wcscmp(argv[1], L"--report") == 0;
    if (report) ++first;
    if (argc <= first) {
        std::fputs("usage: zelto-bench-rawread [--report] CHILD_PATH [ARG...]\n", stderr);
        return kUsage;
    }
    std::wstring commandLine;
    for (int i = first; i < argc; ++i) commandLine += (i > first ? L" " : L"") + quoted(argv[i]);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) return kFailed;
    const UniqueKernelHandle readEnd(read);
    UniqueKernelHandle writeEnd(write);
    // The read end stays with us alone.
    if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return kFailed;
    const UniqueKernelHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE) return kFailed;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(argv[first], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return kFailed;
    const UniqueKernelHandle process(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    // Our copy of the write end would keep the pipe open after the child ends.
    writeEnd.reset();

    Reporter reporter;
    if (report && !reporter.ready()) return kFailed;
    std::vector<char> buffer(kReadBytes);
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(readEnd.get(), buffer.data(), kReadBytes, &count, nullptr)) break;
        if (report && count > 0 && !reporter.report(buffer.data(), count)) return kFailed;
    }
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return kFailed;
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) return kFailed;
    return static_cast<int>(exitCode);
}
