/*
 * Finds where the running program lives and where per-user autostart entries belong.
 * executable_path reads the /proc/self/exe link through GLib, and autostart_folder builds the
 * folder from XDG_CONFIG_HOME or HOME.
 */
#include "platform/autostart.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace vanu::platform {

Result<std::string> executable_path() {
    GError* error = nullptr;
    gchar* path = g_file_read_link("/proc/self/exe", &error);
    if (!path) {
        std::string text = error ? error->message : std::strerror(errno);
        if (error) g_error_free(error);
        return fail(text);
    }
    // The link target is raw bytes, so invalid UTF-8 is replaced with U+FFFD and the result is
    // always valid text.
    gchar* valid = g_utf8_make_valid(path, -1);
    std::string out = valid;
    g_free(valid);
    g_free(path);
    return out;
}

std::optional<std::string> autostart_folder() {
    // Read each time: GLib caches the XDG folders at first use.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    if (config && *config && g_path_is_absolute(config)) return join_path(config, "autostart");
    const char* home = g_getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return join_path(join_path(home, ".config"), "autostart");
}

}  // namespace vanu::platform
