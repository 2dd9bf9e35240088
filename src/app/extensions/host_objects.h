// How the host shows the extension engine the app: one window standing for all app windows, each
// registered web view a tab of it, and a delegate that grants every request but new tabs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/passkey_dialogs.h"
#include "webext/tabs.h"

namespace vanu::extensions {

class HostWindow;

class HostTab : public webext::ExtTab {
public:
    HostTab(WebKitWebView* view, const std::shared_ptr<HostWindow>& window);

    // The web view still exists.
    bool is_live() const { return view_.get() != nullptr; }

    std::shared_ptr<webext::ExtWindow> window() const override;
    WebKitWebView* web_view() const override { return view_.get(); }
    std::optional<std::string> url() const override;
    std::optional<std::string> title() const override;
    bool is_selected() const override;
    bool is_loading_complete() const override;
    webext::Size size() const override;

private:
    platform::WeakWebView view_;
    std::weak_ptr<HostWindow> window_;
};

class HostWindow : public webext::ExtWindow {
public:
    // Registration order; gone tabs stay until the next registration takes them out.
    std::vector<std::shared_ptr<HostTab>>& all_tabs() { return tabs_; }
    // The live tabs, in registration order.
    std::vector<std::shared_ptr<HostTab>> live() const;
    // The first live tab whose window has the keyboard focus, else the first live tab.
    std::shared_ptr<HostTab> active() const;

    std::vector<std::shared_ptr<webext::ExtTab>> tabs() const override;
    std::shared_ptr<webext::ExtTab> active_tab() const override { return active(); }

private:
    std::vector<std::shared_ptr<HostTab>> tabs_;
};

class HostDelegate : public webext::ControllerDelegate {
public:
    // `show_options` shows an extension's options page by its id; it runs after the request has
    // been answered.
    HostDelegate(std::shared_ptr<HostWindow> window, std::function<void(const std::string& id)> show_options);

    std::vector<std::shared_ptr<webext::ExtWindow>> open_windows(webext::Context&) override;
    std::shared_ptr<webext::ExtWindow> focused_window(webext::Context&) override;
    void prompt_for_permissions(webext::Context&, const std::set<std::string>& requested,
                                const std::shared_ptr<webext::ExtTab>&, const webext::PermissionsDone& done) override;
    void prompt_for_urls(webext::Context&, const std::set<std::string>& requested,
                         const std::shared_ptr<webext::ExtTab>&, const webext::PermissionsDone& done) override;
    void prompt_for_match_patterns(webext::Context&, const std::set<std::string>& requested,
                                   const std::shared_ptr<webext::ExtTab>&,
                                   const webext::PermissionsDone& done) override;
    void open_options_page(webext::Context& context,
                           const std::function<void(std::optional<std::string>)>& done) override;
    void show_action_popup(webext::Context& context, const std::string& popup_url,
                           const std::shared_ptr<webext::ExtTab>&) override;
    void open_new_tab(
        const webext::NewTabOptions&, webext::Context&,
        const std::function<void(std::shared_ptr<webext::ExtTab>, std::optional<std::string>)>& done) override;

private:
    std::shared_ptr<HostWindow> window_;
    std::function<void(const std::string&)> show_options_;
};

}  // namespace vanu::extensions
