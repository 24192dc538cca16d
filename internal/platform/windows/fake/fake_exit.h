// The fake ExitProcess. Test-only code.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeExit final : public ExitApi {
public:
    explicit FakeExit(FakeCore& core) : core_(core) {}
    void exitProcess(std::uint32_t code) override;
    // Waits until some thread has called exitProcess, and gives its code.
    std::uint32_t waitForExit();
    std::optional<std::uint32_t> exitCode() const;
    // Lets parked threads return from exitProcess (fixture teardown).
    void release();

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint32_t> code_;
    bool released_ = false;
};

}  // namespace zelto::win::fake
