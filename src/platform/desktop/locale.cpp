#include "platform/desktop/locale.h"

#include <glib.h>

namespace vanu::platform {

std::optional<std::string> first_preferred_language() {
    // GLib orders the names as gettext does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and ends with "C".
    const gchar* const* names = g_get_language_names();
    if (!names || !names[0]) return std::nullopt;
    std::string first = names[0];
    if (first == "C" || first == "POSIX") return std::nullopt;
    return first;
}

}  // namespace vanu::platform
