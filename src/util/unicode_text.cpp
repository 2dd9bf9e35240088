#include "util/unicode_text.h"

#include <glib.h>

namespace vanu {

std::string trim_unicode_space(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (!previous || !g_unichar_isspace(g_utf8_get_char(previous))) break;
        end = previous;
    }
    return std::string(begin, end);
}

std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace vanu
