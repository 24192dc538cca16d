// Event log wrappers: RegisterEventSourceW, ReportEventW, DeregisterEventSource.
#include <vector>

#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// Passes event log calls to Win32 and turns a failed one into a Failure built from GetLastError. A
// source is registered first, used for any number of reports and then deregistered; it travels as
// a plain Handle with no owner type, so the caller must hand it back to deregisterEventSource.
class EventLog final : public EventLogApi {
public:
    Result<Handle> registerEventSource(const std::u16string& source) override {
        const HANDLE handle = RegisterEventSourceW(nullptr, wide(source));
        if (handle == nullptr) return Failure{systemError(GetLastError())};
        return static_cast<Handle>(handle);
    }

    Status reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                       std::span<const std::u16string> strings) override {
        // ReportEventW takes an array of pointers, not the texts themselves, so the caller's
        // strings must stay unchanged until the call returns.
        std::vector<const wchar_t*> pointers;
        pointers.reserve(strings.size());
        for (const auto& s : strings) pointers.push_back(wide(s));
        if (!ReportEventW(native(source), type, category, eventId, nullptr, static_cast<WORD>(pointers.size()), 0,
                          pointers.data(), nullptr))
            return Failure{systemError(GetLastError())};
        return {};
    }

    Status deregisterEventSource(Handle source) override {
        if (!DeregisterEventSource(native(source))) return Failure{systemError(GetLastError())};
        return {};
    }
};

}  // namespace

// The static is a reference, so no destructor is registered to run at exit.
EventLogApi& eventLog() {
    static EventLog& instance = *new EventLog;
    return instance;
}

}  // namespace zelto::win::real
