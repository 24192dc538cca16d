// zelto-test-child: a Windows test tool that the launcher's and the service's
// end-to-end tests run as a real child. It calls Win32 directly (it is not part
// of the host) and holds no logic of the host.
//
// Usage: zelto-test-child COMMAND [OPERAND]... [COMMAND [OPERAND]...]...
// Commands run left to right; the process exits with 0 unless `exit` ends it.
//
//   argv               report every element of the command line as
//                      CommandLineToArgvW splits it, program name first; the
//                      rest of the command line is not read as commands
//   env                report the environment block, entry by entry, in order
//   getenv NAME        report NAME's value as GetEnvironmentVariableW finds
//                      it (Windows's own comparison of names), or "<unset>"
//   cwd                report the current directory
//   stdin              report "eof" when standard input is at end of file at
//                      once, "data" when it holds bytes, "error N" otherwise
//   pid                report the process id in decimal
//   out TEXT           write TEXT and a line feed to standard output, one write
//   err TEXT           the same to standard error
//   burst STREAM N     one write of N bytes ("0123456789" repeated) to STREAM
//                      (stdout or stderr)
//   lines STREAM N     N writes to STREAM, each "STREAM line I" and a line feed
//   pieces TEXT N MS   TEXT and a line feed to standard output in N writes of
//                      about equal length, MS milliseconds apart
//   marked-line N PIECE AT,AT...
//                      one line of N bytes ("text " repeated) with "error"
//                      written at each offset AT, and a line feed, to
//                      standard output in writes of PIECE bytes, back to back
//   repeat TEXT N      one write to standard output of N bytes: TEXT in UTF-8,
//                      repeated (the last copy cut when N asks for it)
//   bytes HEX          one write to standard output of the bytes HEX spells
//                      (two hexadecimal digits each), as they are
//   grandchild TEXT    start a copy of this program that inherits standard
//                      output and error, waits until this process has ended,
//                      then writes TEXT (no double quotes in it) and a line
//                      feed to standard output
//   grandchild-sleep SECONDS
//                      start a copy of this program that inherits standard
//                      output and error and sleeps SECONDS, then ends: it
//                      holds the output pipe past this process's end
//   sleep SECONDS      sleep SECONDS, then go on
//   wait-file PATH     wait until the file PATH exists
//   idle               wait until ended from outside (Ctrl-Break ends it);
//                      the process keeps a single thread of its own
//   exit-watch PATH    start a second thread and go on; the thread writes
//                      "main thread ended" to standard output when the main
//                      thread ends, and ends the process with 0 once the file
//                      PATH exists: a break that ends only the main thread
//                      (Wine 10's) leaves the process running until then
//   console            report the process ids that GetConsoleProcessList
//                      lists for this process's console, in its order, or
//                      "error N" when it fails
//   exit CODE          end at once with CODE (decimal, or hexadecimal with 0x)
//   await-parent PID   wait until the process PID has ended
//   flood SECONDS      write the records of flood_stream.h to standard output
//                      as fast as it can for SECONDS, then their trailer;
//                      exits with 3 when any write failed or was short
//
// A report goes to standard output in one write: each item in UTF-8 followed by
// a NUL byte.
#include "internal/platform/windows/real/win32_tool_handles.h"
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "flood_stream.h"

