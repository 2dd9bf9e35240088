// What the API handlers share: per-extension storage and action values, open ports, the
// notification connection, and helpers to describe tabs and windows and to reach script worlds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webext/api/alarm_book.h"
#include "webext/api/extension_apis.h"
#include "webext/api/i18n_messages.h"
#include "webext/api/storage_store.h"
#include "webext/controller.h"
#include "webext/engine_internal.h"
#include "webext/transport.h"

namespace vanu::webext {

// A script world of one view: where events for one listener set go.
struct Endpoint {
    std::shared_ptr<WeakObject> view;
    std::string world;       // "" for the main world
    std::int64_t frame = 0;  // 0: the top frame; kEveryFrame: each frame that has the world
    WebKitWebView* get() const { return view ? static_cast<WebKitWebView*>(view->get()) : nullptr; }
    bool is(WebKitWebView* v, const std::string& w) const;
    // The world of the frame that sent the call.
    bool is(const Sender& sender) const;
};
Endpoint endpoint_of(WebKitWebView* view, const std::string& world, std::int64_t frame = 0);
// The endpoint of the frame that sent the call.
Endpoint endpoint_of(const Sender& sender);
// Hands an event to the endpoint's world (in each of its frames, for kEveryFrame; `done` then
// hears only the top frame's answer).
void deliver(const Endpoint& to, const std::string& name, const nlohmann::json& args,
             std::function<void(Result<nlohmann::json>)> done = {});
// The endpoints with each kEveryFrame one replaced by one endpoint per frame that has its world.
void each_frame(const std::vector<Endpoint>& endpoints, std::function<void(std::vector<Endpoint>)> done);

struct Port {
    std::string context_id;
    Endpoint opener;
    std::vector<Endpoint> receivers;
    std::vector<Endpoint> offered;  // the ends told of it while connecting: they may answer at once
    bool connecting = true;
    std::vector<nlohmann::json> queued;  // what the opener posted while connecting
};

struct CommandBindings;
struct MenuItems;

struct ActionValues {
    std::map<int, nlohmann::json> by_tab;  // -1: every tab
};

struct ExtensionApis::State : public ControllerObserver, public std::enable_shared_from_this<ExtensionApis::State> {
    Controller* controller = nullptr;
    ApiEnvironment environment;
    std::map<std::string, std::unique_ptr<ExtensionStorage>> storages;   // by context id
    std::map<std::string, ExtensionMessages> messages;                   // by context id
    std::map<std::string, Port> ports;                                   // by port id
    std::map<std::string, std::map<std::string, ActionValues>> actions;  // context id -> property
    // What tabs.onUpdated last told: tab id -> {url, title, status}.
    std::map<int, nlohmann::json> tab_snapshots;
    std::unique_ptr<platform::NotificationCenter> notifications;
    bool notifications_tried = false;
    std::map<std::string, std::vector<std::string>> notification_ids;  // context id -> ids shown
    // context id -> id -> the options it was shown with, for update
    std::map<std::string, std::map<std::string, nlohmann::json>> notification_options;
    unsigned next_notification = 0;
    // Web notifications of extension pages on the screen, by the server's identifier: the page that
    // made each, and the notification's id there.
    struct WebNotification {
        Endpoint page;
        std::string id;
    };
    std::map<std::string, WebNotification> web_notifications;
    std::shared_ptr<MenuItems> menu_items;              // context menu items, by extension
    std::shared_ptr<CommandBindings> command_bindings;  // made with the first extension that has commands
    // Messages and connections for a background that has not finished starting, by context id.
    std::map<std::string, std::vector<std::function<void()>>> until_background;
    std::shared_ptr<AlarmBook> alarms;
    std::shared_ptr<struct NetRuleBook> net_rules;
    std::shared_ptr<struct CookieWatch> cookie_watch;  // the cookie store's changes, once watched
    // Scripts registered through scripting, as getRegisteredContentScripts answers them, by
    // context id.
    std::map<std::string, std::vector<nlohmann::json>> registered_scripts;

    // Runs `deliver` once the context's background has started (at once when it has, or has
    // none), as a browser wakes its background for a message; after a few seconds it runs anyway.
    void when_background_ready(Context& context, std::function<void()> deliver);
    void flush_until_background(const std::string& context_id);

    ExtensionStorage& storage_for(Context& context);
    ExtensionMessages& messages_for(const Context& context);

    // Windows as the delegate names them, else as the controller tracks them.
    std::vector<std::shared_ptr<ExtWindow>> windows(Context& context);
    std::shared_ptr<ExtWindow> focused_window(Context& context);
    // The window a call comes from: its tab's window, else the focused one.
    std::shared_ptr<ExtWindow> current_window(const ApiCall& call);

