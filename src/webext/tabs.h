// The tab, window and delegate interfaces through which the application shows the controller its
// windows and answers its requests. Every method has a default, so an implementation overrides
// only what it means to answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webext/web_view_config.h"

namespace vanu::webext {

class Context;
class ExtWindow;

struct Size {
    int width = 0;
    int height = 0;
};

class ExtTab {
public:
    virtual ~ExtTab() = default;
    virtual std::shared_ptr<ExtWindow> window() const { return nullptr; }
    virtual WebKitWebView* web_view() const { return nullptr; }
    virtual std::optional<std::string> url() const { return std::nullopt; }
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual bool is_selected() const { return false; }
    virtual bool is_loading_complete() const { return false; }
    virtual Size size() const { return {}; }
};

class ExtWindow {
public:
    virtual ~ExtWindow() = default;
    virtual std::vector<std::shared_ptr<ExtTab>> tabs() const { return {}; }
    virtual std::shared_ptr<ExtTab> active_tab() const { return nullptr; }
};

using Expiry = std::optional<std::chrono::system_clock::time_point>;
// Answers a permission prompt (callbacks are passed by reference: copy them to answer later) with what was granted (a
// subset of what was asked) and until when.
using PermissionsDone = std::function<void(std::set<std::string> granted, Expiry expiry)>;

struct NewTabOptions {
    std::string url;
    bool active = true;
    std::shared_ptr<ExtWindow> window;
};

class ControllerDelegate {
public:
    virtual ~ControllerDelegate() = default;
    virtual std::vector<std::shared_ptr<ExtWindow>> open_windows(Context&) { return {}; }
    virtual std::shared_ptr<ExtWindow> focused_window(Context&) { return nullptr; }
    // Defaults deny: nothing granted.
    virtual void prompt_for_permissions(Context&, const std::set<std::string>&, const std::shared_ptr<ExtTab>&,
                                        const PermissionsDone& done) {
        done({}, std::nullopt);
    }
    virtual void prompt_for_urls(Context&, const std::set<std::string>&, const std::shared_ptr<ExtTab>&,
                                 const PermissionsDone& done) {
        done({}, std::nullopt);
    }
    virtual void prompt_for_match_patterns(Context&, const std::set<std::string>&, const std::shared_ptr<ExtTab>&,
                                           const PermissionsDone& done) {
        done({}, std::nullopt);
    }
    // `done` with an error text, or nullopt for success.
    virtual void open_options_page(Context&, const std::function<void(std::optional<std::string> error)>& done) {
        done(std::string("Options pages cannot be opened"));
    }
    // Shows the extension's action popup (an address of its own) for the tab, as a click on its
    // toolbar button would.
    virtual void show_action_popup(Context&, const std::string& /*popup_url*/, const std::shared_ptr<ExtTab>&) {}
    // `done` with the new tab, or an error text. A null tab with no error declines quietly: the
    // extension's tabs.create then answers with no tab and no error.
    virtual void open_new_tab(
        const NewTabOptions&, Context&,
        const std::function<void(std::shared_ptr<ExtTab>, std::optional<std::string> error)>& done) {
        done(nullptr, std::string("Tabs cannot be created"));
    }
};

}  // namespace vanu::webext
