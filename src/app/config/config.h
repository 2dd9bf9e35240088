// The product configuration records read from the embedded vanu.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu {

// One value per desktop platform; the running platform's member applies.
template <class T>
struct PlatformSpecific {
    T macos{};
    T linux{};
    T windows{};

    // Returns the linux member whichever platform is running; the macos and windows members are
    // filled but not read here.
    const T& current() const { return linux; }
};

struct WindowConfig {
    std::string url;
    bool hide_title_bar = false;
    bool transparent_title_bar = false;
    bool hide_window_decorations = false;
    bool fullscreen = false;
    bool maximize = false;
    double width = 0;
    double height = 0;
    bool resizable = true;
    std::string url_type;
    bool always_on_top = false;
    bool dark_mode = false;
    bool disabled_web_shortcuts = false;
    std::string activation_shortcut;
    bool hide_on_close = false;
    bool incognito = false;
    bool restore_last_url = true;
    bool password_autosave = false;
    // Empty means the document gave no title, which is different from a title of empty text.
    std::optional<std::string> title;
    bool enable_wasm = false;
    bool new_window = false;
    bool start_to_tray = false;
    bool force_internal_navigation = false;
    std::string internal_url_regex;
    bool enable_find = false;
    bool navigation_buttons = false;
    bool hide_dock_icon = false;
    bool site_styles = true;
    std::uint32_t zoom = 100;
    double min_width = 0;
    double min_height = 0;
    bool ignore_certificate_errors = false;

    // One member per key, as a generic object (members sorted by key when written).
    nlohmann::json serialize() const;
};

// deserialize returns either the whole record or an error; the Record<VanuConfig> specialization
// below names the field table it reads with.
struct VanuConfig {
    std::vector<WindowConfig> windows;
    PlatformSpecific<std::string> user_agent;
    PlatformSpecific<bool> system_tray;
    std::string system_tray_path;
    std::string proxy_url;
    std::string download_dir;
    bool basic_auth = false;
    bool multi_instance = false;
    bool multi_window = false;
    bool launch_at_login = false;
    std::vector<std::string> content_blocking;

    // Members no document key sets.
    std::optional<std::string> injected_script;
    std::optional<std::string> extensions_dir;
    bool runtime_overrides = false;

    static Result<VanuConfig> deserialize(std::string_view json_text);
};

// The main window's last address is kept only for a remote, non-incognito window that asks for it.
bool should_remember_last_url(const WindowConfig& window);

}  // namespace vanu

// Each of the three platform keys is required, so every platform-specific value in the document
// must give macos, linux and windows. The field table is a function-local static, built on the
// first call for each T and shared by every later read.
template <class T>
struct vanu::json::Record<vanu::PlatformSpecific<T>> {
    static constexpr std::string_view name = "PlatformSpecific";
    static const Fields<vanu::PlatformSpecific<T>>& fields() {
        using P = vanu::PlatformSpecific<T>;
        static const Fields<P> f{required("macos", &P::macos), required("linux", &P::linux),
                                 required("windows", &P::windows)};
        return f;
    }
};

// The field table for this record and the one below is only declared here and defined in a source
// file.
template <>
struct vanu::json::Record<vanu::WindowConfig> {
    static constexpr std::string_view name = "WindowConfig";
    static const Fields<vanu::WindowConfig>& fields();
};

template <>
struct vanu::json::Record<vanu::VanuConfig> {
    static constexpr std::string_view name = "VanuConfig";
    static const Fields<vanu::VanuConfig>& fields();
};
