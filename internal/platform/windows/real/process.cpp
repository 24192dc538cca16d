// Process and pipe wrappers: CreatePipe, DuplicateHandle, CreateFileW on NUL,
// CreateProcessW with a handle list, WaitForSingleObject, GetExitCodeProcess,
// ReadFile, CloseHandle, ResumeThread, TerminateProcess. Forwarding only: what to create and when is decided
// above the boundary.
#include <memory>
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// The record CreateProcessW reads with EXTENDED_STARTUPINFO_PRESENT; a layout
// of another size would be read as garbage.
static_assert(sizeof(STARTUPINFOEXW) == 112);

// Must be called right after the failing call, since a later Win32 call may replace the thread's
// error code. In a return statement it runs before the destructors of the locals, so their cleanup
// cannot change the reported code.
Error lastError() { return systemError(GetLastError()); }

// Owns an initialised attribute list: DeleteProcThreadAttributeList must run
// once the list was initialised, on every path.
class AttributeList {
public:
    AttributeList() = default;
    // A copy would share no storage but repeat the cleanup duty, so each list stays with the one
    // object that initialised it.
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    // The body runs before storage_ is freed, so the list is still in memory when it is deleted. A
    // list that was never initialised is left alone.
    ~AttributeList() {
        if (initialised_) DeleteProcThreadAttributeList(get());
    }

    // Room for `count` attributes.
    Status initialise(DWORD count) {
        // Windows decides how large the list is, so it is asked twice: once with no buffer to
        // learn the size in bytes, then with storage of that size.
        SIZE_T size = 0;
        // The sizing call fails by design with ERROR_INSUFFICIENT_BUFFER.
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        // The sizing call's return value says nothing, as it fails even when it works; a size
        // still at 0 is the sign of a real failure.
        if (size == 0) return Failure{lastError()};
        // Storage has to be in place before the second call, because get() returns its address.
        storage_ = std::make_unique<std::byte[]>(size);
        if (!InitializeProcThreadAttributeList(get(), count, 0, &size)) return Failure{lastError()};
        // Set only after the second call succeeds, so that the destructor never deletes a list
        // whose initialisation failed.
        initialised_ = true;
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

private:
    std::unique_ptr<std::byte[]> storage_;
    bool initialised_ = false;
};

// The calls that start a child and follow it to its end. Handles created here come back in a
// UniqueHandle; handles passed in are borrowed and stay open, except by closeHandle.
class Process final : public ProcessApi {
public:
    Result<Pipe> createPipe() override {
        // TRUE makes both ends inheritable. Which of them a child really receives is narrowed by
        // the handle list in createProcess.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &inheritable, 0)) return Failure{lastError()};
        Pipe pipe;
        pipe.read = UniqueHandle(read);
        pipe.write = UniqueHandle(write);
        return pipe;
    }

    // The copy refers to the same object with the same access, but a child can inherit it. The
    // source stays open and still belongs to the caller.
    Result<UniqueHandle> duplicateInheritable(Handle source) override {
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), native(source), GetCurrentProcess(), &duplicate, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return Failure{lastError()};
        return UniqueHandle(duplicate);
    }

    // No security attributes are given, so this handle is not inheritable; a child needs a copy
    // such as duplicateInheritable makes.
    Result<UniqueHandle> openNullDevice(bool forWriting) override {
        const HANDLE nul = CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null check would
        // miss it.
        if (nul == INVALID_HANDLE_VALUE) return Failure{lastError()};
        return UniqueHandle(nul);
    }

