/*
 * Keeps the application command names in a function-local static that is built on first call and
 * returned by reference, and builds the "__app-acl__" manifest from that same list, so the two
 * cannot disagree.
 */
#include "app/context/app_permissions.h"

namespace vanu {

const std::vector<std::string>& app_command_names() {
    static const std::vector<std::string> names = {
        "download_file",  "send_notification",    "close_notification",  "increment_dock_badge",
        "set_dock_badge", "set_dock_badge_label", "clear_dock_badge",    "update_theme_mode",
        "set_zoom",       "webview_navigate",     "set_title_bar_color", "quit_app",
        "reveal_download"};
    return names;
}

platform::PermissionManifest app_permission_manifest() {
    return platform::manifest_for_commands("__app-acl__", "", app_command_names(), {});
}

}  // namespace vanu
