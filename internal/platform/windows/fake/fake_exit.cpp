// The fake ExitProcess.
#include "internal/platform/windows/fake/fake_exit.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

// Parks the calling thread until release, since the real call never returns, and lets waitForExit
// and the parked threads share one condition variable.
void FakeExit::exitProcess(std::uint32_t code) {
    core_.record("ExitProcess " + std::to_string(code));
    std::unique_lock lock(mutex_);
    // The first code wins: after exitProcess(3), another thread's exitProcess(5) leaves 3 for
    // waitForExit and exitCode.
    if (!code_) code_ = code;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
}

std::uint32_t FakeExit::waitForExit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return code_.has_value(); });
    return *code_;
}

std::optional<std::uint32_t> FakeExit::exitCode() const {
    std::lock_guard lock(mutex_);
    return code_;
}

void FakeExit::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

}  // namespace zelto::win::fake