    nlohmann::json tab_json(Context& context, const std::shared_ptr<ExtTab>& tab);
    nlohmann::json window_json(Context& context, const std::shared_ptr<ExtWindow>& window, bool populate);
    // The tab with the id (null and an error text when there is none); null id: the active tab of
    // the current window.
    std::shared_ptr<ExtTab> tab_by_id(const ApiCall& call, const nlohmann::json& id, std::string& error);
    // Who sent a call, as onMessage / onConnect listeners see it.
    nlohmann::json sender_json(const Sender& sender);

    // The extension's own pages and background (main world), and its content-script worlds in
    // every tab.
    std::vector<Endpoint> page_endpoints(Context& context);
    std::vector<Endpoint> content_endpoints(Context& context);
    void broadcast(Context& context, const std::string& name, const nlohmann::json& args, bool to_content);
    void broadcast_all(const std::string& name, const nlohmann::json& args);
    // Closes the ports with an end in this view and world ("" and `any_world`: every world of the
    // view), telling their other ends; for a document that went away.
    void close_ports_of(WebKitWebView* view, const std::string& world, bool any_world);

    // ControllerObserver
    void context_loaded(Context&) override;
    void context_unloaded(Context&) override;
    void background_ready(Context&) override;
    void window_opened(const std::shared_ptr<ExtWindow>&) override;
    void window_closed(const std::shared_ptr<ExtWindow>&) override;
    void window_focused(const std::shared_ptr<ExtWindow>&) override;
    void tab_opened(const std::shared_ptr<ExtTab>&) override;
    void tab_activated(const std::shared_ptr<ExtTab>&, const std::shared_ptr<ExtTab>& previous) override;
    void tab_closed(const std::shared_ptr<ExtTab>&, bool window_is_closing) override;
    void tab_updated(const std::shared_ptr<ExtTab>&) override;
};

using ApiState = ExtensionApis::State;

void handle_runtime(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_storage(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_tabs(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_windows(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_scripting(ApiState& state, const ApiCall& call, const Reply& reply);
// registerContentScripts, getRegisteredContentScripts, updateContentScripts and
// unregisterContentScripts; the kept ones come back as their extension loads.
void handle_registered_scripts(ApiState& state, const ApiCall& call, const Reply& reply);
void registered_scripts_context_loaded(ApiState& state, Context& context);
void registered_scripts_context_unloaded(ApiState& state, Context& context);
void handle_permissions(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_notifications(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_action(ApiState& state, const ApiCall& call, const Reply& reply);
// The shim with the namespaces kept in files of their own.
std::string api_shim_source();
void handle_alarms(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_net_rules(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_cookies(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_tab_view(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_tab_zoom(ApiState& state, const ApiCall& call, const Reply& reply);
// Tells tabs.onZoomChange of the tab's zoom changes from now on.
void watch_zoom(ApiState& state, const std::shared_ptr<ExtTab>& tab);
void handle_language(ApiState& state, const ApiCall& call, const Reply& reply);
// Starts telling cookies.onChanged to the extensions that hold the permission.
void watch_cookies(ApiState& state);
void handle_commands(ApiState& state, const ApiCall& call, const Reply& reply);
void handle_web_navigation(ApiState& state, const ApiCall& call, const Reply& reply);
// Navigation events: the web processes report frame loads while a loaded extension may hear them;
// each tab's view is watched from its opening.
void web_navigation_contexts_changed(ApiState& state);
void web_navigation_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab);

// Keyboard commands: bound when their extension loads, unbound when it goes; each new tab's window
// gets the keys.
void commands_context_loaded(ApiState& state, Context& context);
void commands_context_unloaded(ApiState& state, Context& context);
void commands_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab);
void handle_menus(ApiState& state, const ApiCall& call, const Reply& reply);
// Context menus: kept items come back as their extension loads; every tab's view shows the items.
void menus_context_loaded(ApiState& state, Context& context);
void menus_context_unloaded(ApiState& state, Context& context);
void menus_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab);
// For tabs.sendMessage / tabs.connect: deliver through the messaging of runtime.
void send_message_to(ApiState& state, const ApiCall& call, const std::vector<Endpoint>& targets,
                     const nlohmann::json& message, const Reply& reply);
// Records a port of the caller's before its receivers are asked; false when the id is taken.
bool reserve_port(ApiState& state, const ApiCall& call, const std::string& port_id);
void open_port(ApiState& state, const ApiCall& call, const std::string& port_id, const std::vector<Endpoint>& targets,
               const nlohmann::json& info, const Reply& reply);

inline std::string not_supported(const ApiCall& call) { return "Not supported: " + call.api + "." + call.method; }
// The call's argument at `index`, null when missing.
inline const nlohmann::json& arg(const ApiCall& call, std::size_t index) {
    static const nlohmann::json none;
    return index < call.args.size() ? call.args[index] : none;
}

}  // namespace vanu::webext
