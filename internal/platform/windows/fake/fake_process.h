// Fake processes and pipes. Scripted children and pipes whose stream ends
// only when every write end is closed are grown here by the launcher's work.
#pragma once

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeProcesses final : public ProcessApi {
public:
    explicit FakeProcesses(FakeCore& core) : core_(core) {}
    Result<Pipe> createPipe() override;
    Result<UniqueHandle> duplicateInheritable(Handle source) override;
    Result<UniqueHandle> openNullDevice(bool forWriting) override;
    Result<Created> createProcess(const Creation& creation) override;
    Result<std::uint32_t> waitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    Result<std::uint32_t> getExitCodeProcess(Handle process) override;
    Result<std::size_t> readFile(Handle file, std::span<std::byte> buffer) override;
    std::uint32_t closeHandle(Handle handle) override;

private:
    FakeCore& core_;
};

}  // namespace zelto::win::fake
