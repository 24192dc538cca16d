// The start rule over the SCM's client side.
#include "internal/cmd/zelto-configure/service_start.h"

#include <span>
#include <string>

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/property_rules.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// SERVICE_START | SERVICE_QUERY_STATUS.
constexpr std::uint32_t kStartAndQuery = 0x10 | 0x4;

// dwCurrentState values.
constexpr std::uint32_t kStopped = 1;
constexpr std::uint32_t kStartPending = 2;
constexpr std::uint32_t kStopPending = 3;
constexpr std::uint32_t kRunning = 4;

std::string stateName(std::uint32_t state) {
    switch (state) {
    case 5:
        return "continue pending";
    case 6:
        return "pause pending";
    case 7:
        return "paused";
    default:
        return "in state " + std::to_string(state);
    }
}

// The program in the configuration key, whoever wrote it (an upgrade without
// properties must bring back a service that its file replacement stopped),
// or nothing. A REG_SZ holding only its terminating NUL names no program.
Result<std::optional<std::string>> configuredProgram() {
    auto key = win::api().registry->openKey(win::localMachineKey(), kConfigKey, 0, kQueryValue | kView);
    if (!key && key.error().is(win::code::fileNotFound)) return std::optional<std::string>();
    if (!key) return Failure{Error::wrap("failed to open the configuration key: %w", key.error())};
    auto query = win::api().registry->queryValue(key->get(), u"", {});
    if (query.status == win::code::fileNotFound) return std::optional<std::string>();
    if (!found(query))
        return Failure{Error::wrap("failed to look for the program: %w", win::systemError(query.status))};
    std::u16string data(query.size / sizeof(char16_t), u'\0');
    query = win::api().registry->queryValue(key->get(), u"", std::as_writable_bytes(std::span(data)));
    if (query.status != win::code::success)
        return Failure{Error::wrap("failed to read the program: %w", win::systemError(query.status))};
    const std::string program = win::fromUtf16(data);
    if (program.empty()) return std::optional<std::string>();
    return std::optional<std::string>(program);
}

// An absolute program that names no file, as the host resolves it (PATHEXT
// included): the host would fail at once.
bool missing(const std::string& program, const Notice& notice) {
    if (!isAbsolutePath(program)) return false;
    if (lookUpProgram(program).outcome == ProgramLookup::Outcome::Found) return false;
    notice("the service is not started: PROGRAM " + text::quoted(program) + " is not a program that exists");
    return true;
}

}  // namespace

Status startConfiguredService(const Notice& notice, const StartWait& wait) {
    const auto program = configuredProgram();
    if (!program) return Failure{program.error()};
    if (!*program || missing(**program, notice)) return {};
    auto service = openZeltoService(kStartAndQuery);
    if (!service) return Failure{service.error()};
    win::ServiceControlApi& control = *win::api().serviceControl;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait.interval * wait.polls).count();
    int pollsLeft = wait.polls;
    const auto poll = [&] {
        if (pollsLeft-- <= 0) return false;
        wait.sleep(wait.interval);
        return true;
    };
    for (;;) {
        const Status started = control.startService(service->get());
        if (started) return {};
        if (!started.error().is(win::code::serviceAlreadyRunning))
            return Failure{Error::wrap("failed to start the service: %w", started.error())};
        auto state = control.queryServiceState(service->get());
        if (!state) return Failure{Error::wrap("failed to query the service: %w", state.error())};
        if (*state == kRunning || *state == kStartPending) return {};
        if (*state != kStopPending && *state != kStopped)
            return Failure{Error("failed to start the service: it is " + stateName(*state) + ", not running")};
        // Stopping, or stopped since the start was refused: wait until it is
        // stopped, then start it again.
        const bool wasStopping = *state == kStopPending;
        while (*state == kStopPending) {
            if (!poll())
                return Failure{Error("failed to start the service: it was still stopping after " +
                                     std::to_string(seconds) + " seconds")};
            state = control.queryServiceState(service->get());
            if (!state) return Failure{Error::wrap("failed to query the service: %w", state.error())};
        }
        // A start refused while the service read stopped waits a poll too,
        // or a service that keeps refusing would spend every poll at once.
        if (!wasStopping && !poll())
            return Failure{Error("failed to start the service: it was still not running after " +
                                 std::to_string(seconds) + " seconds")};
    }
}

}  // namespace zelto::configure
