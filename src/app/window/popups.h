// Page popups ("vanu-popup-" and a number): a page's request for a new window answered with an
// in-app popup window that keeps its opener, or refused.
#pragma once

#include <string>
#include <string_view>

#include "app/config/config.h"
#include "app/config/framework_config.h"
#include "platform/application/application.h"

namespace vanu {

// What the new-window hook of a window holds, fixed when that window was built.
struct NewWindowContext {
    platform::Application* app = nullptr;
    VanuConfig config;
    FrameworkConfig framework;
    bool new_window = false;  // the first window configuration's new_window
};

enum class PopupDecision {
    Open,       // an in-app popup
    Refuse,     // no window
    WhenSized,  // an in-app popup only if the page asks for a size, which WebKit tells after the window
                // exists (only when the page did not tell it first)
};

// In-app popup when new_window is on, or the address is about:blank, or the page asks for a size.
// A link's target carries no size, and a script's window.open tells its size first, so both are
// decided at once.
PopupDecision decide_new_window(bool new_window, const platform::NewWindowRequest& request);

// about:blank with any query or fragment; also the empty address, which opens about:blank.
bool is_about_blank(std::string_view url);

// At most this many popups are open at once for one main window (its popups' popups included).
inline constexpr std::size_t max_open_popups = 20;

// The page at `opener_url` belongs to the configured site at `configured_url`: the same host, or
// a page that is not on the web at all (the app's own pages, about:blank written by its opener).
bool on_configured_site(const std::string& opener_url, const std::string& configured_url);

// Whether a request may open a popup at all: one the user asked for (a click or key press), or
// one the configured site's own page asked for. Pages of other sites the window was sent to
// cannot open windows by themselves.
bool popup_allowed_without_user(const platform::NewWindowRequest& request, const std::string& opener_url,
                                const std::string& configured_url);

// The new-window hook: the built popup, or nullptr to refuse. Main thread.
platform::Window* on_new_window(const NewWindowContext& context, platform::Window& opener,
                                const platform::NewWindowRequest& request);

// Keeps the popup's title in step with its document; a blank title changes nothing.
void retitle_popup(platform::Window& popup, const std::string& title);

}  // namespace vanu
