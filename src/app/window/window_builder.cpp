#include "app/window/window_builder.h"

#include <algorithm>
#include <cstdio>

#include "app/download/webview_downloads.h"
#include "app/extensions/host.h"
#include "app/window/auth.h"
#include "app/window/nav_buttons.h"
#include "app/window/popup_close.h"
#include "app/window/popups.h"
#include "app/window/script_dialogs.h"
#include "app/window/tab_bar.h"
#include "app/window/title_bar_color.h"
#include "app/window/top_navigation.h"
#include "app/window/window_ops.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/folders.h"
#include "platform/web/command_bridge.h"
#include "util/url.h"
#include "vanu_scripts.h"
#include "webext/controller.h"
#include "webext/web_view_config.h"

namespace vanu {
namespace {

// Where app pages ("local" windows) are served from.
constexpr const char* local_origin = "vanu-app://localhost";

std::string resolve_start_address(const StartAddress& start) {
    if (start.kind != StartAddress::Kind::AppPage) return start.address;
    // An absolute address stays itself; anything else is a page packaged with the app.
    if (auto parsed = url::parse_url(start.address);
        parsed && (parsed->scheme() == "http" || parsed->scheme() == "https"))
        return start.address;
    std::string path = start.address;
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return std::string(local_origin) + path;
}

// The script with a last line naming it, so that the page's errors and stack traces say which of
// our scripts failed (an injected script otherwise shows up without a name).
platform::InitScript named_script(std::string_view source, std::string_view file, bool all_frames) {
    std::string text(source);
    text.append("\n//# sourceURL=vanu-scripts/").append(file).push_back('\n');
    return platform::InitScript{std::move(text), all_frames};
}

// Each row names its script's embedded constant: a row whose file is missing does not build.
void add_script(std::vector<platform::InitScript>& scripts, std::string_view source, std::string_view file,
                bool all_frames) {
    scripts.push_back(named_script(source, file, all_frames));
}

// A web address: the external addresses and the app-page texts that are absolute http or https
// addresses.
bool is_web_address(const StartAddress& start) {
    if (start.kind == StartAddress::Kind::CustomProtocol) return false;
    auto parsed = url::parse_url(start.address);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

}  // namespace

std::string data_folder_name(const VanuConfig& config, const FrameworkConfig& framework) {
    if (config.runtime_overrides) return framework.identifier;
    if (framework.product_name) return *framework.product_name;
    return "vanu";
}

std::string configuration_script_json(const VanuConfig& config, bool popup) {
    nlohmann::json value = config.windows.front().serialize();
    // Site styles are the extension host's to switch off; without it they are always on.
    if (!(config.extensions_dir && extensions::extensions_supported())) value["site_styles"] = true;
    if (popup) value["page_popup"] = true;
    return value.dump();
}

WindowSize fit_to_work_area(double width, double height, const std::optional<platform::MonitorInfo>& monitor) {
    WindowSize size{width, height};
    if (!monitor || monitor->scale_factor <= 0) return size;
    double area_width = monitor->work_width / monitor->scale_factor;
    double area_height = monitor->work_height / monitor->scale_factor;
    if (area_width > 0 && area_height > 40) {
        size.width = std::min(width, area_width);
        size.height = std::min(height, area_height - 40);
    }
    return size;
}

std::vector<platform::InitScript> page_scripts_for(const VanuConfig& config) {
    const WindowConfig& first = config.windows.front();
    std::vector<platform::InitScript> scripts;
    add_script(scripts, scripts::link_policy_js, "link_policy.js", true);
    add_script(scripts, scripts::auth_links_js, "auth_links.js", true);
    add_script(scripts, scripts::frame_links_js, "frame_links.js", true);
    add_script(scripts, scripts::native_bridge_js, "native_bridge.js", false);
    add_script(scripts, scripts::inject_style_js, "inject_style.js", false);
    if (first.enable_find) add_script(scripts, scripts::find_js, "find.js", false);
    add_script(scripts, scripts::toast_js, "toast.js", false);
    add_script(scripts, scripts::fullscreen_polyfill_js, "fullscreen_polyfill.js", false);
    add_script(scripts, scripts::event_js, "event.js", false);
    add_script(scripts, scripts::page_styles_js, "page_styles.js", false);
    add_script(scripts, scripts::theme_sync_js, "theme_sync.js", false);
    if (first.transparent_title_bar && !first.hide_title_bar)
        add_script(scripts, scripts::title_bar_tint_js, "title_bar_tint.js", false);
    if (!first.incognito && !first.ignore_certificate_errors)
        add_script(scripts, scripts::passkeys_js, "passkeys.js", false);

    std::string last = config.injected_script ? *config.injected_script : std::string(scripts::custom_inject_js);
    // The alias goes before the last script when that script relies on the framework's public
    // global, or on app-local pages for pages written against it.
    if (last.find("__KILN__") != std::string::npos) {
        add_script(scripts, scripts::alias_js, "alias.js", false);
    } else if (first.url_type == "local") {
        add_script(scripts, scripts::alias_local_js, "alias_local.js", false);
    }
    if (!last.empty()) scripts.push_back(named_script(last, "custom_inject.js", false));
    return scripts;
}

Result<platform::Window*> build_window(platform::Application& app, const VanuConfig& config,
                                       const FrameworkConfig& framework, const WindowRequest& request) {
    const bool popup = request.popup.has_value();

    auto user_data = platform::user_data_folder();
    if (!user_data) return fail("Failed to resolve config dir: " + user_data.error());
    std::string data_folder = platform::join_path(*user_data, data_folder_name(config, framework));
    if (auto made = platform::create_folders(data_folder); !made)
        return fail("Can't create dir " + data_folder + ": " + made.error());

    if (config.windows.empty()) return fail("vanu.json must define at least one window configuration");
    const WindowConfig& first = config.windows.front();

    StartAddress start = request.start;
    if (request.label == main_window_label && should_remember_last_url(first)) {
        if (auto last = read_last_url(framework.identifier)) start = StartAddress{StartAddress::Kind::External, *last};
    }

    // The main window of a site that signs in or brings its own certificate starts blank: the
    // answers to its challenges are installed first, then its address loads. The site is always the
    // configured one: a restored address only decides the first page, never whose certificate or
    // sign-in the program accepts. Blank means no page at all rather than about:blank, which would
    // stay in the history behind the site as a blank page to go back to.
    std::optional<std::string> auth_host;
    if (request.label == main_window_label && first.url_type == "web" &&
        (config.basic_auth || first.ignore_certificate_errors)) {
        if (auto configured = url::parse_url(first.url)) {
            if (auto host = configured->host_name(); host && !host->empty()) auth_host = *host;
        }
    }

    // Extensions: every window but a page popup joins the host, and the main window's web address
    // waits for the extensions to be in place. Off the main thread there is no host to join. A main
    // window that signs in already waits for them before its first load.
    const bool extensions_configured = config.extensions_dir && extensions::extensions_supported();
    std::optional<webext::WebViewConfig> extension_config;
    if (!popup && extensions_configured && platform::is_main_thread())
        extension_config = extensions::configuration(*config.extensions_dir, first.incognito, framework.identifier);
    std::optional<std::string> held_back;
    if (extension_config && !auth_host && request.label == main_window_label && is_web_address(start))
        held_back = resolve_start_address(start);

    platform::WindowOptions options;
    options.label = request.label;
    options.start_url = resolve_start_address(start);
    const std::string auth_address = options.start_url;
    // A held address, too, is the first page: no blank one before it in the history, nor as the
    // first load extensions see.
    if (auth_host || held_back) options.start_url.clear();
    options.page_config_json = configuration_script_json(config, popup);
    options.is_popup = popup;
    options.title = first.title.value_or("");
    options.visible = request.visible;
    options.user_agent = config.user_agent.current();
    options.resizable = first.resizable;
    options.maximized = first.maximize;

    const std::optional<platform::MonitorInfo> monitor = platform::primary_monitor_info();
    WindowSize size = fit_to_work_area(first.width, first.height, monitor);
    options.width = size.width;
    options.height = size.height;
    if (first.min_width > 0 || first.min_height > 0) {
        // A side left open takes the window's first size: the configured one when it fits the
        // screen, else the fitted one. The minimum is fitted the same way, so it never holds the
        // window larger than the work area (a large scale makes the screen small).
        WindowSize minimum = fit_to_work_area(first.min_width > 0 ? first.min_width : size.width,
                                              first.min_height > 0 ? first.min_height : size.height, monitor);
        options.min_width = minimum.width;
        options.min_height = minimum.height;
    }
    options.always_on_top = first.always_on_top;
    // With the tray on, hide_dock_icon keeps main windows out of the task bar and the pager: the
    // tray is then how the user reaches them.
    options.skip_taskbar = !popup && first.hide_dock_icon && config.system_tray.current();

    // A page's requests for new windows, with copies of what this build was given.
    NewWindowContext new_windows{&app, config, framework, first.new_window};
    options.on_new_window = [new_windows](platform::Window& opener, const platform::NewWindowRequest& asked) {
        return on_new_window(new_windows, opener, asked);
    };
    options.init_scripts = page_scripts_for(config);

    if (first.hide_title_bar) {
        options.title_bar = platform::TitleBarStyle::Hidden;
    } else if (first.transparent_title_bar) {
        options.title_bar = platform::TitleBarStyle::Transparent;
        if (request.label == main_window_label) {
            if (auto folder = platform::app_data_folder(framework.identifier))
                options.background = read_title_bar_color(*folder);
        }
    }

    // Tab hosts: every main window while multi_window is on.
    const bool tab_host = !popup && config.multi_window;
    if (tab_host) {
        options.on_title_changed = [label = request.label](const std::string& title) {
            if (platform::Window* w = platform::find_window(label)) tab_bar::retitle_tab(*w, title);
        };
    }

    if (extension_config) options.make_web_view = [made = *extension_config] { return webext::make_web_view(made); };

    if (popup) {
        if (!platform::is_main_thread()) return fail("macOS new-window configuration must run on the main thread");
        options.related_view = request.popup->related_view;
        // A popup of a view that belongs to the extension host is built the way its opener was,
        // so it becomes a tab too.
        if (extensions_configured && options.related_view) {
            if (auto from_opener = webext::Controller::popup_web_view_config(options.related_view)) {
                from_opener->requested_address = request.popup->url;
                options.make_web_view = [made = *from_opener] { return webext::make_web_view(made); };
            }
        }
        // WebKit loads the page's request into the popup's view itself.
        if (options.related_view) options.start_url.clear();
        options.on_popup_ready = request.popup->keep;
        options.on_title_changed = [label = request.label](const std::string& title) {
            if (platform::Window* w = platform::find_window(label)) retitle_popup(*w, title);
        };
        options.x = request.popup->x;
        options.y = request.popup->y;
        if (request.popup->width) options.width = *request.popup->width;
        if (request.popup->height) options.height = *request.popup->height;
        options.focused = true;
    }

    // Files the web view downloads itself, and its navigations.
    options.on_download_requested = download::on_download_requested;
    options.on_download_finished = download::on_download_finished;
    // Where links go is the page scripts' decision; what the top document loads besides (a frame's
    // link, form, script or window) follows the same policy.
    options.allow_navigation = [config_json = options.page_config_json](const platform::TopNavigation& navigation) {
        return top_navigation::allow(config_json, navigation);
    };

    auto window = app.open_window(std::move(options));
    if (!window) return window;

    platform::Window& built = **window;
    // No window lets the engine ask for credentials by itself.
    auth::install_default_handling(built);
    if (request.visible) apply_configured_fullscreen_once(built);
    if (popup) popup_close::install(built);
    script_dialogs::install(built);
    if (tab_host) {
        tab_bar::store_app_handle(app);
        platform::post_to_main_thread([label = request.label] { tab_bar::install_new_tab_action(label); });
    }
    if (first.navigation_buttons)
        platform::post_to_main_thread([label = request.label] { nav_buttons::install(label); });
    if (tab_host && request.label == main_window_label)
        platform::post_to_main_thread([label = request.label] { tab_bar::prefer_tabbing(label); });
    if (auth_host) {
        platform::post_to_main_thread([label = request.label, host = *auth_host, address = auth_address,
                                       basic = config.basic_auth, ignore = first.ignore_certificate_errors] {
            auth::defer_auth_until_ready(label, host, address, basic, ignore);
        });
    }
    if (extensions_configured) extensions::registration_step(request.label, held_back);
    return window;
}

}  // namespace vanu
