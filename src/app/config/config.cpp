/*
 * Maps the two configuration records to and from JSON. Each record's fields() builds one static
 * table that pairs a JSON key with a member, marked required, given a default with with_default,
 * or optional through optional_member. VanuConfig::deserialize reads a whole document through that
 * table and then resets the members that must not come from the text. WindowConfig::serialize
 * writes every window field back out by hand. should_remember_last_url combines three window
 * settings into one decision.
 */
#include "app/config/config.h"

namespace vanu::json {

const Fields<WindowConfig>& Record<WindowConfig>::fields() {
    using W = WindowConfig;
    // Built once, on the first call, and shared by every later read. The keys here and the keys
    // written by WindowConfig::serialize are the same set in the same order, so a new window
    // member must be added in both places.
    static const Fields<W> f{
        required("url", &W::url),
        required("hide_title_bar", &W::hide_title_bar),
        with_default("transparent_title_bar", &W::transparent_title_bar, false),
        with_default("hide_window_decorations", &W::hide_window_decorations, false),
        required("fullscreen", &W::fullscreen),
        required("maximize", &W::maximize),
        required("width", &W::width),
        required("height", &W::height),
        required("resizable", &W::resizable),
        required("url_type", &W::url_type),
        required("always_on_top", &W::always_on_top),
        required("dark_mode", &W::dark_mode),
        required("disabled_web_shortcuts", &W::disabled_web_shortcuts),
        required("activation_shortcut", &W::activation_shortcut),
        required("hide_on_close", &W::hide_on_close),
        required("incognito", &W::incognito),
        with_default("restore_last_url", &W::restore_last_url, true),
        with_default("password_autosave", &W::password_autosave, false),
        optional_member("title", &W::title),
        required("enable_wasm", &W::enable_wasm),
        with_default("new_window", &W::new_window, false),
        required("start_to_tray", &W::start_to_tray),
        with_default("force_internal_navigation", &W::force_internal_navigation, false),
        with_default("internal_url_regex", &W::internal_url_regex, std::string()),
        with_default("enable_find", &W::enable_find, false),
        with_default("navigation_buttons", &W::navigation_buttons, false),
        with_default("hide_dock_icon", &W::hide_dock_icon, false),
        with_default("site_styles", &W::site_styles, true),
        with_default("zoom", &W::zoom, 100u),
        with_default("min_width", &W::min_width, 0.0),
        with_default("min_height", &W::min_height, 0.0),
        with_default("ignore_certificate_errors", &W::ignore_certificate_errors, false),
    };
    return f;
}

const Fields<VanuConfig>& Record<VanuConfig>::fields() {
    using V = VanuConfig;
    // injected_script, extensions_dir and runtime_overrides have no entry here; deserialize sets
    // them after parsing.
    static const Fields<V> f{
        required("windows", &V::windows),
        required("user_agent", &V::user_agent),
        required("system_tray", &V::system_tray),
        required("system_tray_path", &V::system_tray_path),
        required("proxy_url", &V::proxy_url),
        with_default("download_dir", &V::download_dir, std::string()),
        with_default("basic_auth", &V::basic_auth, false),
        with_default("multi_instance", &V::multi_instance, false),
        with_default("multi_window", &V::multi_window, false),
        with_default("launch_at_login", &V::launch_at_login, false),
        with_default("content_blocking", &V::content_blocking, std::vector<std::string>()),
    };
    return f;
}

}  // namespace vanu::json

namespace vanu {

nlohmann::json WindowConfig::serialize() const {
    nlohmann::json out = nlohmann::json::object();
    out["url"] = url;
    out["hide_title_bar"] = hide_title_bar;
    out["transparent_title_bar"] = transparent_title_bar;
    out["hide_window_decorations"] = hide_window_decorations;
    out["fullscreen"] = fullscreen;
    out["maximize"] = maximize;
    out["width"] = width;
    out["height"] = height;
    out["resizable"] = resizable;
    out["url_type"] = url_type;
    out["always_on_top"] = always_on_top;
    out["dark_mode"] = dark_mode;
    out["disabled_web_shortcuts"] = disabled_web_shortcuts;
    out["activation_shortcut"] = activation_shortcut;
    out["hide_on_close"] = hide_on_close;
    out["incognito"] = incognito;
    out["restore_last_url"] = restore_last_url;
    out["password_autosave"] = password_autosave;
    // An absent title is written as JSON null rather than left out, so the key is always present
    // in the output.
    out["title"] = title ? nlohmann::json(*title) : nlohmann::json(nullptr);
    out["enable_wasm"] = enable_wasm;
    out["new_window"] = new_window;
    out["start_to_tray"] = start_to_tray;
    out["force_internal_navigation"] = force_internal_navigation;
    out["internal_url_regex"] = internal_url_regex;
    out["enable_find"] = enable_find;
    out["navigation_buttons"] = navigation_buttons;
    out["hide_dock_icon"] = hide_dock_icon;
    out["site_styles"] = site_styles;
    out["zoom"] = zoom;
    out["min_width"] = min_width;
    out["min_height"] = min_height;
    out["ignore_certificate_errors"] = ignore_certificate_errors;
    return out;
}

Result<VanuConfig> VanuConfig::deserialize(std::string_view json_text) {
    auto config = json::read_document<VanuConfig>(json_text);
    // A failed read is passed back unchanged, before any member is touched.
    if (!config) return config;
    // Whatever the JSON text held, these three start out empty and false after deserializing.
    // Setting them is left to the code that uses this result.
    config->injected_script.reset();
    config->extensions_dir.reset();
    config->runtime_overrides = false;
    return config;
}

// All three conditions must hold. For example, restore_last_url true, url_type "web" and incognito
// false gives true. The same window with incognito true, or with any other url_type string, gives
// false.
bool should_remember_last_url(const WindowConfig& window) {
    return window.restore_last_url && window.url_type == "web" && !window.incognito;
}

}  // namespace vanu
