// The fake event log. Test-only code.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeEventLog final : public EventLogApi {
public:
    static constexpr std::size_t kMaxStringUnits = 31700;
    struct Event {
        Handle source;
        std::uint16_t type;
        std::uint16_t category;
        std::uint32_t eventId;
        std::vector<std::u16string> strings;
    };
    explicit FakeEventLog(FakeCore& core) : core_(core) {}
    std::vector<Event> events() const;
    std::vector<std::u16string> registeredSources() const;
    Result<Handle> registerEventSource(const std::u16string& source) override;
    Status reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                       std::span<const std::u16string> strings) override;
    Status deregisterEventSource(Handle source) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::u16string> sources_;
};

}  // namespace zelto::win::fake
