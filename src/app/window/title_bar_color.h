// The title-bar colour file: three decimal numbers 0-255 joined by commas.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace vanu {

inline constexpr const char* title_bar_color_file = "title-bar-color.txt";

// One component: optional "+", decimal digits only, at most 255.
std::optional<int> parse_color_component(std::string_view text);
// The whole file text; any other shape refuses it.
std::optional<platform::Rgba> parse_title_bar_color(std::string_view text);
// "r,g,b", the form the file is written in.
std::string format_title_bar_color(int red, int green, int blue);

// Reads the file from the app data folder; nothing when it is missing or malformed.
std::optional<platform::Rgba> read_title_bar_color(const std::string& app_data_folder);

}  // namespace vanu
