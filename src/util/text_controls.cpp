/*
 * Filters characters out of UTF-8 text. The text is first repaired to valid UTF-8. `remove_if`
 * then decodes it one sequence at a time and copies each sequence that its predicate does not
 * drop. Two predicates are built on it: C0 controls only, and all controls plus the bidirectional
 * formatting characters.
 */
#include "util/text_controls.h"

#include "util/url_encode.h"

namespace vanu::text {
namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0 when ill-formed.
std::size_t sequence_at(std::string_view text, std::size_t at, char32_t& c) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // The lead byte gives the sequence length. Under 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4; continuation bytes and 0xF8 and above give 0. For "é" (C3 A9): the length
    // is 2, C3 & 0x1F gives 3, and (3 << 6) | 0x29 gives 0xE9.
    std::size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (need == 0 || at + need > text.size()) return 0;
    c = need == 1 ? lead : lead & (0x7F >> need);
    for (std::size_t i = 1; i < need; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return need;
}

template <typename Drop>
std::string remove_if(std::string_view ill_formed, Drop drop) {
    const std::string repaired = url::to_valid_utf8(ill_formed);
    const std::string_view text = repaired;
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        std::size_t length = sequence_at(text, at, c);
        // A byte that still does not decode is copied unchanged rather than dropped, so the text
        // never loses bytes that no predicate saw.
        if (length == 0) {
            out += text[at++];
            continue;
        }
        if (!drop(c)) out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

bool is_bidi_format(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string remove_c0_controls(std::string_view utf8, bool keep_line_feed) {
    // NUL is below 0x20, so this filter drops it; the other filter keeps it.
    return remove_if(utf8, [&](char32_t c) { return c < 0x20 && !(keep_line_feed && c == '\n'); });
}

std::string remove_controls_and_bidi_marks(std::string_view utf8, bool keep_line_feed) {
    return remove_if(utf8, [&](char32_t c) {
        if (c == '\n' && keep_line_feed) return false;
        return (c > 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F) || is_bidi_format(c);
    });
}

}  // namespace vanu::text
