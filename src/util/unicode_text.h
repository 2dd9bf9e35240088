// Unicode-aware text rules the page's own JavaScript applies, for callers without a toolkit.
#pragma once

#include <cstddef>
#include <string>

namespace vanu {

// Unicode white space removed at both ends, as the page's trim() would; text that is not valid
// UTF-8 comes back unchanged.
std::string trim_unicode_space(const std::string& text);

// How many characters (code points) the UTF-8 text holds.
std::size_t utf8_length(const std::string& text);

}  // namespace vanu
