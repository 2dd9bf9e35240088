/*
 * Builds the fixed permission manifests for the framework's core parts and plugins from lists of
 * command names. manifest_for_commands turns each command into an allow and a deny permission and
 * turns the default list into allow names. build_framework_manifests feeds it one call per part.
 * framework_permission_manifests builds the whole list once and returns a reference to it that
 * lives for the rest of the program.
 */
#include "platform/permissions/permission_manifests.h"

#include <algorithm>

namespace vanu::platform {
namespace {

// Permission identifiers use dashes while the command strings keep their underscores. For example,
// "set_app_theme" gives "allow-set-app-theme".
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::vector<PermissionManifest> build_framework_manifests() {
    std::vector<PermissionManifest> out;
    // Core manifests are named "core:<part>", but their commands still carry the "plugin:<part>|"
    // prefix. For example, "app" and "version" give manifest "core:app" with command
    // "plugin:app|version".
    auto core = [&](const std::string& part, const std::vector<std::string>& commands,
                    const std::vector<std::string>& defaults) {
        out.push_back(manifest_for_commands("core:" + part, "plugin:" + part + "|", commands, defaults));
    };
    // Plugin manifests use the bare plugin name, with no "core:" prefix, as their manifest name.
    auto plugin = [&](const std::string& name, const std::vector<std::string>& commands,
                      const std::vector<std::string>& defaults) {
        out.push_back(manifest_for_commands(name, "plugin:" + name + "|", commands, defaults));
    };

    // The app defaults leave out app_show, app_hide, default_window_icon and set_app_theme, so
    // those need an explicit allow.
    core("app",
         {"version", "name", "framework_version", "identifier", "app_show", "app_hide", "default_window_icon",
          "set_app_theme"},
         {"version", "name", "framework_version", "identifier"});
    core("event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"});
    core("image", {"new", "from_bytes", "from_path", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"});
    core("menu", {"new",         "append",   "prepend",    "insert",         "remove",          "remove_at",
                  "items",       "get",      "popup",      "create_default", "set_as_app_menu", "set_as_window_menu",
                  "text",        "set_text", "is_enabled", "set_enabled",    "set_accelerator", "is_checked",
                  "set_checked", "set_icon"},
         {"new",         "append",   "prepend",    "insert",         "remove",          "remove_at",
          "items",       "get",      "popup",      "create_default", "set_as_app_menu", "set_as_window_menu",
          "text",        "set_text", "is_enabled", "set_enabled",    "set_accelerator", "is_checked",
          "set_checked", "set_icon"});
    // The same list is passed as both commands and defaults, so every path command is allowed by
    // default.
    const std::vector<std::string> path_commands = {"resolve_directory", "resolve", "normalize", "join",
                                                    "dirname",           "extname", "basename",  "is_absolute"};
    core("path", path_commands, path_commands);
    core("resources", {"close"}, {"close"});
    core("tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
    // The webview defaults are only get_all_webviews, webview_position, webview_size and
    // internal_toggle_devtools. Creating, resizing, showing, reparenting and clearing browsing
    // data all need explicit allows.
    core("webview",
         {"get_all_webviews", "create_webview", "create_webview_window", "webview_position", "webview_size", "print",
          "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
          "set_webview_background_color", "webview_hide", "webview_show", "reparent", "clear_all_browsing_data",
          "internal_toggle_devtools"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    // The window defaults leave out create, center, request_user_attention, toggle_maximize and
    // every set_/show/hide/close/drag style command. The only action among them is
    // internal_toggle_maximize.
    core("window",
         {"get_all_windows",
          "create",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_visible",
          "title",
          "current_monitor",
          "primary_monitor",
          "available_monitors",
          "cursor_position",
          "theme",
          "is_always_on_top",
          "center",
          "request_user_attention",
          "set_resizable",
          "set_title",
          "maximize",
          "unmaximize",
          "minimize",
          "unminimize",
          "show",
          "hide",
          "close",
          "destroy",
          "set_decorations",
          "set_always_on_top",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_position",
          "set_fullscreen",
          "set_focus",
          "set_skip_taskbar",
          "set_cursor_grab",
          "set_cursor_visible",
          "set_cursor_icon",
          "set_cursor_position",
          "set_ignore_cursor_events",
          "start_dragging",
          "start_resize_dragging",
          "set_progress_bar",
          "set_icon",
          "set_title_bar_style",
          "set_theme",
          "toggle_maximize",
          "internal_toggle_maximize",
          "set_background_color"},
         {"get_all_windows",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_visible",
          "title",
          "current_monitor",
          "primary_monitor",
          "available_monitors",
          "cursor_position",
          "theme",
          "is_always_on_top",
          "internal_toggle_maximize"});

    // An empty default list means this manifest grants nothing by default, so each global-shortcut
    // command needs its own allow.
    plugin("global-shortcut", {"register", "register_all", "unregister", "unregister_all", "is_registered"}, {});
    plugin("http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"},
           {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"});
    const std::vector<std::string> notification_commands = {"is_permission_granted",
                                                            "request_permission",
                                                            "notify",
                                                            "register_action_types",
                                                            "register_listener",
                                                            "cancel",
                                                            "get_pending",
                                                            "remove_active",
                                                            "get_active",
                                                            "check_permissions",
                                                            "show",
                                                            "batch",
                                                            "list_channels",
                                                            "delete_channel",
                                                            "create_channel",
                                                            "permission_state",
                                                            "remove_listener"};
    plugin("notification", notification_commands, notification_commands);
    plugin("oauth", {"start", "cancel"}, {"start", "cancel"});
    // open_path is declared but kept out of the opener defaults.
    plugin("opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
    // Only "open" is allowed by default for shell. execute, spawn, stdin_write and kill still get
    // allow and deny entries for explicit use.
    plugin("shell", {"execute", "spawn", "stdin_write", "kill", "open"}, {"open"});
    plugin("window-state", {"save_window_state", "restore_state", "filename"},
           {"save_window_state", "restore_state", "filename"});
    return out;
}

}  // namespace

// Each command yields two permissions in order: "allow-x" with the full command in its second
// member and "deny-x" with it in its third. A command with no defaults entry stays reachable only
// through its explicit allow name.
PermissionManifest manifest_for_commands(std::string name, std::string_view command_prefix,
                                         const std::vector<std::string>& commands,
                                         const std::vector<std::string>& default_commands) {
    PermissionManifest manifest;
    manifest.name = std::move(name);
    for (const auto& command : commands) {
        std::string full = std::string(command_prefix) + command;
        manifest.permissions.push_back(Permission{"allow-" + dashed(command), {full}, {}});
        manifest.permissions.push_back(Permission{"deny-" + dashed(command), {}, {full}});
    }
    // Defaults are written as allow names without checking that the command appears in `commands`,
    // so a default missing from that list names a permission the manifest does not define.
    for (const auto& command : default_commands) manifest.default_permissions.push_back("allow-" + dashed(command));
    return manifest;
}

const std::vector<PermissionManifest>& framework_permission_manifests() {
    // The function-local static is built on the first call; C++ makes that first build
    // thread-safe, and later calls return the same vector.
    static const std::vector<PermissionManifest> manifests = build_framework_manifests();
    return manifests;
}

}  // namespace vanu::platform
