/*
 * Finds what a login item points at and where it lives: the running executable's path, made valid
 * UTF-8, and the autostart folder under an absolute XDG_CONFIG_HOME, else under HOME.
 */
#include "platform/desktop/autostart.h"

#include <glib.h>

#include "platform/desktop/folders.h"
#include "util/proc_self.h"

namespace vanu::platform {

Result<std::string> executable_path() {
    std::string path = self_executable_path();
    if (path.empty()) return fail("/proc/self/exe cannot be read");
    g_autofree gchar* valid = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
    return std::string(valid);
}

std::optional<std::string> autostart_folder() {
    // Read each time: GLib caches the XDG folders at first use.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME, so XDG_CONFIG_HOME=conf
    // gives $HOME/.config/autostart.
    if (config && *config && g_path_is_absolute(config)) return join_path(config, "autostart");
    const char* home = g_getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return join_path(join_path(home, ".config"), "autostart");
}

}  // namespace vanu::platform
