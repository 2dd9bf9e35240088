// A value or an error text: how fallible calls report failure across the layers.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vanu {

struct Error {
    std::string message;
};

// E is the error kind: a text by default; a subsystem may use its own (an enum, say).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error text, or the error kind itself when E is not a text.
    const auto& error() const {
        if constexpr (std::is_same_v<E, Error>) {
            return std::get<1>(state_).message;
        } else {
            return std::get<1>(state_);
        }
    }

private:
    std::variant<T, E> state_;
};

template <>
class [[nodiscard]] Result<void, Error> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *error_; }

private:
    std::optional<std::string> error_;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace vanu
