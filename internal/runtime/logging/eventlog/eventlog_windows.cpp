// The event log sink's decisions: registration of a source, opening it and
// reporting events. Every Windows call goes through the boundary; no writer
// policy (routing, splitting) belongs here.
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::eventlog {
namespace {

constexpr std::uint32_t kKeyQueryValue = 0x1;
constexpr std::uint32_t kKeySetValue = 0x2;
constexpr std::uint32_t kKeyCreateSubKey = 0x4;
constexpr std::uint32_t kNonVolatile = 0;  // REG_OPTION_NON_VOLATILE
constexpr std::uint32_t kOpenedExistingKey = 2;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kAllTypes = kErrorType | kWarningType | kInformationType;
constexpr std::u16string_view kMessageFile = u"%SystemRoot%\\System32\\EventCreate.exe";

// The failure text of a concurrent or earlier registration; callers accept
// any registration failure that contains it.
constexpr std::string_view kAlreadyExists = "already exists";

std::array<std::byte, 4> dwordBytes(std::uint32_t value) {
    return {static_cast<std::byte>(value & 0xFF), static_cast<std::byte>((value >> 8) & 0xFF),
            static_cast<std::byte>((value >> 16) & 0xFF), static_cast<std::byte>((value >> 24) & 0xFF)};
}

// REG_EXPAND_SZ data: UTF-16LE units with the terminating NUL. The variable
// reference stays unexpanded; the event viewer expands it when it reads.
std::vector<std::byte> expandableStringBytes(std::u16string_view text) {
    std::vector<std::byte> data;
    data.reserve((text.size() + 1) * 2);
    for (char16_t unit : text) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    data.push_back(std::byte{0});
    data.push_back(std::byte{0});
    return data;
}

std::u16string sourceKeyPath(std::u16string_view source) {
    std::u16string path(kApplicationKey);
    path += u'\\';
    path += source;
    return path;
}

zelto::Status registerSource(std::string_view source) {
    auto name = win::toWindowsText(source);
    if (!name) return name.error();
    win::RegistryApi& registry = *win::api().registry;

    auto application = registry.openKey(win::localMachineKey(), std::u16string(kApplicationKey), 0, kKeyCreateSubKey);
    if (!application) return application.error();
    // Owners close the source key before the Application key on every path.
    auto created = registry.createKey(application->get(), *name, kNonVolatile, kKeySetValue);
    if (!created) return created.error();
    if (created->disposition == kOpenedExistingKey) {
        // Another start or another process got there first; its values are
        // left exactly as they are.
        return zelto::Error(win::fromUtf16(sourceKeyPath(*name)) + " registry key " + std::string(kAlreadyExists));
    }

    const win::Handle key = created->key.get();
    const auto customSource = dwordBytes(1);
    if (auto set = registry.setValue(key, u"CustomSource", kRegDword, customSource); !set) return set;
    const auto messageFile = expandableStringBytes(kMessageFile);
    if (auto set = registry.setValue(key, u"EventMessageFile", kRegExpandSz, messageFile); !set) return set;
    const auto typesSupported = dwordBytes(kAllTypes);
    return registry.setValue(key, u"TypesSupported", kRegDword, typesSupported);
}

zelto::Result<UniqueEventSource> openSource(std::string_view source) {
    if (source.empty()) return zelto::Failure{zelto::Error("Specify event log source")};
    auto name = win::toWindowsText(source);
    if (!name) return name.error();
    auto handle = win::api().eventLog->registerEventSource(*name);
    if (!handle) return handle.error();
    return UniqueEventSource(*handle);
}

}  // namespace

void EventSourceTraits::close(win::Handle source) { (void)win::api().eventLog->deregisterEventSource(source); }

zelto::Status realEventLog::report(std::uint16_t type, std::uint32_t eventId, std::string_view message) const {
    // One buffer per thread for the UTF-16 text, kept from event to event:
    // Wine's heap is slow for blocks of the drain's size (64 KiB for a read
    // of 32 KiB), and each thread reports one event at a time.
    thread_local std::u16string text;
    // A NUL would silently shorten the event's text, so the message is refused.
    if (auto converted = win::toWindowsTextInto(message, text); !converted) return converted;
    const std::span<const std::u16string> strings(&text, 1);
    return win::api().eventLog->reportEvent(el.get(), type, 0, eventId, strings);
}

zelto::Status realEventLog::Error(std::uint32_t eventId, std::string_view message) const {
    return report(kErrorType, eventId, message);
}

zelto::Status realEventLog::Info(std::uint32_t eventId, std::string_view message) const {
    return report(kInformationType, eventId, message);
}

zelto::Status realEventLog::Warning(std::uint32_t eventId, std::string_view message) const {
    return report(kWarningType, eventId, message);
}

zelto::Status realEventLog::Close() {
    if (!el) return {};
    // Released first so that a failed deregistration is reported here and
    // never retried by the owner.
    return win::api().eventLog->deregisterEventSource(el.release());
}

bool isEventSourceRegistered(std::string_view source) {
    auto name = win::toWindowsText(source);
    if (!name) return false;
    auto key = win::api().registry->openKey(win::localMachineKey(), sourceKeyPath(*name), 0, kKeyQueryValue);
    // The key closes here, at once; access denied counts as missing.
    return key.ok();
}

zelto::Result<std::unique_ptr<EventLog>> openEventLogWindows(std::string_view source) {
    if (!isEventSourceRegistered(source)) {
        auto registered = registerSource(source);
        if (!registered && registered.error().text().find(kAlreadyExists) == std::string::npos) {
            return zelto::Error::wrap(
                "event source " + text::quoted(source) +
                    " is not registered and registration requires administrator rights; register it once via the "
                    "Zelto installer or by running Zelto as administrator (underlying error: %w)",
                registered.error());
        }
    }
    auto opened = openSource(source);
    if (!opened) return zelto::Error::wrap("failed to open event log: %w", opened.error());
    return std::unique_ptr<EventLog>(std::make_unique<realEventLog>(std::move(*opened)));
}

}  // namespace zelto::eventlog
