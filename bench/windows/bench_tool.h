// Shared pieces of the measuring tools under bench/windows: handle owners,
// the clock and the result file. Measuring tools only: they call Win32
// directly and are never linked into the host.
#pragma once

#include "internal/platform/windows/real/win32_tool_handles.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace zelto::bench {

using tools::UniqueKernelHandle;
using tools::UniqueServiceHandle;

// QueryPerformanceCounter in seconds. Under Wine it is the host's monotonic
// clock, so readings of different processes compare directly.
inline double nowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Appends one line to a file that the benchmark script reads afterwards. The
// tools often run where standard output is a pipe under measurement or
// nothing at all (a service), so results never go there.
inline bool appendLine(const wchar_t* path, const std::string& line) {
    const UniqueKernelHandle file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

inline std::string narrow(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes - 1));
    return out;
}

inline std::string format(const char* pattern, double a) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

}  // namespace zelto::bench
