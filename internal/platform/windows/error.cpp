// Wrapping: "step: %w" keeps the cause reachable.
#include "internal/platform/windows/result.h"

namespace zelto {

Error Error::wrap(std::string_view format, const Error& cause) {
    // The last %w is the cause's place: text spliced into the format before
    // it (a quoted name, say) may hold "%w" of its own and stays as it is.
    std::string text(format);
    if (const auto at = text.rfind("%w"); at != std::string::npos) text.replace(at, 2, cause.text());
    Error wrapped(std::move(text));
    wrapped.cause_ = std::make_shared<const Error>(cause);
    return wrapped;
}

}  // namespace zelto