namespace {

std::string utf8(const wchar_t* text, int units = -1) {
    if (units == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    if (units < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

void writeAll(DWORD stream, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void report(const std::vector<std::string>& items) {
    std::string bytes;
    for (const auto& item : items) {
        bytes += item;
        bytes += '\0';
    }
    writeAll(STD_OUTPUT_HANDLE, bytes);
}

DWORD streamOf(const wchar_t* name) { return std::wcscmp(name, L"stderr") == 0 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; }

unsigned long number(const wchar_t* text) { return std::wcstoul(text, nullptr, 0); }

// A copy of this program that runs COMMANDS with our standard handles: it
// holds our standard output past our end, as a grandchild would.
void startCopy(const std::wstring& commands, const char* what) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + commands;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        writeAll(STD_ERROR_HANDLE, std::string(what) + ": CreateProcessW failed\n");
        ExitProcess(90);
    }
    // Not waited for: the copy outlives this process on purpose.
    const zelto::tools::UniqueKernelHandle process(info.hProcess), thread(info.hThread);
}

// A copy that waits for us and then writes TEXT.
void startGrandchild(const wchar_t* text) {
    startCopy(L"await-parent " + std::to_wstring(GetCurrentProcessId()) + L" out \"" + text + L"\"", "grandchild");
}

// Every write is checked: the flood proves that the host's drain never makes
// a child's write fail.
bool writeChecked(std::string_view bytes) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) != 0 &&
           written == bytes.size();
}

struct ExitWatch {
    HANDLE mainThread;
    std::wstring path;  // a copy: the command line is freed before the end
};

DWORD WINAPI watchForExit(void* context) {
    const auto* watch = static_cast<const ExitWatch*>(context);
    const zelto::tools::UniqueKernelHandle mainThread(watch->mainThread);
    bool reported = false;
    for (;;) {
        if (GetFileAttributesW(watch->path.c_str()) != INVALID_FILE_ATTRIBUTES) ExitProcess(0);
        if (!reported && WaitForSingleObject(mainThread.get(), 10) == WAIT_OBJECT_0) {
            writeAll(STD_OUTPUT_HANDLE, "main thread ended\n");
            reported = true;
        }
        if (reported) Sleep(10);
    }
}

void startExitWatch(const wchar_t* path) {
    HANDLE mainThread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, SYNCHRONIZE,
                         FALSE, 0)) {
        writeAll(STD_ERROR_HANDLE, "exit-watch: DuplicateHandle failed\n");
        ExitProcess(90);
    }
    // Lives until the process ends: the thread reads it.
    static ExitWatch watch;
    watch = {mainThread, path};
    const zelto::tools::UniqueKernelHandle thread(CreateThread(nullptr, 0, watchForExit, &watch, 0, nullptr));
    if (!thread) {
        writeAll(STD_ERROR_HANDLE, "exit-watch: CreateThread failed\n");
        ExitProcess(90);
    }
}

void reportConsole() {
    // A console rarely holds more than a handful of processes; the call says
    // how many when the buffer is too small.
    std::vector<DWORD> ids(16);
    DWORD count = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
    if (count > ids.size()) {
        ids.resize(count);
        count = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
    }
    if (count == 0 || count > ids.size()) {
        report({"error " + std::to_string(GetLastError())});
        return;
    }
    std::vector<std::string> items;
    for (DWORD k = 0; k < count; ++k) items.push_back(std::to_string(ids[k]));
    report(items);
}

