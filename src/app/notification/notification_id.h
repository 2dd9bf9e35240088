// Page notification ids and the identifiers that tie a system notification to its window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace vanu::notification {

inline constexpr std::size_t max_id_bytes = 64;

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_". Such an id is safe to place between
// quotes in a script, which click routing relies on.
Result<void> validate_id(std::string_view id);

// label + "|" + id: the identifier a system notification carries.
std::string notification_identifier(std::string_view label, std::string_view id);

// Splits an identifier at its last "|" into label and id; none without a "|".
std::optional<std::pair<std::string, std::string>> split_notification_identifier(std::string_view identifier);

}  // namespace vanu::notification
