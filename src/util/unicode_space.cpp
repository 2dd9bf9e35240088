/*
 * Finds Unicode white space in UTF-8 text, trims it from both ends, and splits text at runs of it.
 * `decode_at` reads one code point and reports its byte length, or nothing for an ill-formed
 * sequence. Trimming stops at the first ill-formed byte from either side. Splitting treats each
 * such byte as one byte of a word.
 */
#include "util/unicode_space.h"

#include <cstddef>
#include <optional>

namespace vanu {
namespace {

struct Decoded {
    char32_t c;
    std::size_t length;
};

// The code point starting at `at`, when it is well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Lead-byte classes: under 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4. A
    // continuation byte or 0xF8 and above cannot start a sequence.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    // The mask keeps the lead byte's payload: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4. For
    // U+3000 (E3 80 80): 3, then 0xC0, then 0x3000.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return Decoded{c, length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_unicode_white_space(decoded->c)) break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    // The backward walk looks at most 3 continuation bytes back from `end` and never crosses
    // `begin`, so the front trim is not undone.
    while (end > begin) {
        // Back over continuation bytes to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto decoded = decode_at(text, start);
        // The decoded sequence must end exactly at `end`. A stray continuation byte, or a sequence
        // cut short, ends the trimming there.
        if (!decoded || start + decoded->length != end || !is_unicode_white_space(decoded->c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_at_unicode_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = decode_at(text, at);
        // An ill-formed byte advances by one and, not being white space, joins the current word.
        std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_unicode_white_space(decoded->c)) {
            // The moved-from string is cleared so the next word starts empty.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(at, length));
        }
        at += length;
    }
    // Text ending without white space still yields its last word; text made only of white space
    // yields no words.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace vanu
