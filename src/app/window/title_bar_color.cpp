/*
 * Reads and formats the title-bar colour file. The text is trimmed and split on commas into
 * exactly three pieces, and each piece is parsed as a decimal from 0 to 255; alpha is always 255.
 * Any other shape gives no colour at all rather than a partial one.
 */
#include "app/window/title_bar_color.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/desktop/folders.h"

namespace vanu {
namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<int> parse_color_component(std::string_view text) {
    text = trim(text);
    // One leading plus is allowed, so "+12" reads as 12; a lone "+" is empty afterwards and
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit so the value cannot overflow int: "256" fails at its last
        // digit, while "0255" reads as 255.
        if (value > 255) return std::nullopt;
    }
    return value;
}

std::optional<platform::Rgba> parse_title_bar_color(std::string_view text) {
    text = trim(text);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        // Empty pieces are kept, so "1,,2" and "1,2," still give three pieces and then fail on the
        // empty one.
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 3) return std::nullopt;
    auto r = parse_color_component(pieces[0]);
    auto g = parse_color_component(pieces[1]);
    auto b = parse_color_component(pieces[2]);
    if (!r || !g || !b) return std::nullopt;
    return platform::Rgba{static_cast<std::uint8_t>(*r), static_cast<std::uint8_t>(*g), static_cast<std::uint8_t>(*b),
                          255};
}

std::string format_title_bar_color(int red, int green, int blue) {
    return std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue);
}

std::optional<platform::Rgba> read_title_bar_color(const std::string& app_data_folder) {
    // A missing file fails the stream check and gives no colour.
    std::ifstream in(platform::join_path(app_data_folder, title_bar_color_file), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_title_bar_color(text.str());
}

}  // namespace vanu
