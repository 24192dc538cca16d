// The boundary: every Windows function the host uses, grouped by concern, in
// the host's own terms (UTF-16 strings, opaque handles, Result values). The
// real half (real/) forwards each call to Win32; the fake half (fake/) is an
// in-memory Windows for tests. Decisions above the boundary reach it only
// through api() and never know which half they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/handles.h"
#include "internal/platform/windows/result.h"

namespace zelto::win {

// Windows values the decisions above the boundary need by name.
namespace code {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t fileNotFound = 2;
inline constexpr std::uint32_t accessDenied = 5;
inline constexpr std::uint32_t invalidHandle = 6;
inline constexpr std::uint32_t brokenPipe = 109;
inline constexpr std::uint32_t moreData = 234;
inline constexpr std::uint32_t noUnicodeTranslation = 1113;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t invalidParameter = 87;
inline constexpr std::uint32_t serviceAlreadyRunning = 1056;
inline constexpr std::uint32_t failedServiceControllerConnect = 1063;
inline constexpr std::uint32_t serviceSpecificError = 1066;
}  // namespace code

// advapi32: RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW,
// RegQueryInfoKeyW, RegDeleteTreeW, RegDeleteKeyExW, RegCopyTreeW, RegCloseKey,
// RegGetKeySecurity, RegSetKeySecurity. Registry
// functions report failure as their result code.
class RegistryApi {
public:
    struct CreatedKey {
        UniqueKey key;
        std::uint32_t disposition;  // REG_CREATED_NEW_KEY 1, REG_OPENED_EXISTING_KEY 2
    };
    // RegQueryValueExW's own outcome: status 0 or a system error code (234
    // ERROR_MORE_DATA with the needed size), the value's type and data size.
    // An empty span without data (`{}`) asks for the type and size only.
    struct ValueQuery {
        std::uint32_t status;
        std::uint32_t type;
        std::uint32_t size;
    };
    // What RegQueryInfoKeyW counts in a key.
    struct KeyCounts {
        std::uint32_t subKeys;
        std::uint32_t values;
    };

    virtual ~RegistryApi() = default;
    virtual Result<UniqueKey> openKey(Handle root, const std::u16string& path, std::uint32_t options,
                                      std::uint32_t access) = 0;
    // No class, no security attributes.
    virtual Result<CreatedKey> createKey(Handle parent, const std::u16string& subKey, std::uint32_t options,
                                         std::uint32_t access) = 0;
    virtual ValueQuery queryValue(Handle key, const std::u16string& name, std::span<std::byte> buffer) = 0;
    virtual Status setValue(Handle key, const std::u16string& name, std::uint32_t type,
                            std::span<const std::byte> data) = 0;
    // No class, no class length, no largest sizes, no security descriptor or time.
    virtual Result<KeyCounts> queryInfoKey(Handle key) = 0;
    // The key and everything below it. RegDeleteTreeW takes no view: a 64-bit
    // process deletes in the 64-bit one.
    virtual Status deleteTree(Handle root, const std::u16string& subKey) = 0;
    // A key without subkeys, in the view `access` names (KEY_WOW64_64KEY ...).
    virtual Status deleteKey(Handle root, const std::u16string& subKey, std::uint32_t access) = 0;
    // Every value and subkey below source\subKey into destination, types and
    // data exactly; what destination holds already stays unless overwritten.
    virtual Status copyTree(Handle source, const std::u16string& subKey, Handle destination) = 0;
    virtual std::uint32_t closeKey(Handle key) = 0;
    // RegGetKeySecurity: the key's self-relative security descriptor with the
    // parts `information` names (DACL_SECURITY_INFORMATION 4 ...). Needs
    // READ_CONTROL, which KEY_READ and KEY_WRITE hold.
    virtual Result<std::vector<std::byte>> getKeySecurity(Handle key, std::uint32_t information) = 0;
    // RegSetKeySecurity. The DACL needs WRITE_DAC; the descriptor's control
    // (SE_DACL_PROTECTED) comes with it.
    virtual Status setKeySecurity(Handle key, std::uint32_t information, std::span<const std::byte> descriptor) = 0;
};

// advapi32: RegisterEventSourceW, ReportEventW, DeregisterEventSource.
class EventLogApi {
public:
    virtual ~EventLogApi() = default;
    // Local computer (no server name). The handle is the caller's to deregister.
    virtual Result<Handle> registerEventSource(const std::u16string& source) = 0;
    // No user SID and no raw data.
    virtual Status reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                               std::span<const std::u16string> strings) = 0;
    virtual Status deregisterEventSource(Handle source) = 0;
};

