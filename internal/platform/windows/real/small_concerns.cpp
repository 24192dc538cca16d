// Wrappers of the small concerns: FormatMessageW, the environment,
// GetTimeZoneInformation, file lookups, the console and its code pages, and
// ExitProcess.
#include <climits>
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// Puts Win32 calls behind the boundary's interfaces, with UTF-16 strings passed across as wchar_t
// pointers. Methods that return a Result or a Status pass a failed call's code through
// systemError; GetLastError has to be read before another call can replace it. Strings of unknown
// length are fetched by growing a buffer until the answer fits, or by asking for the size first.
// The accessors at the end hand out one shared object per class, made on first use.
Error lastError() { return systemError(GetLastError()); }

class Messages final : public MessageApi {
public:
    // Returns the number of units written, without the terminator, or 0 on failure. No insert
    // arguments are passed, so the flags must tell Windows to ignore inserts.
    std::uint32_t formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                std::span<char16_t> buffer) override {
        return FormatMessageW(flags, nullptr, messageId, languageId, reinterpret_cast<wchar_t*>(buffer.data()),
                              static_cast<DWORD>(buffer.size()), nullptr);
    }
};

class Environment final : public EnvironmentApi {
public:
    std::optional<std::u16string> getEnvironmentVariable(const std::u16string& name) override {
        std::u16string value(64, u'\0');
        // A result below the buffer size is the length without the terminator; a larger one is the
        // size needed with it. A 100-unit value returns 101, then 100 on the second pass. Looping
        // covers a value that grows between calls.
        for (;;) {
            // A variable set to nothing also returns 0, so an old ERROR_ENVVAR_NOT_FOUND left in
            // place would make it look missing.
            SetLastError(ERROR_SUCCESS);
            const DWORD units = GetEnvironmentVariableW(wide(name), wide(value), static_cast<DWORD>(value.size()));
            if (units == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::u16string();
            }
            if (units < value.size()) {
                value.resize(units);
                return value;
            }
            value.resize(units);
        }
    }

    std::u16string getCommandLine() override { return reinterpret_cast<const char16_t*>(GetCommandLineW()); }

    Result<std::vector<std::u16string>> getEnvironmentStrings() override {
        wchar_t* block = GetEnvironmentStringsW();
        if (block == nullptr) return Failure{lastError()};
        std::vector<std::u16string> entries;
        for (const wchar_t* entry = block; *entry != L'\0';) {
            std::u16string text(reinterpret_cast<const char16_t*>(entry));
            // The block is a run of NUL-terminated strings closed by an empty one. Step past the
            // text and its NUL before the move below, which may leave text empty.
            entry += text.size() + 1;
            entries.push_back(std::move(text));
        }
        FreeEnvironmentStringsW(block);
        return entries;
    }
};

// The fields are filled by position, and SYSTEMTIME puts the day of the week before the day of the
// month.
TimeZoneApi::SystemTime fromNative(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

class TimeZone final : public TimeZoneApi {
public:
    Result<Information> getTimeZoneInformation() override {
        TIME_ZONE_INFORMATION tz{};
        // TIME_ZONE_ID_UNKNOWN is a success too: it means that the zone has no daylight time.
        if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return Failure{lastError()};
        return Information{tz.Bias, fromNative(tz.StandardDate), tz.StandardBias, fromNative(tz.DaylightDate),
                           tz.DaylightBias};
    }
};

class Files final : public FileApi {
public:
    Result<Information> fileInformation(const std::u16string& path) override {
        // No access rights are needed to read a file's identity; backup
        // semantics lets the same call open a directory.
        const HANDLE file = CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Failure{lastError()};
        // Takes ownership once the handle is known to be valid. On the failure path below, the
        // error is read before this owner is destroyed.
        const UniqueHandle owner(file);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) return Failure{lastError()};
        // The high half is widened before the shift, as shifting 32 bits by 32 is undefined. High
        // 1 and low 2 give 0x100000002.
        return Information{info.dwFileAttributes, info.dwVolumeSerialNumber,
                           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }

    Result<std::u16string> getCurrentDirectory() override {
        std::u16string directory(MAX_PATH, u'\0');
        for (;;) {
            const DWORD units = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), wide(directory));
            if (units == 0) return Failure{lastError()};
            if (units < directory.size()) {
                directory.resize(units);
                return directory;
            }
            directory.resize(units);
        }
    }
};

class Console final : public ConsoleApi {
public:
    Status allocConsole() override {
        if (!AllocConsole()) return Failure{lastError()};
        return {};
    }
    Status generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) override {
        if (!GenerateConsoleCtrlEvent(ctrlEvent, processGroupId)) return Failure{lastError()};
        return {};
    }
    std::uint32_t getConsoleOutputCP() override { return GetConsoleOutputCP(); }
    bool isValidCodePage(std::uint32_t codePage) override { return IsValidCodePage(codePage) != FALSE; }
    Result<std::u16string> multiByteToWideChar(std::uint32_t codePage, std::string_view bytes) override {
        // Windows refuses a length of 0 as an invalid parameter.
        if (bytes.empty()) return std::u16string();
        // The Win32 length is an int, so a larger size would not survive the cast below.
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Failure{systemError(ERROR_INVALID_PARAMETER)};
        const int length = static_cast<int>(bytes.size());
        // The first call only counts units. With an explicit length no terminator is counted and
        // embedded NULs are kept; the flag turns malformed bytes into an error instead of
        // replacement characters.
        const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
        if (units == 0) return Failure{lastError()};
        std::u16string text(static_cast<std::size_t>(units), u'\0');
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide(text), units) == 0)
            return Failure{lastError()};
        return text;
    }
    bool isDBCSLeadByteEx(std::uint32_t codePage, unsigned char byte) override {
        return IsDBCSLeadByteEx(codePage, byte) != FALSE;
    }
};

class Exit final : public ExitApi {
public:
    void exitProcess(std::uint32_t code) override { ExitProcess(code); }
};

}  // namespace

// The object is deliberately not destroyed, so the reference stays valid even while other statics
// are torn down at exit.
MessageApi& messages() {
    static Messages& instance = *new Messages;
    return instance;
}
EnvironmentApi& environment() {
    static Environment& instance = *new Environment;
    return instance;
}
TimeZoneApi& timeZone() {
    static TimeZone& instance = *new TimeZone;
    return instance;
}
FileApi& files() {
    static Files& instance = *new Files;
    return instance;
}
ConsoleApi& console() {
    static Console& instance = *new Console;
    return instance;
}
ExitApi& exit() {
    static Exit& instance = *new Exit;
    return instance;
}

}  // namespace zelto::win::real
