#include "app/menu/menu_actions.h"

#include <string_view>

#include "app/extensions/host.h"
#include "app/menu/app_menu.h"
#include "app/window/additional_windows.h"
#include "app/window/navigation.h"
#include "app/window/window_ops.h"
#include "platform/window/menu_services.h"

namespace vanu {
namespace {

// Page functions, called through `window.` so a page's own global of the same name breaks nothing.
struct PageCall {
    std::string_view id;
    std::string_view script;
};
constexpr PageCall page_calls[] = {
    {"zoom_in", "window.zoomIn()"},           {"zoom_out", "window.zoomOut()"},
    {"zoom_reset", "window.setZoom('100%')"}, {"find", "window.vanuFind?.open()"},
    {"find_next", "window.vanuFind?.next()"}, {"find_previous", "window.vanuFind?.previous()"},
};

void copy_url(platform::Window& window) {
    auto address = page_url(window);
    if (!address) return;
    platform::set_clipboard_text(*address);
}

void clear_cache_and_restart(platform::Application& app, platform::Window& window) {
    // Restarting only after the data is really gone: a failed removal leaves the app running.
    platform::clear_browsing_data(window, [&app](const Result<void>& cleared) {
        if (cleared) app.restart();
    });
}

void toggle_always_on_top(platform::Window& window) { window.set_always_on_top(!window.is_always_on_top()); }

}  // namespace

platform::Window* focused_webview_window(platform::Application& app) {
    for (platform::Window* window : app.windows())
        if (window->web_view() && window->is_focused()) return window;
    return app.find_window(main_window_label);
}

void handle_menu_event(platform::Application& app, const std::string& id) {
    if (id.rfind(extension_item_prefix, 0) == 0) {
        // The installed extension's own page, in a window of its own; nothing without a host.
        std::string extension = id.substr(std::string_view(extension_item_prefix).size());
        if (auto page = extensions::open_page(extension)) {
            extensions::invoked_from_menu(extension);
            extensions::show_page(extension, *page);
        }
        return;
    }
    if (id == "new_window") {
        open_additional_window_safe(app);
        return;
    }
    if (id == help_item_id) {
        (void)platform::open_url_externally(help_url);
        return;
    }
    if (id == "toggle_devtools") return;

    platform::Window* window = focused_webview_window(app);
    if (!window) return;
    if (id == "reload") return navigation::reload_webview(*window);
    for (const PageCall& call : page_calls)
        if (id == call.id) return window->evaluate_script(std::string(call.script));
    if (id == "go_back") return navigation::history_step(*window, true);
    if (id == "go_forward") return navigation::history_step(*window, false);
    if (id == "go_home") return navigation::go_home(*window);
    if (id == "copy_url") return copy_url(*window);
    // The engine refuses a script's paste, so the web view's own plain-text paste stands in.
    if (id == "paste_and_match_style") return platform::paste_as_plain_text(*window);
    if (id == "clear_cache_restart") return clear_cache_and_restart(app, *window);
    if (id == "always_on_top") return toggle_always_on_top(*window);
}

}  // namespace vanu
