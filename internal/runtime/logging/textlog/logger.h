// The host logger's operation, shared by TextLogger and the discarding
// logger: log(level, message, ordered attributes). No failure reaches the
// caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "internal/platform/windows/result.h"

namespace zelto::textlog {

// Any int is a level; these four have names.
enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// An attribute's value: text, a signed integer, or an error (null for none).
// Texts and errors are borrowed for the duration of the call.
struct Attr {
    std::string_view key;
    std::variant<std::string_view, std::int64_t, const Error*> value;
};

inline Attr textAttr(std::string_view key, std::string_view value) { return {key, value}; }
inline Attr intAttr(std::string_view key, std::int64_t value) { return {key, value}; }
inline Attr errorAttr(std::string_view key, const Error* value) { return {key, value}; }

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(Level level, std::string_view message, std::initializer_list<Attr> attrs = {}) = 0;
};

// The logger of a handler that was given none: every level counts as below
// its minimum, so it builds and writes nothing.
class DiscardLogger final : public Logger {
public:
    void log(Level, std::string_view, std::initializer_list<Attr> = {}) override {}
};

}  // namespace zelto::textlog
