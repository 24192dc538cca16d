// Wrapping: "step: %w" keeps the cause reachable.
#include "internal/platform/windows/result.h"

namespace zelto {

Error Error::wrap(std::string_view format, const Error& cause) {
    std::string text;
    text.reserve(format.size() + cause.text().size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
            text += cause.text();
            ++i;
        } else {
            text += format[i];
        }
    }
    Error wrapped(std::move(text));
    wrapped.cause_ = std::make_shared<const Error>(cause);
    return wrapped;
}

}  // namespace zelto
