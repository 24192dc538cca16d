// The fake event log: every source and accepted event in memory, every call
// in the core's journal. Refuses what Windows refuses (an unknown handle, an
// insertion string over the service's limit) and injected faults. Test-only.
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
    // The longest insertion string the event log service takes, rounded down
    // from what Windows 10 and 11 accepted (31,701 and 31,718 units).
    static constexpr std::size_t kMaxStringUnits = 31700;
    // What Windows answers for a longer string: RPC_X_BAD_STUB_DATA.
    static constexpr std::uint32_t kTooLongCode = 1734;
    struct Event {
        Handle source;
        std::uint16_t type;
        std::uint16_t category;
        std::uint32_t eventId;
        std::vector<std::u16string> strings;
    };
    explicit FakeEventLog(FakeCore& core) : core_(core) {}
    // Accepted events, in the order they were reported.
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
