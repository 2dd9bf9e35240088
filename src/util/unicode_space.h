// Unicode white space (the White_Space property) and trimming it from UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanu {

// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_unicode_white_space(char32_t c);

// The text without the white space at both ends. Bytes that are not UTF-8 end the trimming there.
std::string trim_unicode_white_space(std::string_view text);

// The words of the text: the pieces between runs of white space, none of them empty. Bytes that are
// not UTF-8 count as part of a word.
std::vector<std::string> split_at_unicode_white_space(std::string_view text);

}  // namespace vanu