// advapi32: StartServiceCtrlDispatcherW, RegisterServiceCtrlHandlerExW,
// SetServiceStatus. Windows calls ServiceMain and HandlerEx back.
class ServiceApi {
public:
    using ServiceMainFunction = void (*)(std::uint32_t argc, char16_t** argv);
    using HandlerExFunction = std::uint32_t (*)(std::uint32_t control, std::uint32_t eventType, void* eventData,
                                                void* context);
    // SERVICE_STATUS, field for field.
    struct ServiceStatus {
        std::uint32_t serviceType;
        std::uint32_t currentState;
        std::uint32_t controlsAccepted;
        std::uint32_t win32ExitCode;
        std::uint32_t serviceSpecificExitCode;
        std::uint32_t checkPoint;
        std::uint32_t waitHint;
        bool operator==(const ServiceStatus&) const = default;
    };

    virtual ~ServiceApi() = default;
    // A table of one service plus the terminating entry. Blocks while the
    // service runs.
    virtual zelto::Status startServiceCtrlDispatcher(const std::u16string& serviceName,
                                                     ServiceMainFunction serviceMain) = 0;
    // The status handle is never closed: Windows owns it.
    virtual Result<Handle> registerServiceCtrlHandlerEx(const std::u16string& serviceName, HandlerExFunction handler,
                                                        void* context) = 0;
    virtual zelto::Status setServiceStatus(Handle statusHandle, const ServiceStatus& status) = 0;
};

// advapi32: OpenSCManagerW, OpenServiceW, StartServiceW, QueryServiceStatus,
// ChangeServiceConfigW, ChangeServiceConfig2W, CloseServiceHandle: the
// service control manager's
// client side, for the installer's tool.
class ServiceControlApi {
public:
    // SC_ACTION, field for field: SC_ACTION_NONE 0, SC_ACTION_RESTART 1,
    // SC_ACTION_REBOOT 2, SC_ACTION_RUN_COMMAND 3; the delay in milliseconds.
    struct ScAction {
        std::uint32_t Type;
        std::uint32_t Delay;
        bool operator==(const ScAction&) const = default;
    };
    // SERVICE_FAILURE_ACTIONSW, field for field, with Windows' own meaning of
    // a NULL pointer kept as an empty optional: NULL leaves that part of the
    // service's configuration as it is, an empty text deletes it, and an
    // empty action list (cActions 0 with a non-NULL array) deletes the actions
    // and the reset period. cActions is the list's size. The real half lays
    // it out for ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS).
    struct FailureActions {
        std::uint32_t dwResetPeriod;  // seconds without a failure before the count starts again
        std::optional<std::u16string> lpRebootMsg;
        std::optional<std::u16string> lpCommand;
        std::optional<std::vector<ScAction>> lpsaActions;
        bool operator==(const FailureActions&) const = default;
    };

    virtual ~ServiceControlApi() = default;
    // The local computer's active database.
    virtual Result<UniqueServiceHandle> openSCManager(std::uint32_t access) = 0;
    virtual Result<UniqueServiceHandle> openService(Handle manager, const std::u16string& serviceName,
                                                    std::uint32_t access) = 0;
    // No start parameters.
    virtual Status startService(Handle service) = 0;
    // SERVICE_STATUS's dwCurrentState (SERVICE_STOPPED 1 ... SERVICE_PAUSED 7).
    virtual Result<std::uint32_t> queryServiceState(Handle service) = 0;
    // ChangeServiceConfigW with SERVICE_NO_CHANGE for everything but the
    // binary path, which is taken as it stands.
    virtual Status changeServiceBinaryPath(Handle service, const std::u16string& binaryPath) = 0;
    // Needs SERVICE_CHANGE_CONFIG, and SERVICE_START when an action restarts.
    virtual Status changeServiceConfig2(Handle service, const FailureActions& actions) = 0;
    virtual std::uint32_t closeServiceHandle(Handle handle) = 0;
    // ChangeServiceConfigW with SERVICE_NO_CHANGE for everything but the
    // account the service runs as and its password; no password is NULL,
    // which virtual and managed service accounts require. Needs
    // SERVICE_CHANGE_CONFIG.
    virtual Status changeServiceAccount(Handle service, const std::u16string& account,
                                        const std::optional<std::u16string>& password) = 0;
    // ChangeServiceConfig2W(SERVICE_CONFIG_SERVICE_SID_INFO):
    // SERVICE_SID_TYPE_NONE 0, UNRESTRICTED 1, RESTRICTED 3.
    virtual Status changeServiceSidType(Handle service, std::uint32_t sidType) = 0;
};

