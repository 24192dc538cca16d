// The host's one error type and its result wrapper. Errors are values: a text,
// an optional Windows error code and a wrapped cause that stays reachable.
// Nothing here throws, and nothing here may include <windows.h>.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelto {

class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    Error(std::string text, std::uint32_t code) : text_(std::move(text)), code_(code) {}

    const std::string& text() const { return text_; }
    // The Windows code carried by this error itself, not by its causes.
    std::optional<std::uint32_t> code() const { return code_; }
    const Error* cause() const { return cause_.get(); }

    // True when this error or any error it wraps carries the Windows code.
    bool is(std::uint32_t code) const {
        for (const Error* e = this; e != nullptr; e = e->cause())
            if (e->code_ == code) return true;
        return false;
    }

    // "step: %w": the format with its last %w replaced by the cause's text; the
    // cause stays reachable through cause().
    static Error wrap(std::string_view format, const Error& cause);

private:
    std::string text_;
    std::optional<std::uint32_t> code_;
    std::shared_ptr<const Error> cause_;
};

// Marks a failed result: `return Failure{err};` converts to any Result<T>.
struct Failure {
    Error error;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// The "error or none" of an operation without a value.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(std::move(failure.error)) {}  // NOLINT
    Result(Error error) : error_(std::move(error)) {}  // NOLINT

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }
    const std::optional<Error>& maybeError() const { return error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace zelto
