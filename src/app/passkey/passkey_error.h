// The error kinds a passkey request can end with, and a value-or-kind result for the flow.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace vanu::passkey {

// The page sees the name; the order is the kinds' numbering.
enum class PasskeyError : std::uint8_t {
    NotAllowedError = 0,
    SecurityError = 1,
    InvalidStateError = 2,
    NotSupportedError = 3,
    TypeError = 4,
};

std::string_view error_name(PasskeyError kind);

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(PasskeyError kind) : state_(std::in_place_index<1>, kind) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    PasskeyError error() const { return std::get<1>(state_); }

private:
    std::variant<T, PasskeyError> state_;
};

}  // namespace vanu::passkey