// kernel32: AllocConsole, GenerateConsoleCtrlEvent, and the console's text:
// GetConsoleOutputCP, IsValidCodePage, MultiByteToWideChar, IsDBCSLeadByteEx.
class ConsoleApi {
public:
    virtual ~ConsoleApi() = default;
    virtual Status allocConsole() = 0;
    virtual Status generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) = 0;
    // The page console programs write in; 0 when it cannot be read (Wine 8
    // without a display), which MultiByteToWideChar reads as CP_ACP.
    virtual std::uint32_t getConsoleOutputCP() = 0;
    virtual bool isValidCodePage(std::uint32_t codePage) = 0;
    // With MB_ERR_INVALID_CHARS: bytes the page cannot decode fail the call
    // (ERROR_NO_UNICODE_TRANSLATION) instead of becoming a default character.
    // NUL bytes are decoded like any other; no bytes give no units.
    virtual Result<std::u16string> multiByteToWideChar(std::uint32_t codePage, std::string_view bytes) = 0;
    // True when `byte` begins a two-byte character in the page; false for
    // every byte of a single-byte page and of a page Windows does not know.
    virtual bool isDBCSLeadByteEx(std::uint32_t codePage, unsigned char byte) = 0;
};

// kernel32: CreatePipe, DuplicateHandle, CreateFileW on NUL, CreateProcessW,
// WaitForSingleObject, GetExitCodeProcess, ReadFile, CloseHandle,
// ResumeThread, TerminateProcess.
class ProcessApi {
public:
    struct Pipe {
        UniqueHandle read;
        UniqueHandle write;
    };
    // CreateProcessW with a STARTUPINFOEXW whose only flag is
    // STARTF_USESTDHANDLES and whose attribute list (room for two attributes)
    // holds PROC_THREAD_ATTRIBUTE_HANDLE_LIST = inheritedHandles.
    struct Creation {
        std::u16string applicationName;
        std::u16string commandLine;
        std::u16string environmentBlock;  // entries, each NUL-ended, then one more NUL
        std::optional<std::u16string> currentDirectory;
        std::uint32_t creationFlags = 0;
        Handle stdInput = nullptr;
        Handle stdOutput = nullptr;
        Handle stdError = nullptr;
        std::vector<Handle> inheritedHandles;
    };
    struct Created {
        UniqueHandle process;
        // The primary thread, kept only for a creation with CREATE_SUSPENDED
        // (0x4), which needs it to be resumed; otherwise closed at once.
        UniqueHandle thread;
        std::uint32_t processId;
    };

    virtual ~ProcessApi() = default;
    // Both ends inheritable, default buffer size.
    virtual Result<Pipe> createPipe() = 0;
    // An inheritable duplicate in this process, with DUPLICATE_SAME_ACCESS.
    virtual Result<UniqueHandle> duplicateInheritable(Handle source) = 0;
    // The null device "NUL", opened for reading or for writing.
    virtual Result<UniqueHandle> openNullDevice(bool forWriting) = 0;
    virtual Result<Created> createProcess(const Creation& creation) = 0;
    // The wait's result code (WAIT_OBJECT_0 0, WAIT_TIMEOUT 258, ...);
    // WAIT_FAILED is an error.
    virtual Result<std::uint32_t> waitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
    virtual Result<std::uint32_t> getExitCodeProcess(Handle process) = 0;
    // Bytes read; the end of a pipe is the error ERROR_BROKEN_PIPE.
    virtual Result<std::size_t> readFile(Handle file, std::span<std::byte> buffer) = 0;
    virtual std::uint32_t closeHandle(Handle handle) = 0;
    // The thread runs again once its suspend count is back to 0.
    virtual Status resumeThread(Handle thread) = 0;
    virtual Status terminateProcess(Handle process, std::uint32_t exitCode) = 0;
};

