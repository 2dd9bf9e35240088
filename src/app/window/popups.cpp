#include "app/window/popups.h"

#include <cstdio>
#include <map>
#include <set>

#include "app/state/app_state.h"
#include "app/window/top_navigation.h"
#include "app/window/window_builder.h"
#include "app/window/window_ops.h"
#include "util/diagnose.h"
#include "util/url.h"

namespace vanu {
namespace {

bool blank_text(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

// Which main window each open popup belongs to, by label; popups of popups belong to the same one.
// Only touched on the main thread.
std::map<std::string, std::string>& popup_owners() {
    static std::map<std::string, std::string> owners;
    return owners;
}

std::string owner_of(const platform::Window& window) {
    if (!window.is_popup()) return window.label();
    auto found = popup_owners().find(window.label());
    return found == popup_owners().end() ? window.label() : found->second;
}

// The popups of `owner` still open; closed ones are forgotten on the way.
std::size_t open_popups_of(platform::Application& app, const std::string& owner) {
    std::size_t count = 0;
    for (auto it = popup_owners().begin(); it != popup_owners().end();) {
        if (!app.find_window(it->first)) {
            it = popup_owners().erase(it);
            continue;
        }
        count += it->second == owner;
        ++it;
    }
    return count;
}

// Says once per main window and kind why its pages get no more windows.
void log_refusal_once(const std::string& owner, const char* kind, const std::string& text) {
    static std::set<std::string> said;
    if (said.insert(owner + "|" + kind).second) diagnose(text);
}

}  // namespace

bool on_configured_site(const std::string& opener_url, const std::string& configured_url) {
    auto opener = url::parse_url(opener_url);
    if (!opener) return false;
    if (opener->scheme() != "http" && opener->scheme() != "https") return true;
    auto configured = url::parse_url(configured_url);
    if (!configured) return false;
    auto opener_host = opener->host_name();
    auto configured_host = configured->host_name();
    return opener_host && configured_host && !opener_host->empty() && *opener_host == *configured_host;
}

bool popup_allowed_without_user(const platform::NewWindowRequest& request, const std::string& opener_url,
                                const std::string& configured_url) {
    return request.user_gesture || on_configured_site(opener_url, configured_url);
}

bool is_about_blank(std::string_view url) {
    if (url.empty()) return true;
    auto parsed = url::parse_url(url);
    return parsed && parsed->scheme() == "about" && parsed->pathname() == "blank";
}

PopupDecision decide_new_window(bool new_window, const platform::NewWindowRequest& request) {
    if (new_window || is_about_blank(request.url)) return PopupDecision::Open;
    if (request.link_click) return PopupDecision::Refuse;
    // The page told whether it asks for a size: decided now, so a refused request gives the page
    // null and takes no number.
    if (request.asks_for_size) return *request.asks_for_size ? PopupDecision::Open : PopupDecision::Refuse;
    return PopupDecision::WhenSized;
}

platform::Window* on_new_window(const NewWindowContext& context, platform::Window& opener,
                                const platform::NewWindowRequest& request) {
    PopupDecision decision = decide_new_window(context.new_window, request);
    if (decision == PopupDecision::Refuse || !context.app) return nullptr;
    MultiWindowState* state = multi_window_state();
    if (!state) return nullptr;
    const std::string owner = owner_of(opener);
    const std::string opener_url = opener.current_url();
    const std::string configured_url = context.config.windows.empty() ? "" : context.config.windows.front().url;
    if (!popup_allowed_without_user(request, opener_url, configured_url)) {
        log_refusal_once(owner, "gesture",
                         "Refused a window that " + opener_url + " opened without a click or key press");
        return nullptr;
    }
    // A window of another site is the system browser's, whichever frame asked for it.
    if (!is_about_blank(request.url) &&
        !top_navigation::allow(configuration_script_json(context.config, false),
                               platform::TopNavigation{request.url, opener_url, request.user_gesture}))
        return nullptr;
    if (open_popups_of(*context.app, owner) >= max_open_popups) {
        log_refusal_once(owner, "cap",
                         "Window " + owner + " has " + std::to_string(max_open_popups) +
                             " popups open; refusing more until some close");
        return nullptr;
    }

    WindowRequest popup;
    popup.start = StartAddress{StartAddress::Kind::External, "about:blank"};
    popup.label = popup_label_prefix + std::to_string(state->next_window_number());
    popup.visible = true;
    popup.popup = PopupFeatures{};
    popup.popup->related_view = opener.web_view();
    popup.popup->url = request.url;
    // The size the page asked for, when it told it: the popup has it from its first document on.
    popup.popup->width = request.width;
    popup.popup->height = request.height;
    if (decision == PopupDecision::WhenSized) {
        // Without a size the page's request is refused: the window it got closes unseen.
        popup.popup->keep = [](platform::Window&, const platform::RequestedGeometry& requested) {
            return requested.width.has_value() || requested.height.has_value();
        };
    }
    auto built = build_window(*context.app, context.config, context.framework, popup);
    if (!built) {
        diagnose(std::string("Failed to open requested window: ") + built.error());
        return nullptr;
    }
    popup_owners()[(*built)->label()] = owner;
    if (auto address = url::parse_url(request.url))
        if (auto host = address->host_name(); host && !host->empty()) (*built)->set_title(*host);
    // Focus comes when the popup is shown, once WebKit has told its geometry.
    return *built;
}

void retitle_popup(platform::Window& popup, const std::string& title) {
    if (blank_text(title)) return;
    popup.set_title(title);
}

}  // namespace vanu
