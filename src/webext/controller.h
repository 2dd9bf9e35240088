// The extension controller: loads contexts, tracks the application's windows and tabs as the host
// reports them, and hands out the web-view configurations that join views to it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "webext/context.h"
#include "webext/tabs.h"
#include "webext/transport.h"
#include "webext/web_view_config.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vanu::webext {

struct ControllerConfig {
    // Persistent configuration under a UUID text; its data outlive the process.
    static ControllerConfig with_identifier(std::string uuid);
    // Nothing is kept after the process ends.
    static ControllerConfig non_persistent();

    std::optional<std::string> identifier;
    bool is_persistent() const { return identifier.has_value(); }
    // The web context (website data) of every view the controller configures; nullptr: the
    // process's web context.
    WebKitWebContext* default_data_store = nullptr;
    // Where a persistent controller keeps extension data (storage areas), e.g. the app's data
    // folder + "/web-extension-data/<uuid>"; "" keeps them in memory.
    std::string storage_folder;
};

// What the API layer hears of the controller (tabs.onUpdated and friends, onInstalled).
class ControllerObserver {
public:
    virtual ~ControllerObserver() = default;
    virtual void context_loaded(Context&) {}
    virtual void context_unloaded(Context&) {}
    // The background page of a context has finished its first load.
    virtual void background_ready(Context&) {}
    virtual void window_opened(const std::shared_ptr<ExtWindow>&) {}
    virtual void window_closed(const std::shared_ptr<ExtWindow>&) {}
    virtual void window_focused(const std::shared_ptr<ExtWindow>&) {}
    virtual void tab_opened(const std::shared_ptr<ExtTab>&) {}
    virtual void tab_activated(const std::shared_ptr<ExtTab>& /*tab*/, const std::shared_ptr<ExtTab>& /*previous*/) {}
    virtual void tab_closed(const std::shared_ptr<ExtTab>& /*tab*/, bool /*window_is_closing*/) {}
    // A tab's view started or finished a load, or changed title.
    virtual void tab_updated(const std::shared_ptr<ExtTab>&) {}
    // An application view's content manager joined the controller, before the view's first load.
    virtual void content_manager_added(WebKitUserContentManager*) {}
};

class WebAccessibleFilters;

class Controller {
public:
    explicit Controller(ControllerConfig config);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const ControllerConfig& configuration() const { return config_; }
    WebKitWebContext* data_store() const;

    // Not owned; the caller keeps it alive while set.
    void set_delegate(ControllerDelegate* delegate) { delegate_ = delegate; }
    ControllerDelegate* delegate() const { return delegate_; }

    // Runs the context: serves its files, adds its content scripts to every configured view from
    // their next document on, starts its background. Refused when it is loaded already, or its
    // unique identifier or base URL host is taken by a loaded context.
    Result<void> load(const std::shared_ptr<Context>& context);
    Result<void> unload(const std::shared_ptr<Context>& context);
    const std::vector<std::shared_ptr<Context>>& contexts() const { return contexts_; }
    std::shared_ptr<Context> context_for_host(std::string_view label) const;
    std::shared_ptr<Context> context_for_identifier(std::string_view id) const;

    void did_open_window(const std::shared_ptr<ExtWindow>& window);
    void did_close_window(const std::shared_ptr<ExtWindow>& window);
    void did_focus_window(const std::shared_ptr<ExtWindow>& window);  // nullptr: none focused
    void did_open_tab(const std::shared_ptr<ExtTab>& tab);
    void did_activate_tab(const std::shared_ptr<ExtTab>& tab, const std::shared_ptr<ExtTab>& previous);
    void did_close_tab(const std::shared_ptr<ExtTab>& tab, bool window_is_closing);

    // A fresh configuration for an application view (a tab): its own user content manager, which
    // gets the content scripts of every loaded context.
    WebViewConfig make_web_view_config();
    // For a page popup of `opener`: the opener's controller configuration with the opener as
    // related view; nullopt when the opener was not built for a controller.
    static std::optional<WebViewConfig> popup_web_view_config(WebKitWebView* opener);
    // The content managers of the application views that are still alive (new references).
    std::vector<std::shared_ptr<WebKitUserContentManager>> content_managers() const;

    // Handlers of the extension APIs and the script shim (the API layer fills it).
    ApiRegistry& apis() { return apis_; }
    const ApiRegistry& apis() const { return apis_; }

    void add_observer(ControllerObserver* observer);
    void remove_observer(ControllerObserver* observer);

    // Stable numbers for tabs and windows as extensions see them (assigned at first sight).
    int tab_id(const std::shared_ptr<ExtTab>& tab);
    std::shared_ptr<ExtTab> tab_for_id(int id) const;
    // When the tab last became active (or was first seen), in milliseconds since the epoch.
    double last_accessed(const std::shared_ptr<ExtTab>& tab);
    std::shared_ptr<ExtTab> tab_for_web_view(WebKitWebView* view) const;
    int window_id(const std::shared_ptr<ExtWindow>& window);
    std::shared_ptr<ExtWindow> window_for_id(int id) const;
    // Windows opened and not closed, in order; the last focused one.
    std::vector<std::shared_ptr<ExtWindow>> open_windows() const;
    std::shared_ptr<ExtWindow> focused_window() const { return focused_window_.lock(); }

    // Resolves to this controller while it lives: for callbacks that may outlast it.
    std::weak_ptr<Controller*> weak_handle() const { return alive_; }

private:
    friend struct ControllerInternals;
    ControllerConfig config_;
    ControllerDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<Context>> contexts_;
    ApiRegistry apis_;
    std::vector<ControllerObserver*> observers_;
    std::unique_ptr<WebAccessibleFilters> web_accessible_;
    std::vector<std::weak_ptr<ExtWindow>> windows_;
    std::weak_ptr<ExtWindow> focused_window_;
    struct Ids;
    std::unique_ptr<Ids> ids_;
    struct Views;
    std::unique_ptr<Views> views_;  // user content managers handed out, by weak reference
    // Signal handlers on views check this before they reach a controller that may be gone.
    std::shared_ptr<Controller*> alive_ = std::make_shared<Controller*>(this);
};

}  // namespace vanu::webext