[[noreturn]] void flood(unsigned long seconds) {
    zelto::process::flood::Stream stream;
    bool failed = false;
    const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
    while (GetTickCount64() < end)
        if (!writeChecked(stream.next())) failed = true;
    if (!writeChecked(zelto::process::flood::trailer(stream.records()))) failed = true;
    ExitProcess(failed ? 3 : 0);
}

}  // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        const std::wstring command = argv[i];
        const auto operand = [&]() -> const wchar_t* {
            if (i + 1 >= argc) {
                writeAll(STD_ERROR_HANDLE, "missing operand for " + utf8(command.c_str()) + "\n");
                ExitProcess(2);
            }
            return argv[++i];
        };
        if (command == L"argv") {
            std::vector<std::string> items;
            for (int j = 0; j < argc; ++j) items.push_back(utf8(argv[j]));
            report(items);
            break;
        } else if (command == L"env") {
            std::vector<std::string> items;
            wchar_t* block = GetEnvironmentStringsW();
            for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
                items.push_back(utf8(entry));
            FreeEnvironmentStringsW(block);
            report(items);
        } else if (command == L"getenv") {
            const wchar_t* name = operand();
            wchar_t value[1024];
            const DWORD units = GetEnvironmentVariableW(name, value, 1024);
            const bool unset = units == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
            report({unset ? "<unset>" : utf8(value, static_cast<int>(units))});
        } else if (command == L"cwd") {
            wchar_t directory[MAX_PATH * 4];
            GetCurrentDirectoryW(MAX_PATH * 4, directory);
            report({utf8(directory)});
        } else if (command == L"stdin") {
            char byte = 0;
            DWORD count = 0;
            if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr))
                report({GetLastError() == ERROR_BROKEN_PIPE ? "eof" : "error " + std::to_string(GetLastError())});
            else
                report({count == 0 ? "eof" : "data"});
        } else if (command == L"pid") {
            report({std::to_string(GetCurrentProcessId())});
        } else if (command == L"out" || command == L"err") {
            const wchar_t* text = operand();
            writeAll(command == L"out" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, utf8(text) + "\n");
        } else if (command == L"burst") {
            const DWORD stream = streamOf(operand());
            const unsigned long size = number(operand());
            std::string bytes;
            for (unsigned long k = 0; k < size; ++k) bytes += static_cast<char>('0' + k % 10);
            writeAll(stream, bytes);
        } else if (command == L"pieces") {
            const std::string text = utf8(operand()) + "\n";
            const unsigned long count = number(operand());
            const unsigned long pause = number(operand());
            for (unsigned long k = 0; k < count; ++k) {
                if (k > 0) Sleep(static_cast<DWORD>(pause));
                const std::size_t from = text.size() * k / count;
                writeAll(STD_OUTPUT_HANDLE, text.substr(from, text.size() * (k + 1) / count - from));
            }
        } else if (command == L"marked-line") {
            const unsigned long size = number(operand());
            const unsigned long piece = std::max(number(operand()), 1ul);
            std::string line;
            while (line.size() < size) line += "text ";
            line.resize(size);
            for (const wchar_t* at = operand(); *at != L'\0';) {
                wchar_t* end = nullptr;
                const unsigned long offset = std::wcstoul(at, &end, 10);
                if (end == at) break;
                if (offset + 5 <= line.size()) line.replace(offset, 5, "error");
                at = *end == L',' ? end + 1 : end;
            }
            line += '\n';
            for (std::size_t from = 0; from < line.size(); from += piece)
                writeAll(STD_OUTPUT_HANDLE, line.substr(from, piece));
        } else if (command == L"repeat") {
            const std::string text = utf8(operand());
            const unsigned long size = number(operand());
            std::string bytes;
            while (!text.empty() && bytes.size() < size) bytes += text;
            bytes.resize(size);
            writeAll(STD_OUTPUT_HANDLE, bytes);
        } else if (command == L"bytes") {
            const std::wstring hex = operand();
            std::string bytes;
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes += static_cast<char>(std::wcstoul(hex.substr(k, 2).c_str(), nullptr, 16));
            writeAll(STD_OUTPUT_HANDLE, bytes);
        } else if (command == L"lines") {
            const wchar_t* name = operand();
            const unsigned long count = number(operand());
            for (unsigned long k = 1; k <= count; ++k)
                writeAll(streamOf(name), utf8(name) + " line " + std::to_string(k) + "\n");
        } else if (command == L"grandchild") {
            startGrandchild(operand());
        } else if (command == L"grandchild-sleep") {
            startCopy(std::wstring(L"sleep ") + operand(), "grandchild-sleep");
        } else if (command == L"sleep") {
            Sleep(static_cast<DWORD>(number(operand()) * 1000));
        } else if (command == L"wait-file") {
            const wchar_t* path = operand();
            while (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) Sleep(10);
        } else if (command == L"idle") {
            Sleep(INFINITE);
        } else if (command == L"exit-watch") {
            startExitWatch(operand());
        } else if (command == L"console") {
            reportConsole();
        } else if (command == L"exit") {
            ExitProcess(static_cast<UINT>(number(operand())));
        } else if (command == L"flood") {
            flood(number(operand()));
        } else if (command == L"await-parent") {
            const zelto::tools::UniqueKernelHandle parent(
                OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(number(operand()))));
            if (parent) WaitForSingleObject(parent.get(), INFINITE);
        } else {
            writeAll(STD_ERROR_HANDLE, "unknown command " + utf8(command.c_str()) + "\n");
            ExitProcess(2);
        }
    }
    LocalFree(argv);
    return 0;
}
