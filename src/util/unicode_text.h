// Counting characters in UTF-8 text, for callers without a toolkit.
#pragma once

#include <cstddef>
#include <string>

namespace vanu {

// How many characters (code points) the UTF-8 text holds.
std::size_t utf8_length(const std::string& text);

}  // namespace vanu
