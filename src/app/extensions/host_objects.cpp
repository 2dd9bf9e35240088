/*
 * Lets the extension engine see the app's web views as tabs of one window. HostWindow owns its
 * tabs through shared pointers, and each HostTab keeps only a weak pointer back to it and a weak
 * handle on its view, so no ownership cycle forms and a closed view leaves a dead tab rather than
 * a dangling one. HostDelegate answers the engine for that single window, passes back every
 * requested permission set whole, posts options pages and action popups to the main thread for
 * later display, and never creates tabs.
 */
#include "app/extensions/host_objects.h"

#include <optional>
#include <utility>

#include "app/extensions/host.h"
#include "platform/base/main_thread.h"
#include "platform/window/extension_views.h"
#include "webext/context.h"

namespace vanu::extensions {

// Weak on purpose: the window's tab list holds this tab strongly, so a strong pointer back would
// keep both alive forever.
HostTab::HostTab(WebKitWebView* view, const std::shared_ptr<HostWindow>& window) : view_(view), window_(window) {}

std::shared_ptr<webext::ExtWindow> HostTab::window() const { return window_.lock(); }

std::optional<std::string> HostTab::url() const { return platform::web_view_address(view_.get()); }

std::optional<std::string> HostTab::title() const { return platform::web_view_title(view_.get()); }

// Compared by identity against the window's chosen tab, so exactly one live tab reads as selected,
// and none once the window is gone.
bool HostTab::is_selected() const {
    auto window = window_.lock();
    if (!window) return false;
    auto active = window->active();
    return active && active.get() == this;
}

// A gone view counts as still loading, never as complete.
bool HostTab::is_loading_complete() const {
    WebKitWebView* view = view_.get();
    return view && !platform::web_view_is_loading(view);
}

webext::Size HostTab::size() const {
    platform::ViewSize size = platform::web_view_size(view_.get());
    return webext::Size{size.width, size.height};
}

std::vector<std::shared_ptr<HostTab>> HostWindow::live() const {
    std::vector<std::shared_ptr<HostTab>> live;
    for (const auto& tab : tabs_)
        if (tab->is_live()) live.push_back(tab);
    return live;
}

// With tabs A (gone), B and C, and only C's window focused, C is returned; with no window focused,
// B is; with no live tab at all, nullptr.
std::shared_ptr<HostTab> HostWindow::active() const {
    auto live_tabs = live();
    for (const auto& tab : live_tabs)
        if (platform::web_view_window_is_active(tab->web_view())) return tab;
    return live_tabs.empty() ? nullptr : live_tabs.front();
}

// Live tabs only, as the engine's base type.
std::vector<std::shared_ptr<webext::ExtTab>> HostWindow::tabs() const {
    auto live_tabs = live();
    return {live_tabs.begin(), live_tabs.end()};
}

HostDelegate::HostDelegate(std::shared_ptr<HostWindow> window, std::function<void(const std::string& id)> show_options)
    : window_(std::move(window)), show_options_(std::move(show_options)) {}

// The one host window stands for every app window.
std::vector<std::shared_ptr<webext::ExtWindow>> HostDelegate::open_windows(webext::Context&) { return {window_}; }

std::shared_ptr<webext::ExtWindow> HostDelegate::focused_window(webext::Context&) { return window_; }

// Every extension was installed with the app, so whatever one asks for is granted, with no prompt.
void HostDelegate::prompt_for_permissions(webext::Context&, const std::set<std::string>& requested,
                                          const std::shared_ptr<webext::ExtTab>&, const webext::PermissionsDone& done) {
    done(requested, std::nullopt);
}

// URL and match-pattern requests go through the same path, so all three kinds are answered alike.
void HostDelegate::prompt_for_urls(webext::Context& context, const std::set<std::string>& requested,
                                   const std::shared_ptr<webext::ExtTab>& tab, const webext::PermissionsDone& done) {
    prompt_for_permissions(context, requested, tab, done);
}

void HostDelegate::prompt_for_match_patterns(webext::Context& context, const std::set<std::string>& requested,
                                             const std::shared_ptr<webext::ExtTab>& tab,
                                             const webext::PermissionsDone& done) {
    prompt_for_permissions(context, requested, tab, done);
}

// The id is copied into the posted task, so the context need not outlive the current event.
void HostDelegate::open_options_page(webext::Context& context,
                                     const std::function<void(std::optional<std::string>)>& done) {
    // The extension hears of success first; the window opens after the current event.
    platform::post_to_main_thread([show = show_options_, id = context.unique_identifier()] { show(id); });
    done(std::nullopt);
}

void HostDelegate::show_action_popup(webext::Context& context, const std::string& popup_url,
                                     const std::shared_ptr<webext::ExtTab>&) {
    // Its page window, as the Extensions menu opens it; after the key press has been handled.
    platform::post_to_main_thread(
        [id = context.unique_identifier(), popup_url] { show_page(id, std::optional<std::string>(popup_url)); });
}

// Neither a tab nor an error is given back.
void HostDelegate::open_new_tab(
    const webext::NewTabOptions&, webext::Context&,
    const std::function<void(std::shared_ptr<webext::ExtTab>, std::optional<std::string>)>& done) {
    // The app's windows are the site's own: extensions do not add tabs to them.
    done(nullptr, std::nullopt);
}

}  // namespace vanu::extensions
