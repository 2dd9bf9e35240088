#include "app/window/popups.h"

#include <cstdio>

#include "app/state/app_state.h"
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

}  // namespace

bool is_about_blank(std::string_view url) {
    if (url.empty()) return true;
    auto parsed = url::parse_url(url);
    return parsed && parsed->scheme() == "about" && parsed->pathname() == "blank";
}

PopupDecision decide_new_window(bool new_window, const platform::NewWindowRequest& request) {
    if (new_window || is_about_blank(request.url)) return PopupDecision::Open;
    return request.link_click ? PopupDecision::Refuse : PopupDecision::WhenSized;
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
