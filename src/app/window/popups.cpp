#include "app/window/popups.h"

#include <cstdio>

#include "app/state/app_state.h"
#include "app/window/window_builder.h"
#include "app/window/window_ops.h"
#include "util/url.h"

namespace vanu {
namespace {

bool blank_text(const std::string& text) {
    for (unsigned char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace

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

    WindowRequest popup;
    popup.start = StartAddress{StartAddress::Kind::External, "about:blank"};
    popup.label = popup_label_prefix + std::to_string(state->next_window_number());
    popup.visible = true;
    popup.popup = PopupFeatures{};
    popup.popup->related_view = opener.web_view();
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
        std::fprintf(stderr, "[Vanu] Failed to open requested window: %s\n", built.error().c_str());
        return nullptr;
    }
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
