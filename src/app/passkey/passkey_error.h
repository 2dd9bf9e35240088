// The error kinds a passkey request can end with, and a value-or-kind result for the flow.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/result.h"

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

// A value, or the error kind the request ends with.
template <class T>
using Outcome = Result<T, PasskeyError>;

}  // namespace vanu::passkey
