/*
 * Builds the application's folder paths from the environment by XDG base-directory rules: an
 * absolute XDG_* variable wins, else a fixed name under the home folder. Each getter returns a
 * Result, so a missing home folder comes back as an error, and the app folders append the
 * identifier to their base. create_folders makes a path with owner-only permissions.
 */
#include "platform/desktop/folders.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

namespace vanu::platform {
namespace {

// GLib caches the XDG folders at first use; tests and the app change HOME and XDG_* before start,
// so read the environment ourselves each time.
Result<std::string> xdg_base(const char* variable, const char* fallback_under_home) {
    const char* value = g_getenv(variable);
    // Empty or relative values are ignored, so XDG_CACHE_HOME=cache falls back to ~/.cache.
    if (value && *value && g_path_is_absolute(value)) return std::string(value);
    auto home = home_folder();
    if (!home) return home;
    return join_path(*home, fallback_under_home);
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name, and a trailing slash is not doubled: join_path("/",
    // "x") is "/x", join_path("/a", "x") is "/a/x".
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Result<std::string> home_folder() {
    const char* home = g_getenv("HOME");
    if (home && *home) return std::string(home);
    // Reached only with HOME unset or empty; GLib's answer may come from the password database.
    const char* fallback = g_get_home_dir();
    if (fallback && *fallback) return std::string(fallback);
    return fail("no home folder");
}

Result<std::string> user_data_folder() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

Result<std::string> app_data_folder(const std::string& identifier) {
    auto base = user_data_folder();
    if (!base) return base;
    return join_path(*base, identifier);
}

Result<std::string> app_local_data_folder(const std::string& identifier) { return app_data_folder(identifier); }

Result<std::string> app_config_folder(const std::string& identifier) {
    auto base = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return join_path(*base, identifier);
}

Result<std::string> app_cache_folder(const std::string& identifier) {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return join_path(*base, identifier);
}

Result<std::string> download_folder() {
    // user-dirs.dirs names the download folder; GLib reads it (once per process).
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    auto home = home_folder();
    // GLib answers with the home folder when no download folder is set up, so that answer counts
    // as none and ~/Downloads is used instead.
    if (xdg && *xdg && (!home || std::string(xdg) != *home)) return std::string(xdg);
    if (!home) return home;
    return join_path(*home, "Downloads");
}

Result<void> create_folders(const std::string& path) {
    // 0700 applies only to folders created now; a path that already exists is success.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace vanu::platform
