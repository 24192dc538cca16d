// The recovery verb: RESTART_DELAYS read, refused or turned into the
// service's failure actions, and remembered beside the configuration.
#include "internal/cmd/zelto-configure/recovery.h"

#include <optional>
#include <span>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::ServiceControlApi;

// SERVICE_CHANGE_CONFIG, and SERVICE_START, which Windows asks for when an
// action restarts the service.
constexpr std::uint32_t kServiceChangeConfig = 0x2;
constexpr std::uint32_t kServiceStart = 0x10;
constexpr std::uint32_t kActionRestart = 1;  // SC_ACTION_RESTART
// SC_ACTION's Delay is a DWORD of milliseconds: about 49 days.
constexpr std::uint32_t kLongestDelaySeconds = 0xFFFFFFFFu / 1000;

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Needed before the substr below, which throws when it starts at npos. For " 5 " both searches
    // give 1, so the length is 1 - 1 + 1 = 1.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes decimal digits only, with blanks around them allowed: "+5", "1.5" and "5s" are refused,
// while "007" is 7.
Result<std::uint32_t> parseDelay(std::string_view item) {
    const std::string_view digits = trimmed(item);
    if (digits.empty()) return Failure{Error("a delay is empty")};
    std::uint64_t seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return Failure{Error(text::quoted(item) + " is not a whole number of seconds")};
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so a long run of digits cannot overflow: seconds never
        // exceeds 4294967 * 10 + 9. 4294967 passes, as 4294967000 ms fits a DWORD; 4294968 does
        // not.
        if (seconds > kLongestDelaySeconds)
            return Failure{Error(text::quoted(item) + " is longer than the longest delay, " +
                                 std::to_string(kLongestDelaySeconds) + " seconds")};
    }
    return static_cast<std::uint32_t>(seconds);
}

// The delays in RESTART_DELAYS's own form, for the remembered value: "5,10,60".
std::string delaysText(const std::vector<std::uint32_t>& delaysSeconds) {
    // No delays give empty text, which parseRestartDelays reads back as no delays, so an empty
    // list survives being remembered.
    std::string text;
    for (const std::uint32_t delay : delaysSeconds) text += (text.empty() ? "" : ",") + std::to_string(delay);
    return text;
}

// The remembered delays, or nothing when no install remembered any.
Result<std::optional<std::string>> rememberedDelays() {
    win::RegistryApi& registry = *win::api().registry;
    auto key = registry.openKey(win::localMachineKey(), kConfigKey, 0, kQueryValue | kView);
    // A missing key and a missing value both mean that nothing was remembered. That differs from a
    // remembered empty text, which stands for an empty list and must not bring the defaults back.
    if (!key && key.error().is(win::code::fileNotFound)) return std::optional<std::string>();
    if (!key) return Failure{windowsError("failed to open the configuration key", key.error())};
    const auto size = registry.queryValue(key->get(), kRememberedValue, {});
    if (size.status == win::code::fileNotFound) return std::optional<std::string>();
    if (size.status != win::code::success && size.status != win::code::moreData)
        return Failure{windowsError("failed to look for the remembered restart delays", size.status)};
    // Another type is a failure and not a reason to use the defaults, which would silently replace
    // what is stored there.
    if (size.type != kString)
        return Failure{Error("the remembered restart delays " + win::fromUtf16(kRememberedValue) +
                             " are not a REG_SZ; give RESTART_DELAYS to replace them")};
    // The size is in bytes and is rounded up to whole units, so an odd size still fits: 5 bytes
    // give (5 + 1) / 2 = 3 units.
    std::u16string units((size.size + 1) / sizeof(char16_t), u'\0');
    const auto read = registry.queryValue(key->get(), kRememberedValue, std::as_writable_bytes(std::span(units)));
    if (read.status != win::code::success)
        return Failure{windowsError("failed to read the remembered restart delays", read.status)};
    // Cut to what the second query really returned. Trailing nulls then go, as a REG_SZ may be
    // stored with one, several or none.
    units.resize(read.size / sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return std::optional<std::string>(win::fromUtf16(units));
}

// The delays the request stands for: its own, or for the package's own value
// the remembered delays, else the defaults.
Result<std::vector<std::uint32_t>> requestedDelays(const Request& request) {
    // Tests whether the request has a list, not whether the list has items: an explicitly empty
    // one wins over the remembered delays.
    if (request.RestartDelays) return *request.RestartDelays;
    const auto remembered = rememberedDelays();
    if (!remembered) return Failure{remembered.error()};
    if (!*remembered) return parseRestartDelays(kDefaultRestartDelays);
    // The remembered text goes through the same parser as the property, since it may have been
    // edited in the registry. A bad one fails with advice on how to replace it.
    auto delays = parseRestartDelays(**remembered);
    if (!delays)
        return Failure{Error::wrap("the remembered restart delays " + win::fromUtf16(kRememberedValue) + " " +
                                       text::quoted(**remembered) + ": %w; give RESTART_DELAYS to replace them",
                                   delays.error())};
    return delays;
}

Status applyActions(const std::vector<std::uint32_t>& delaysSeconds) {
    auto service = openZeltoService(kServiceChangeConfig | kServiceStart);
    // Returned as it is, because openZeltoService already names the step that failed.
    if (!service) return Failure{service.error()};
    if (Status changed = win::api().serviceControl->changeServiceConfig2(service->get(), failureActions(delaysSeconds));
        !changed)
        return Failure{windowsError("failed to set the recovery actions", changed.error())};
    return {};
}

Status remember(const std::vector<std::uint32_t>& delaysSeconds) {
    auto key = createPrivateConfigKey(kQueryValue | kSetValue);
    if (!key) return Failure{key.error()};
    std::u16string data = win::toUtf16(delaysText(delaysSeconds));
    // setValue gets exactly the bytes of this string, and the string's size leaves its terminator
    // out, so the null is appended as data: "5,10" is written as 5 units, 10 bytes.
    data += u'\0';
    if (Status set = win::api().registry->setValue(key->get(), kRememberedValue, kString,
                                                   std::as_bytes(std::span(data)));
        !set)
        return Failure{windowsError("failed to remember the restart delays", set.error())};
    return {};
}

}  // namespace

