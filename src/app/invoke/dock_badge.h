// The launcher badge the badge commands share: a count from 1 to 99999, a short label, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace vanu {

inline constexpr std::int64_t max_badge_count = 99999;
inline constexpr std::size_t max_badge_label_length = 16;

// What the badge shows now as a number; 0 while it is empty or shows a label.
std::int64_t badge_count();
void store_badge_count(std::int64_t count);

// Counts from 1 to 99999 show as their number; anything else removes the badge.
Result<void> apply_badge_count(std::optional<std::int64_t> count);
// Shows the text, or removes the badge when there is none. Posted to the main thread.
Result<void> apply_badge_label(std::optional<std::string> text);

// The badge commands' own rules.
Result<void> increment_dock_badge();
Result<void> set_dock_badge(std::optional<std::int64_t> count);
Result<void> set_dock_badge_label(std::optional<std::string> label);
Result<void> clear_dock_badge();

// The desktop entry the badge belongs to; set once at start.
void set_badge_desktop_entry(const std::string& identifier);
// The label last applied (for tests and diagnostics).
std::optional<std::string> current_badge_label();

}  // namespace vanu
