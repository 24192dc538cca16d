// The fake console: AllocConsole and the Ctrl events sent.
#include "internal/platform/windows/fake/fake_console.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

std::vector<FakeConsole::CtrlEvent> FakeConsole::ctrlEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeConsole::onCtrlEvent(std::function<void(std::uint32_t, std::uint32_t)> deliver) {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
}

int FakeConsole::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

Status FakeConsole::allocConsole() {
    core_.record("AllocConsole");
    if (auto code = core_.fault("AllocConsole")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    ++allocations_;
    return {};
}

Status FakeConsole::generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    core_.record("GenerateConsoleCtrlEvent " + std::to_string(ctrlEvent) + " " + std::to_string(processGroupId));
    std::function<void(std::uint32_t, std::uint32_t)> deliver;
    {
        std::lock_guard lock(mutex_);
        events_.push_back({ctrlEvent, processGroupId});
        deliver = deliver_;
    }
    if (auto code = core_.fault("GenerateConsoleCtrlEvent")) return Failure{systemError(*code)};
    if (deliver) deliver(ctrlEvent, processGroupId);
    return {};
}

}  // namespace zelto::win::fake
