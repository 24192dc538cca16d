// The fake console: AllocConsole and the Ctrl events sent. Test-only code.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeConsole final : public ConsoleApi {
public:
    explicit FakeConsole(FakeCore& core) : core_(core) {}
    struct CtrlEvent {
        std::uint32_t ctrlEvent;
        std::uint32_t processGroupId;
    };
    std::vector<CtrlEvent> ctrlEvents() const;
    // Where a Ctrl event that was sent successfully goes: the fake processes,
    // so a scripted child can end on Ctrl-Break.
    void onCtrlEvent(std::function<void(std::uint32_t ctrlEvent, std::uint32_t processGroupId)> deliver);
    int allocations() const;
    Status allocConsole() override;
    Status generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::vector<CtrlEvent> events_;
    int allocations_ = 0;
    std::function<void(std::uint32_t, std::uint32_t)> deliver_;
};

}  // namespace zelto::win::fake