// Blank text as a whole is an empty list, but a blank item between or after commas is an error:
// "5, 10" gives 5 and 10, while "5,,10" and "5," fail.
Result<std::vector<std::uint32_t>> parseRestartDelays(std::string_view text) {
    std::vector<std::uint32_t> delays;
    if (trimmed(text).empty()) return delays;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma left, substr(0, npos) takes the whole rest, which is the last item.
        auto delay = parseDelay(text.substr(0, comma));
        if (!delay) return Failure{delay.error()};
        delays.push_back(*delay);
        if (comma == std::string_view::npos) return delays;
        text.remove_prefix(comma + 1);
    }
}

ServiceControlApi::FailureActions failureActions(const std::vector<std::uint32_t>& delaysSeconds) {
    std::vector<ServiceControlApi::ScAction> actions;
    // The product fits 32 bits only for delays up to kLongestDelaySeconds. parseDelay ensures
    // that; a list built in another way has to keep to it too.
    for (const std::uint32_t seconds : delaysSeconds) actions.push_back({kActionRestart, seconds * 1000});
    return {.dwResetPeriod = kResetPeriodSeconds, .lpRebootMsg = u"", .lpCommand = u"", .lpsaActions = actions};
}

Result<Request> parseRecoveryRequest(const std::vector<std::string>& words) {
    // The package passes the property quoted, so it is one word, empty or not.
    if (words.size() != 4 || (words[2] != "check" && words[2] != "set"))
        return Failure{Error("recovery takes check or set, then the delays as one word")};
    Request request{};
    request.verb = words[2] == "check" ? Verb::RecoveryCheck : Verb::Recovery;
    // Leaves RestartDelays unset, which requestedDelays takes as the order to use the remembered
    // delays or the defaults.
    if (words[3] == kRememberedOrDefault) return request;
    auto delays = parseRestartDelays(words[3]);
    if (!delays) return Failure{Error::wrap("RESTART_DELAYS " + text::quoted(words[3]) + ": %w", delays.error())};
    request.RestartDelays = std::move(delays).value();
    return request;
}

// Resolves the delays just as setRecovery does and drops them, so it refuses the same values, a
// bad remembered one included, without changing anything.
Status checkRecovery(const Request& request) {
    const auto delays = requestedDelays(request);
    if (!delays) return Failure{delays.error()};
    return {};
}

Status setRecovery(const Request& request) {
    const auto delays = requestedDelays(request);
    if (!delays) return Failure{delays.error()};
    // The delays are remembered only after the service has accepted them, so a failure here leaves
    // the earlier remembered value in place. If remembering fails instead, the verb fails although
    // the new actions are already set.
    if (Status applied = applyActions(*delays); !applied) return applied;
    return remember(*delays);
}

}  // namespace zelto::configure
