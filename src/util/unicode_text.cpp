/*
 * Counts the code points in UTF-8 text with GLib, using its explicit length.
 */
#include "util/unicode_text.h"

#include <glib.h>

namespace vanu {

std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace vanu
