// The event log sink: the EventLog interface, its one implementation over an
// event source (realEventLog) and the opener that registers the source under
// the Application log when it is missing. Windows is reached only through the
// boundary; this header never includes <windows.h> and holds no writer logic.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/result.h"

namespace zelto::eventlog {

// Event types of ReportEventW.
inline constexpr std::uint16_t kErrorType = 1;        // EVENTLOG_ERROR_TYPE
inline constexpr std::uint16_t kWarningType = 2;      // EVENTLOG_WARNING_TYPE
inline constexpr std::uint16_t kInformationType = 4;  // EVENTLOG_INFORMATION_TYPE

// Where event sources of the Application log are registered, below HKLM.
inline constexpr std::u16string_view kApplicationKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Each operation writes one event whose only insertion string is the message,
// whole and unchanged. Error, Info and Warning may run on several threads at
// once; Close is the last operation and must not overlap any other.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual zelto::Status Close() = 0;
    virtual zelto::Status Error(std::uint32_t eventId, std::string_view message) const = 0;
    virtual zelto::Status Info(std::uint32_t eventId, std::string_view message) const = 0;
    virtual zelto::Status Warning(std::uint32_t eventId, std::string_view message) const = 0;
};

// DeregisterEventSource as the close rule of an owner. The owner's reset has
// nobody to report a failure to; Close() reports it.
struct EventSourceTraits {
    static void close(win::Handle source);
};
using UniqueEventSource = win::UniqueResource<EventSourceTraits>;

class realEventLog final : public EventLog {
public:
    // A sink without a source: Windows refuses its reports (no handle) and
    // Close does nothing.
    realEventLog() = default;
    // Takes ownership of the registered source.
    explicit realEventLog(UniqueEventSource source) : el(std::move(source)) {}

    zelto::Status Close() override;
    zelto::Status Error(std::uint32_t eventId, std::string_view message) const override;
    zelto::Status Info(std::uint32_t eventId, std::string_view message) const override;
    zelto::Status Warning(std::uint32_t eventId, std::string_view message) const override;

private:
    zelto::Status report(std::uint16_t type, std::uint32_t eventId, std::string_view message) const;

    // Set at construction and only released by Close, so concurrent reports
    // share it without a lock.
    UniqueEventSource el;
};

// True when the source's key below the Application key opens for
// KEY_QUERY_VALUE. Nothing is read: a key that exists is a registration.
bool isEventSourceRegistered(std::string_view source);

// Registers the source when it is missing and the account may create keys,
// then opens it. On failure no sink is returned and nothing is left open;
// a partly written registration stays as written.
zelto::Result<std::unique_ptr<EventLog>> openEventLogWindows(std::string_view source);

}  // namespace zelto::eventlog
