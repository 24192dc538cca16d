// The quoted binary path, through ChangeServiceConfigW.
#include "internal/cmd/zelto-configure/service_path.h"

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/property_rules.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// SERVICE_CHANGE_CONFIG.
constexpr std::uint32_t kChangeConfig = 0x2;

}  // namespace

// Only builds the text; setServicePath writes it. Because a quote anywhere in the input is
// refused, the two added here are the only ones in the result, and a path that is already quoted
// fails instead of being quoted twice.
Result<std::string> quotedServicePath(std::string_view hostPath) {
    if (hostPath.find('"') != std::string_view::npos || !isAbsolutePath(hostPath))
        return Failure{Error("service path " + text::quoted(hostPath) + " is not an absolute path without quotes")};
    return "\"" + std::string(hostPath) + "\"";
}

Status setServicePath(std::string_view hostPath) {
    // The path is checked before the service is opened, so a bad one is refused without touching
    // the SCM.
    const Result<std::string> path = quotedServicePath(hostPath);
    if (!path) return Failure{path.error()};
    auto service = openZeltoService(kChangeConfig);
    if (!service) return Failure{service.error()};
    if (Status changed = win::api().serviceControl->changeServiceBinaryPath(service->get(), win::toUtf16(*path));
        !changed)
        return Failure{Error::wrap("failed to set the service's path: %w", changed.error())};
    return {};
}

}  // namespace zelto::configure
