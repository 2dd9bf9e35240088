// ASCII case rules: schemes, hosts, key names and language tags compare without the locale.
#pragma once

#include <string>
#include <string_view>

namespace vanu {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z lowered; every other byte (UTF-8 included) stays as it is, whatever the locale.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace vanu
