// Fake processes and pipes.
#include "internal/platform/windows/fake/fake_process.h"

#include "internal/platform/windows/system_error.h"

namespace zelto::win::fake {
namespace {
constexpr std::uint32_t kCallNotImplemented = 120;
}

Result<ProcessApi::Pipe> FakeProcesses::createPipe() {
    return Failure{systemError(kCallNotImplemented)};
}
Result<UniqueHandle> FakeProcesses::duplicateInheritable(Handle) {
    return Failure{systemError(kCallNotImplemented)};
}
Result<UniqueHandle> FakeProcesses::openNullDevice(bool) {
    return Failure{systemError(kCallNotImplemented)};
}
Result<ProcessApi::Created> FakeProcesses::createProcess(const Creation&) {
    return Failure{systemError(kCallNotImplemented)};
}
Result<std::uint32_t> FakeProcesses::waitForSingleObject(Handle, std::uint32_t) {
    return Failure{systemError(kCallNotImplemented)};
}
Result<std::uint32_t> FakeProcesses::getExitCodeProcess(Handle) {
    return Failure{systemError(kCallNotImplemented)};
}
Result<std::size_t> FakeProcesses::readFile(Handle, std::span<std::byte>) {
    return Failure{systemError(kCallNotImplemented)};
}
std::uint32_t FakeProcesses::closeHandle(Handle handle) {
    return core_.closeHandle(handle) ? code::success : code::invalidHandle;
}

}  // namespace zelto::win::fake
