// zelto-bench-load.exe: the load child of the benchmarks. It writes a chosen
// amount to its standard output and times its own writes, or idles until a
// named event of the benchmark script is set. A measuring tool: it calls
// Win32 directly and is never linked into the host.
//
//   zelto-bench-load write MIB WRITE_BYTES RESULT_FILE [utf8|cjk]
//       MIB MiB of log-like ASCII lines in writes of WRITE_BYTES each; appends
//       "bytes=B seconds=S" to RESULT_FILE (timed from the first write's start
//       to the last write's return). With utf8 the lines are UTF-8 text of
//       two-byte characters (Cyrillic words beside ASCII fields), with cjk of
//       three-byte ones (Chinese), and a write may end inside a character, as
//       a child's writes do.
//   zelto-bench-load idle EVENT_NAME PID_FILE
//       appends "pid=P" to PID_FILE, then waits for the named event (which it
//       creates) and exits 0.
// Exit status: 0 done, 1 a Win32 call failed, 2 usage.
#include <algorithm>
#include <cwchar>
#include <string>

#include "bench/windows/bench_tool.h"

namespace {

using zelto::bench::appendLine;
using zelto::bench::nowSeconds;
using zelto::bench::UniqueKernelHandle;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Lines as a service logs them, none with the words that change an entry's
// type, so the writer's scans run over every byte.
std::string logLines(std::size_t size) {
    std::string text;
    text.reserve(size + 128);
    for (unsigned n = 0; text.size() < size; ++n) {
        text += "2026-01-15T10:00:00.123Z INFO handled request path=/api/v1/items status=200 duration_ms=12 seq=";
        text += std::to_string(n);
        text += '\n';
    }
    text.resize(size);
    text.back() = '\n';
    return text;
}

// The same lines in another language: the host's check for valid UTF-8, the
// writer's count of UTF-16 units and the conversion see every byte. The
// chunk is cut at its size wherever that falls; the pipe joins the writes.
std::string textLogLines(std::size_t size, const char* words) {
    std::string text;
    text.reserve(size + 256);
    for (unsigned n = 0; text.size() < size; ++n) {
        text += "2026-01-15T10:00:00.123Z INFO ";
        text += words;
        text += std::to_string(n);
        text += '\n';
    }
    text.resize(size);
    return text;
}

constexpr const char* kRussian =
    "\u0437\u0430\u043f\u0440\u043e\u0441 \u043e\u0431\u0440\u0430\u0431\u043e\u0442\u0430\u043d "
    "\u043f\u0443\u0442\u044c=/\u0442\u043e\u0432\u0430\u0440\u044b "
    "\u0441\u0442\u0430\u0442\u0443\u0441=200 \u043d\u043e\u043c\u0435\u0440=";
// The same in Chinese: three-byte characters, about 60% of the bytes.
constexpr const char* kChinese =
    "\u8bf7\u6c42\u5df2\u5904\u7406 \u8def\u5f84=/\u5546\u54c1 \u72b6\u6001=200 \u8017\u65f6=12 \u5e8f\u53f7=";

int writeLoad(unsigned long mebibytes, unsigned long writeBytes, const wchar_t* resultFile, const wchar_t* text) {
    if (mebibytes == 0 || writeBytes == 0 || writeBytes > (1ul << 24)) return kUsage;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::string chunk = std::wcscmp(text, L"utf8") == 0  ? textLogLines(writeBytes, kRussian)
                              : std::wcscmp(text, L"cjk") == 0 ? textLogLines(writeBytes, kChinese)
                                                               : logLines(writeBytes);
    const unsigned long long total = static_cast<unsigned long long>(mebibytes) << 20;
    unsigned long long written = 0;
    const double start = nowSeconds();
    while (written < total) {
        const auto size = static_cast<DWORD>(std::min<unsigned long long>(chunk.size(), total - written));
        DWORD done = 0;
        if (!WriteFile(out, chunk.data(), size, &done, nullptr)) return kFailed;
        written += done;
    }
    const double seconds = nowSeconds() - start;
    const std::string line =
        "bytes=" + std::to_string(written) + zelto::bench::format(" seconds=%.6f", seconds);
    return appendLine(resultFile, line) ? 0 : kFailed;
}

int idle(const wchar_t* eventName, const wchar_t* pidFile) {
    const UniqueKernelHandle exitEvent(CreateEventW(nullptr, TRUE, FALSE, eventName));
    if (!exitEvent) return kFailed;
    if (!appendLine(pidFile, "pid=" + std::to_string(GetCurrentProcessId()))) return kFailed;
    return WaitForSingleObject(exitEvent.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : kFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool text = argc == 6 && (std::wcscmp(argv[5], L"utf8") == 0 || std::wcscmp(argv[5], L"cjk") == 0);
    if ((argc == 5 || text) && std::wcscmp(argv[1], L"write") == 0)
        return writeLoad(std::wcstoul(argv[2], nullptr, 10), std::wcstoul(argv[3], nullptr, 10), argv[4],
                         text ? argv[5] : L"ascii");
    if (argc == 4 && std::wcscmp(argv[1], L"idle") == 0) return idle(argv[2], argv[3]);
    std::fputs("usage: zelto-bench-load write MIB WRITE_BYTES RESULT_FILE [utf8|cjk] | idle EVENT_NAME PID_FILE\n",
               stderr);
    return kUsage;
}