    // Starts a child that inherits only the listed handles. The creation flags are passed on
    // unchanged, so the caller must include EXTENDED_STARTUPINFO_PRESENT for the list to be read
    // and CREATE_UNICODE_ENVIRONMENT for the UTF-16 environment block. The three standard handles
    // must be inheritable and in the list to be usable in the child.
    Result<Created> createProcess(const Creation& creation) override {
        // Two attributes of room, as the launcher's record asks; one is used.
        AttributeList attributes;
        if (auto initialised = attributes.initialise(2); !initialised) return Failure{initialised.error()};
        // The attribute list keeps a pointer to this array and does not copy it, so the vector
        // must not change or go away before CreateProcessW has read it.
        std::vector<HANDLE> inherited;
        for (Handle handle : creation.inheritedHandles) inherited.push_back(native(handle));
        if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size() * sizeof(HANDLE), nullptr, nullptr))
            return Failure{lastError()};

        STARTUPINFOEXW startup{};
        // The size of the extended structure, not of the STARTUPINFOW inside it, tells Windows
        // that an attribute list follows.
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = native(creation.stdInput);
        startup.StartupInfo.hStdOutput = native(creation.stdOutput);
        startup.StartupInfo.hStdError = native(creation.stdError);
        startup.lpAttributeList = attributes.get();

        // CreateProcessW may write into the command line, so it gets a copy.
        std::u16string commandLine = creation.commandLine;
        // The environment parameter is a non-const pointer, so it too gets a private, writable
        // copy.
        std::u16string environment = creation.environmentBlock;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(wide(creation.applicationName), wide(commandLine), nullptr, nullptr, TRUE,
                            creation.creationFlags, environment.data(),
                            creation.currentDirectory ? wide(*creation.currentDirectory) : nullptr,
                            &startup.StartupInfo, &info))
            return Failure{lastError()};
        // Owned at once, so the thread handle is closed on return unless it is moved out below.
        UniqueHandle thread(info.hThread);
        Created created;
        created.process = UniqueHandle(info.hProcess);
        // The caller gets the thread only for a suspended child, which it must wake with
        // resumeThread. Otherwise created.thread stays empty and the handle is closed here; the
        // running thread is not affected.
        if ((creation.creationFlags & CREATE_SUSPENDED) != 0) created.thread = std::move(thread);
        created.processId = info.dwProcessId;
        return created;
    }

    // A timeout is a result, not a Failure: 0 (WAIT_OBJECT_0) means the object was signalled and
    // 258 (WAIT_TIMEOUT) that the time ran out.
    Result<std::uint32_t> waitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        const DWORD result = WaitForSingleObject(native(handle), milliseconds);
        if (result == WAIT_FAILED) return Failure{lastError()};
        return std::uint32_t{result};
    }

    // A process that is still running also succeeds here, with 259 (STILL_ACTIVE), so wait for its
    // end before trusting the code.
    Result<std::uint32_t> getExitCodeProcess(Handle process) override {
        DWORD code = 0;
        if (!GetExitCodeProcess(native(process), &code)) return Failure{lastError()};
        return std::uint32_t{code};
    }

    // May return fewer bytes than the buffer holds. On a pipe whose write ends are all closed, the
    // end of the data arrives as a Failure with ERROR_BROKEN_PIPE.
    Result<std::size_t> readFile(Handle file, std::span<std::byte> buffer) override {
        DWORD count = 0;
        if (!ReadFile(native(file), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
            return Failure{lastError()};
        return std::size_t{count};
    }

    std::uint32_t closeHandle(Handle handle) override {
        return CloseHandle(native(handle)) ? ERROR_SUCCESS : GetLastError();
    }

    Status resumeThread(Handle thread) override {
        // Success returns the previous suspend count, which is 1 for a child created suspended, so
        // only -1 means failure.
        if (ResumeThread(native(thread)) == static_cast<DWORD>(-1)) return Failure{lastError()};
        return {};
    }

    // Returns once the end has been requested; wait on the process handle to know that it is gone.
    Status terminateProcess(Handle process, std::uint32_t exitCode) override {
        if (!TerminateProcess(native(process), exitCode)) return Failure{lastError()};
        return {};
    }
};

}  // namespace

ProcessApi& process() {
    static Process& instance = *new Process;
    return instance;
}

}  // namespace zelto::win::real
