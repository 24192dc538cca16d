// The fake event log: sources, events and the service's refusals.
#include "internal/platform/windows/fake/fake_eventlog.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

// Keeps source names and accepted events in two vectors under one mutex, and hands out copies so a
// test can look at them while other threads report. The API calls go into the core's journal
// first, then ask the core for an injected fault, so a refused call is journaled but stores
// nothing. Handles come from the core, which decides whether one is open.
std::vector<FakeEventLog::Event> FakeEventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::u16string> FakeEventLog::registeredSources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

Result<Handle> FakeEventLog::registerEventSource(const std::u16string& source) {
    core_.record("RegisterEventSourceW " + fromUtf16(source));
    if (auto code = core_.fault("RegisterEventSourceW")) return Failure{systemError(*code)};
    {
        std::lock_guard lock(mutex_);
        sources_.push_back(source);
    }
    return core_.openHandle("event source " + fromUtf16(source));
}

Status FakeEventLog::reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                                 std::span<const std::u16string> strings) {
    char call[96];
    std::snprintf(call, sizeof call, "ReportEventW type=%u category=%u id=%u strings=%zu", type, category, eventId,
                  strings.size());
    core_.record(call);
    if (auto code = core_.fault("ReportEventW")) return Failure{systemError(*code)};
    if (!core_.isOpen(source)) return Failure{systemError(code::invalidHandle)};
    // One string over the limit refuses the whole event: 31700 units pass, 31701 do not. This runs
    // before the push, so no partial event is kept.
    for (const auto& s : strings)
        if (s.size() > kMaxStringUnits) return Failure{systemError(kTooLongCode)};
    std::lock_guard lock(mutex_);
    events_.push_back(Event{source, type, category, eventId, {strings.begin(), strings.end()}});
    return {};
}

Status FakeEventLog::deregisterEventSource(Handle source) {
    core_.record("DeregisterEventSource");
    if (auto code = core_.fault("DeregisterEventSource")) return Failure{systemError(*code)};
    // Closing leaves the name in sources_, so registeredSources also lists sources deregistered
    // since.
    if (!core_.closeHandle(source)) return Failure{systemError(code::invalidHandle)};
    return {};
}

}  // namespace zelto::win::fake
