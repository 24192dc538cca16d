// Process and pipe wrappers: CreatePipe, DuplicateHandle, CreateFileW on NUL,
// CreateProcessW with a handle list, WaitForSingleObject, GetExitCodeProcess,
// ReadFile, CloseHandle.
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

Error notYet() { return systemError(ERROR_CALL_NOT_IMPLEMENTED); }

class Process final : public ProcessApi {
public:
    Result<Pipe> createPipe() override { return Failure{notYet()}; }
    Result<UniqueHandle> duplicateInheritable(Handle) override { return Failure{notYet()}; }
    Result<UniqueHandle> openNullDevice(bool) override { return Failure{notYet()}; }
    Result<Created> createProcess(const Creation&) override { return Failure{notYet()}; }
    Result<std::uint32_t> waitForSingleObject(Handle, std::uint32_t) override { return Failure{notYet()}; }
    Result<std::uint32_t> getExitCodeProcess(Handle) override { return Failure{notYet()}; }
    Result<std::size_t> readFile(Handle, std::span<std::byte>) override { return Failure{notYet()}; }
    std::uint32_t closeHandle(Handle handle) override {
        return CloseHandle(native(handle)) ? ERROR_SUCCESS : GetLastError();
    }
};

}  // namespace

ProcessApi& process() {
    static Process instance;
    return instance;
}

}  // namespace zelto::win::real