// kernel32: CreateJobObjectW, SetInformationJobObject,
// AssignProcessToJobObject, QueryInformationJobObject, TerminateJobObject.
class JobApi {
public:
    virtual ~JobApi() = default;
    // Unnamed and without security attributes, so its handle is never
    // inherited.
    virtual Result<UniqueHandle> createJobObject() = 0;
    // JobObjectExtendedLimitInformation with BasicLimitInformation.LimitFlags
    // set to `limitFlags` and every other limit zero.
    virtual Status setJobLimits(Handle job, std::uint32_t limitFlags) = 0;
    virtual Status assignProcessToJobObject(Handle job, Handle process) = 0;
    // JobObjectBasicAccountingInformation's ActiveProcesses: the processes in
    // the job that have not ended.
    virtual Result<std::uint32_t> activeProcesses(Handle job) = 0;
    // Ends every process in the job with `exitCode`.
    virtual Status terminateJobObject(Handle job, std::uint32_t exitCode) = 0;
};

// kernel32 file lookups for program resolution.
class FileApi {
public:
    // What GetFileInformationByHandle says of a path, links followed.
    struct Information {
        std::uint32_t attributes;
        std::uint32_t volumeSerialNumber;
        std::uint64_t fileIndex;
        bool isDirectory() const { return (attributes & 0x10) != 0; }
        bool sameFileAs(const Information& other) const {
            return volumeSerialNumber == other.volumeSerialNumber && fileIndex == other.fileIndex;
        }
    };
    virtual ~FileApi() = default;
    virtual Result<Information> fileInformation(const std::u16string& path) = 0;
    virtual Result<std::u16string> getCurrentDirectory() = 0;
};

// kernel32: FormatMessageW.
class MessageApi {
public:
    virtual ~MessageApi() = default;
    // No source, no arguments. Units written, 0 on failure.
    virtual std::uint32_t formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                        std::span<char16_t> buffer) = 0;
};

// kernel32: GetTimeZoneInformation.
class TimeZoneApi {
public:
    struct SystemTime {
        std::uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
    };
    // TIME_ZONE_INFORMATION without the names. Biases in minutes, UTC = local + bias.
    struct Information {
        std::int32_t bias;
        SystemTime standardDate;
        std::int32_t standardBias;
        SystemTime daylightDate;
        std::int32_t daylightBias;
    };
    virtual ~TimeZoneApi() = default;
    virtual Result<Information> getTimeZoneInformation() = 0;
};

// kernel32: GetEnvironmentVariableW, GetEnvironmentStringsW, GetCommandLineW.
class EnvironmentApi {
public:
    virtual ~EnvironmentApi() = default;
    // The process's whole command line, program name first, as Windows holds it.
    virtual std::u16string getCommandLine() = 0;
    // Nothing when the variable is unset; an empty text when it is set empty.
    virtual std::optional<std::u16string> getEnvironmentVariable(const std::u16string& name) = 0;
    // Every entry of the process environment, in the system's order.
    virtual Result<std::vector<std::u16string>> getEnvironmentStrings() = 0;
};

// kernel32: ExitProcess. The real one never returns; the fake parks the
// calling thread so a test can observe the code.
class ExitApi {
public:
    virtual ~ExitApi() = default;
    virtual void exitProcess(std::uint32_t code) = 0;
};

struct WindowsApi {
    RegistryApi* registry = nullptr;
    EventLogApi* eventLog = nullptr;
    ServiceApi* service = nullptr;
    ConsoleApi* console = nullptr;
    ProcessApi* process = nullptr;
    FileApi* files = nullptr;
    MessageApi* messages = nullptr;
    TimeZoneApi* timeZone = nullptr;
    EnvironmentApi* environment = nullptr;
    ExitApi* exit = nullptr;
    ServiceControlApi* serviceControl = nullptr;
    JobApi* jobs = nullptr;
};

// The installed implementation. Set once before any other thread exists:
// by main to the real half, by a test fixture to the fake.
const WindowsApi& api();
void install(const WindowsApi& implementation);

}  // namespace zelto::win
