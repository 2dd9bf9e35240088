/*
 * Moves a window's web view back, forward, home, to reload or to a given address; home is taken
 * from the first configured window.
 */
#include "app/window/navigation.h"

#include <cstdio>

#include "app/state/app_state.h"
#include "app/window/window_ops.h"
#include "util/url.h"

namespace vanu::navigation {
namespace {

constexpr const char* home_fallback_script = "window.location.href = window.vanuConfig.url";

}  // namespace

void history_step(platform::Window& window, bool backward) {
    // Without a native web view, the step runs through the page's own history script.
    if (!window.web_view()) {
        window.evaluate_script(backward ? "window.history.back()" : "window.history.forward()");
        return;
    }
    if (backward) {
        window.go_back();
    } else {
        window.go_forward();
    }
}

void go_home(platform::Window& window) {
    // Windows whose label starts with the popup prefix have no home and ignore the request.
    if (window.label().rfind(popup_label_prefix, 0) == 0) return;
    MultiWindowState* state = multi_window_state();
    if (!state || state->config.windows.empty()) {
        window.evaluate_script(home_fallback_script);
        return;
    }
    const WindowConfig& first = state->config.windows.front();
    std::string address;
    if (first.url_type == "web") {
        address = first.url;
    } else if (first.url_type == "local") {
        address = "vanu-app://localhost/" + first.url;
    } else {
        window.evaluate_script(home_fallback_script);
        return;
    }
    // An address that does not parse also falls back to the script instead of navigating.
    auto parsed = url::parse_url(address);
    if (!parsed) {
        window.evaluate_script(home_fallback_script);
        return;
    }
    window.navigate(parsed->href());
}

void reload_webview(platform::Window& window) { window.reload(); }

void navigate_to(platform::Window& window, const std::string& address) { window.navigate(address); }

}  // namespace vanu::navigation
