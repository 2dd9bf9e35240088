/*
 * Backs the extension APIs with one shared ApiState. Endpoints name a web view, script world and
 * frame weakly, and deliver and each_frame send events through them, expanding every-frame
 * endpoints into the frames that hold the world. Per-extension storage and message tables are
 * created on first use and dropped when the extension unloads. Controller callbacks turn window
 * and tab changes into broadcasts shaped by tab_json and window_json, limited to what each
 * extension may see. ExtensionApis registers each API handler behind a weak state check and, on
 * destruction, leaves handlers that reject every call.
 */
#include "webext/api/extension_apis.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/desktop/locale.h"
#include "platform/web/command_bridge.h"
#include "webext/api/api_state.h"
#include "webext/api/net_rule_book.h"

namespace vanu::webext {

using nlohmann::json;

// get() hands back an owned reference, released on scope exit, or null once the view is gone. A
// dead endpoint therefore never matches.
bool Endpoint::is(WebKitWebView* v, const std::string& w) const {
    g_autoptr(WebKitWebView) mine = get();
    return mine && mine == v && world == w;
}

// Content scripts are matched by their frame; every other sender counts as frame 0.
bool Endpoint::is(const Sender& sender) const {
    return is(sender.web_view, sender.world) &&
           frame == (sender.kind == SenderKind::ContentScript ? sender.frame_id : 0);
}

Endpoint endpoint_of(WebKitWebView* view, const std::string& world, std::int64_t frame) {
    return Endpoint{std::make_shared<WeakObject>(view), world, frame};
}

Endpoint endpoint_of(const Sender& sender) {
    return endpoint_of(sender.web_view, sender.world, sender.kind == SenderKind::ContentScript ? sender.frame_id : 0);
}

// A gone view answers done with "No receiver". A fixed frame is dispatched directly. Otherwise the
// frames holding the world are looked up and each gets the event, but only the dispatch to frame 0
// carries done, so done answers once for the main frame.
void deliver(const Endpoint& to, const std::string& name, const json& args, std::function<void(Result<json>)> done) {
    g_autoptr(WebKitWebView) view = to.get();
    if (!view) {
        if (done) done(Error{"No receiver"});
        return;
    }
    if (to.frame != kEveryFrame) {
        dispatch_event_to_frame(view, to.world, to.frame, name, args, std::move(done));
        return;
    }
    frames_with_world(view, to.world, [to, name, args, done = std::move(done)](const std::vector<FrameRef>& frames) {
        g_autoptr(WebKitWebView) alive = to.get();
        for (const FrameRef& frame : frames)
            dispatch_event_to_frame(alive, to.world, frame.id, name, args,
                                    frame.id == 0 ? done : std::function<void(Result<json>)>());
    });
}

// Expands every-frame endpoints into one endpoint per frame holding the world. Fixed-frame
// endpoints pass through, and dead views are dropped. Results stay in input order through
// parts[i]. For example, [fixed A, every-frame B with frames 0 and 3] gives [A, (B,0), (B,3)].
void each_frame(const std::vector<Endpoint>& endpoints, std::function<void(std::vector<Endpoint>)> done) {
    struct Gathering {
        std::vector<std::vector<Endpoint>> parts;
        std::size_t pending = 0;
        std::function<void(std::vector<Endpoint>)> done;
        void finish() {
            std::vector<Endpoint> out;
            for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
            done(std::move(out));
        }
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->parts.resize(endpoints.size());
    gathering->done = std::move(done);
    gathering->pending = 1;  // this function's own turn, so that answers given at once cannot finish early
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const Endpoint& end = endpoints[i];
        g_autoptr(WebKitWebView) view = end.get();
        if (end.frame != kEveryFrame || !view) {
            if (view) gathering->parts[i].push_back(end);
            continue;
        }
        // One count for each frame lookup still outstanding; the lookup that brings it to zero
        // calls finish.
        ++gathering->pending;
        frames_with_world(view, end.world, [gathering, i, end](const std::vector<FrameRef>& frames) {
            for (const FrameRef& frame : frames) gathering->parts[i].push_back(Endpoint{end.view, end.world, frame.id});
            if (--gathering->pending == 0) gathering->finish();
        });
    }
    if (--gathering->pending == 0) gathering->finish();
}

namespace {

// The address of the icon WebKit's favicon database holds for the page; none while it holds none.
std::optional<std::string> favicon_address(WebKitWebView* view, const std::string& page) {
    // Answers nothing when the context has no favicon database directory set, so the database is
    // never consulted then.
    if (!view) return std::nullopt;
    WebKitWebContext* context = webkit_web_view_get_context(view);
    if (!webkit_web_context_get_favicon_database_directory(context)) return std::nullopt;
    WebKitFaviconDatabase* database = webkit_web_context_get_favicon_database(context);
    g_autofree char* icon = database ? webkit_favicon_database_get_favicon_uri(database, page.c_str()) : nullptr;
    if (!icon || !*icon) return std::nullopt;
    return std::string(icon);
}

struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the window that shows the view stands on the screen, and its size.
std::optional<Bounds> toplevel_bounds(WebKitWebView* view) {
    if (!view) return std::nullopt;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return std::nullopt;
    Bounds bounds;
    gtk_window_get_position(GTK_WINDOW(top), &bounds.x, &bounds.y);
    gtk_window_get_size(GTK_WINDOW(top), &bounds.width, &bounds.height);
    return bounds;
}

}  // namespace

// Creates the store on first use for each extension id. It gets a "<folder>/<id>.json" file only
// when the configuration is persistent and names a storage folder; otherwise the file name is
// empty.
ExtensionStorage& ApiState::storage_for(Context& context) {
    auto& slot = storages[context.unique_identifier()];
    if (!slot) {
        const auto& config = controller->configuration();
        std::string file;
        if (config.is_persistent() && !config.storage_folder.empty())
            file = config.storage_folder + "/" + context.unique_identifier() + ".json";
        slot = std::make_unique<ExtensionStorage>(context.unique_identifier(), file);
    }
    return *slot;
}

// Loads messages once per extension and caches them. The locale comes from the environment, then
// the first preferred language, then empty.
ExtensionMessages& ApiState::messages_for(const Context& context) {
    auto it = messages.find(context.unique_identifier());
    if (it != messages.end()) return it->second;
    std::string locale = environment.ui_locale;
    if (locale.empty()) locale = platform::first_preferred_language().value_or("");
    const Extension& ext = context.extension();
    return messages
        .emplace(context.unique_identifier(),
                 ExtensionMessages::load(ext.folder(), ext.default_locale(), locale, context.unique_identifier()))
        .first->second;
}

// The delegate's list wins when it is non-empty; otherwise the controller's windows are used. Null
// entries are removed either way.
std::vector<std::shared_ptr<ExtWindow>> ApiState::windows(Context& context) {
    std::vector<std::shared_ptr<ExtWindow>> list;
    if (auto* delegate = controller->delegate()) list = delegate->open_windows(context);
    if (list.empty()) list = controller->open_windows();
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    return list;
}

// Falls back from the delegate, to the controller, to the first open window; the result is null
// only when there are no windows.
std::shared_ptr<ExtWindow> ApiState::focused_window(Context& context) {
    std::shared_ptr<ExtWindow> window;
    if (auto* delegate = controller->delegate()) window = delegate->focused_window(context);
    if (!window) window = controller->focused_window();
    if (!window) {
        auto all = windows(context);
        if (!all.empty()) window = all.front();
    }
    return window;
}

// The sender's own tab, or the tab shown by its web view, decides the window. Without one, the
// focused window is used.
std::shared_ptr<ExtWindow> ApiState::current_window(const ApiCall& call) {
    std::shared_ptr<ExtTab> tab = call.sender.tab;
    if (!tab && call.sender.web_view) tab = controller->tab_for_web_view(call.sender.web_view);
    if (tab)
        if (auto window = tab->window()) return window;
    return focused_window(*call.sender.context);
}

// index is the tab's position in its window's tab list, or 0 when it is missing. A tab without a
// window reports windowId -1. Pinned, audible, muted and the like are fixed values.
json ApiState::tab_json(Context& context, const std::shared_ptr<ExtTab>& tab) {
    json out = json::object();
    const int id = controller->tab_id(tab);
    out["id"] = id;
    int index = 0;
    auto window = tab->window();
    if (window) {
        auto tabs = window->tabs();
        auto it = std::find(tabs.begin(), tabs.end(), tab);
        if (it != tabs.end()) index = static_cast<int>(it - tabs.begin());
        out["windowId"] = controller->window_id(window);
    } else {
        out["windowId"] = -1;
    }
    const bool active = tab->is_selected();
    out["index"] = index;
    out["active"] = active;
    out["highlighted"] = active;
    out["selected"] = active;
    out["pinned"] = false;
    out["audible"] = false;
    out["discarded"] = false;
    out["autoDiscardable"] = true;
    out["mutedInfo"] = json{{"muted", false}};
    out["incognito"] = !controller->configuration().is_persistent();
    out["status"] = tab->is_loading_complete() ? "complete" : "loading";
    out["groupId"] = -1;
    out["lastAccessed"] = controller->last_accessed(tab);
    // openerTabId appears only when the opener view belongs to a known tab other than this one.
    if (WebKitWebView* opener = opener_of(tab->web_view()))
        if (auto opened_by = controller->tab_for_web_view(opener); opened_by && opened_by != tab)
            out["openerTabId"] = controller->tab_id(opened_by);
    const Size size = tab->size();
    out["width"] = size.width;
    out["height"] = size.height;
    // The address and title only for an extension that may see them, as browsers do.
    auto url = tab->url();
    // A popup WebKit has not started loading yet shows the address its opener asked for.
    if (!url || url->empty())
        if (auto requested = requested_address(tab->web_view())) url = std::move(requested);
    // url, title and favIconUrl are all omitted unless the extension has the tabs permission, host
    // access to the url, or an activeTab grant for the tab.
    if (url && (context.has_permission("tabs") || context.has_access_to_url(*url) || holds_active_tab(context, tab))) {
        out["url"] = *url;
        out["title"] = tab->title().value_or("");
        if (auto icon = favicon_address(tab->web_view(), *url)) out["favIconUrl"] = *icon;
    }
    return out;
}

json ApiState::window_json(Context& context, const std::shared_ptr<ExtWindow>& window, bool populate) {
    json out = json::object();
    out["id"] = controller->window_id(window);
    // True only when this is the window focused_window picks and the controller reports some
    // focused window, since focused_window can fall back to the first window.
    out["focused"] = focused_window(context) == window && controller->focused_window() != nullptr;
    out["incognito"] = !controller->configuration().is_persistent();
    out["type"] = "normal";
    out["state"] = "normal";
    out["alwaysOnTop"] = false;
    // The app's windows stand as one: its bounds are those of the window its active tab is in.
    auto active = window->active_tab();
    // With no active tab, or no GtkWindow around it, left, top, width and height are left out.
    if (auto bounds = toplevel_bounds(active ? active->web_view() : nullptr)) {
        out["left"] = bounds->x;
        out["top"] = bounds->y;
        out["width"] = bounds->width;
        out["height"] = bounds->height;
    }
    // Tabs are described only when populate is set, each through tab_json with the same visibility
    // rules.
    if (populate) {
        json tabs = json::array();
        for (const auto& tab : window->tabs())
            if (tab) tabs.push_back(tab_json(context, tab));
        out["tabs"] = std::move(tabs);
    }
    return out;
}

// A null id means the active tab of the caller's current window. Any other id must be an integer
// known to the controller. On failure, error is set and null returned.
std::shared_ptr<ExtTab> ApiState::tab_by_id(const ApiCall& call, const json& id, std::string& error) {
    if (id.is_null()) {
        auto window = current_window(call);
        auto tab = window ? window->active_tab() : nullptr;
        if (!tab) error = "There is no active tab";
        return tab;
    }
    if (!id.is_number_integer()) {
        error = "A tab id must be a number";
        return nullptr;
    }
    auto tab = controller->tab_for_id(id.get<int>());
    if (!tab) error = "No tab with id: " + std::to_string(id.get<long long>()) + ".";
    return tab;
}

json ApiState::sender_json(const Sender& sender) {
    json out = json::object();
    out["id"] = sender.context->unique_identifier();
    if (!sender.url.empty()) {
        out["url"] = sender.url;
        auto scheme_end = sender.url.find("://");
        if (scheme_end != std::string::npos) {
            auto path = sender.url.find('/', scheme_end + 3);
            out["origin"] = sender.url.substr(0, path);
        }
    }
    // Negative frame ids are left out, as is the tab for anything but a content script.
    if (sender.frame_id >= 0) out["frameId"] = sender.frame_id;
    if (!sender.document_id.empty()) out["documentId"] = sender.document_id;
    if (sender.kind == SenderKind::ContentScript) {
        std::shared_ptr<ExtTab> tab = sender.tab;
        if (!tab && sender.web_view) tab = controller->tab_for_web_view(sender.web_view);
        if (tab) out["tab"] = tab_json(*sender.context, tab);
    }
    return out;
}

std::vector<Endpoint> ApiState::page_endpoints(Context& context) {
    std::vector<Endpoint> out;
    for (WebKitWebView* view : context.extension_views())
        if (view) out.push_back(endpoint_of(view, ""));
    return out;
}

std::vector<Endpoint> ApiState::content_endpoints(Context& context) {
    std::vector<Endpoint> out;
    for (const auto& window : windows(context))
        for (const auto& tab : window->tabs())
            if (WebKitWebView* view = tab ? tab->web_view() : nullptr)
                out.push_back(endpoint_of(view, context.content_world(), kEveryFrame));
    return out;
}

// Extension pages always receive the event; content scripts of every tab receive it only when
// to_content is set.
void ApiState::broadcast(Context& context, const std::string& name, const json& args, bool to_content) {
    auto targets = page_endpoints(context);
    if (to_content) {
        auto content = content_endpoints(context);
        targets.insert(targets.end(), content.begin(), content.end());
    }
    for (const auto& target : targets) deliver(target, name, args);
}

void ApiState::broadcast_all(const std::string& name, const json& args) {
    // The context list is copied so a broadcast cannot disturb the iteration.
    for (const auto& context : std::vector<std::shared_ptr<Context>>(controller->contexts()))
        broadcast(*context, name, args, false);
}

void ApiState::close_ports_of(WebKitWebView* view, const std::string& world, bool any_world) {
    // An endpoint is "here" when its view is gone, or it is this view in the given world (or any
    // world when any_world is set).
    auto here = [&](const Endpoint& end) {
        g_autoptr(WebKitWebView) mine = end.get();
        return !mine || (mine == view && (any_world || end.world == world));
    };
    std::vector<std::pair<std::string, Port>> closed;
    for (auto it = ports.begin(); it != ports.end();) {
        Port& port = it->second;
        bool hit = here(port.opener);
        // Receivers count only once the port has left the connecting state; the opener always
        // counts.
        for (const auto& receiver : port.receivers) hit = hit || (!port.connecting && here(receiver));
        if (!hit) {
            ++it;
            continue;
        }
        // Ports are taken out of the map before any disconnect is sent, so none of them is still
        // listed when the other ends hear.
        closed.emplace_back(it->first, std::move(port));
        it = ports.erase(it);
    }
    for (const auto& [id, port] : closed) {
        // Every other end hears "port.disconnect" with [id, null]; the ends being closed are
        // skipped.
        const json args = json::array({id, nullptr});
        std::vector<Endpoint> ends{port.opener};
        ends.insert(ends.end(), port.receivers.begin(), port.receivers.end());
        for (const auto& end : ends) {
            if (here(end)) continue;
            deliver(end, "port.disconnect", args);
        }
    }
}

void ApiState::context_loaded(Context& context) {
    // Starts the cookie watch as soon as an extension with the cookies permission loads, so
    // onChanged works before the extension's first cookies call.
    if (context.has_permission("cookies")) watch_cookies(*this);
    commands_context_loaded(*this, context);
    menus_context_loaded(*this, context);
    registered_scripts_context_loaded(*this, context);
    web_navigation_contexts_changed(*this);
}

void ApiState::context_unloaded(Context& context) {
    commands_context_unloaded(*this, context);
    menus_context_unloaded(*this, context);
    registered_scripts_context_unloaded(*this, context);
    web_navigation_contexts_changed(*this);
    // Every per-extension table is keyed by the extension id, and the open ports of that extension
    // go with it.
    const std::string& id = context.unique_identifier();
    storages.erase(id);
    messages.erase(id);
    until_background.erase(id);
    actions.erase(id);
    for (auto it = ports.begin(); it != ports.end();)
        it = it->second.context_id == id ? ports.erase(it) : std::next(it);
}

// Runs deliver at once when the extension has no background, has no internal state, or its
// background is already ready. Otherwise deliver queues until background_ready or a 5 second
// timeout.
void ApiState::when_background_ready(Context& context, std::function<void()> deliver) {
    const ContextState* running = context.internal_state();
    if (context.extension().background().empty() || !running || running->background_ready) {
        deliver();
        return;
    }
    auto& queue = until_background[context.unique_identifier()];
    queue.push_back(std::move(deliver));
    // Only the first queued sender starts the timer. After a flush the queue is gone, so the next
    // sender starts a new one.
    if (queue.size() > 1) return;
    // A background that never finishes loading must not hold its senders for ever.
    struct Wait {
        std::weak_ptr<ApiState> state;
        std::string id;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 5,
        +[](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            // The state is held weakly and the Wait is freed by the destroy notify, so a timer
            // firing after the state is gone does nothing.
            if (auto alive = wait->state.lock()) alive->flush_until_background(wait->id);
            return G_SOURCE_REMOVE;
        },
        new Wait{weak_from_this(), context.unique_identifier()},
        +[](gpointer data) { delete static_cast<Wait*>(data); });
}

void ApiState::flush_until_background(const std::string& id) {
    auto it = until_background.find(id);
    if (it == until_background.end()) return;
    // The queue is moved out and erased before any deliver runs, so a deliver that waits again
    // starts a fresh queue.
    auto waiting = std::move(it->second);
    until_background.erase(it);
    for (auto& deliver : waiting) deliver();
}

// Sends runtime.onStartup when the stored version equals the manifest version. Otherwise it
// records the new version and sends runtime.onInstalled with reason "install", or "update" plus
// previousVersion.
void ApiState::background_ready(Context& context) {
    struct Flush {
        ApiState& state;
        std::string id;
        ~Flush() { state.flush_until_background(id); }
    } flush{*this, context.unique_identifier()};
    WebKitWebView* view = context.background_web_view();
    if (!view) return;
    ExtensionStorage& storage = storage_for(context);
    const std::string version = context.extension().version();
    const auto previous = storage.installed_version();
    if (previous && *previous == version) {
        dispatch_event(view, "", "runtime.onStartup", json::array());
        return;
    }
    json details = {{"reason", previous ? "update" : "install"}, {"temporary", false}};
    if (previous) details["previousVersion"] = *previous;
    storage.set_installed_version(version);
    dispatch_event(view, "", "runtime.onInstalled", json::array({details}));
}

void ApiState::window_opened(const std::shared_ptr<ExtWindow>& window) {
    for (const auto& context : std::vector<std::shared_ptr<Context>>(controller->contexts()))
        broadcast(*context, "windows.onCreated", json::array({window_json(*context, window, false)}), false);
}

void ApiState::window_closed(const std::shared_ptr<ExtWindow>& window) {
    broadcast_all("windows.onRemoved", json::array({controller->window_id(window)}));
}

void ApiState::window_focused(const std::shared_ptr<ExtWindow>& window) {
    // A null window, meaning focus left the app, is reported as -1.
    broadcast_all("windows.onFocusChanged", json::array({window ? controller->window_id(window) : -1}));
}

namespace {

// A tab's new document: the ports of the old one's content scripts go with it.
struct TabWatch {
    std::weak_ptr<ApiState> state;
};
// Marks a view that is already watched, so each view gets one handler; the TabWatch is freed with
// this data.
constexpr const char* kTabWatchKey = "vanu-ext-api-tab-ports";

void watch_tab(ApiState& state, const std::shared_ptr<ExtTab>& tab) {
    WebKitWebView* view = tab->web_view();
    if (!view || g_object_get_data(G_OBJECT(view), kTabWatchKey)) return;
    auto* watch = new TabWatch{state.weak_from_this()};
    // Signal handlers go with the view's dispose, before its data is freed.
    g_object_set_data_full(
        G_OBJECT(view), kTabWatchKey, watch, +[](gpointer data) { delete static_cast<TabWatch*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         // Only a committed load means a new document; at that point every port of
                         // the view, in every world, is closed.
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         if (auto alive = static_cast<TabWatch*>(data)->state.lock())
                             alive->close_ports_of(v, "", true);
                     }),
                     watch);
}

}  // namespace

// Sets up the per-tab watchers, then tells every extension, each with its own tab_json view of the
// tab.
void ApiState::tab_opened(const std::shared_ptr<ExtTab>& tab) {
    if (!tab) return;
    watch_tab(*this, tab);
    watch_zoom(*this, tab);
    commands_tab_opened(*this, tab);
    menus_tab_opened(*this, tab);
    web_navigation_tab_opened(*this, tab);
    for (const auto& context : std::vector<std::shared_ptr<Context>>(controller->contexts()))
        broadcast(*context, "tabs.onCreated", json::array({tab_json(*context, tab)}), false);
}

void ApiState::tab_activated(const std::shared_ptr<ExtTab>& tab, const std::shared_ptr<ExtTab>& previous) {
    if (!tab) return;
    json info = {{"tabId", controller->tab_id(tab)}};
    auto window = tab->window();
    info["windowId"] = window ? controller->window_id(window) : -1;
    if (previous) info["previousTabId"] = controller->tab_id(previous);
    broadcast_all("tabs.onActivated", json::array({info}));
}

void ApiState::tab_closed(const std::shared_ptr<ExtTab>& tab, bool window_is_closing) {
    if (!tab) return;
    const int id = controller->tab_id(tab);
    // Drops the snapshot used by tab_updated, so a later tab with the same id starts fresh.
    tab_snapshots.erase(id);
    auto window = tab->window();
    json info = {{"windowId", window ? controller->window_id(window) : -1}, {"isWindowClosing", window_is_closing}};
    broadcast_all("tabs.onRemoved", json::array({id, info}));
}

void ApiState::tab_updated(const std::shared_ptr<ExtTab>& tab) {
    if (!tab) return;
    // A load to another origin ends the tab's activeTab grants, even if it comes back later.
    for (const auto& context : controller->contexts()) (void)holds_active_tab(*context, tab);
    const int id = controller->tab_id(tab);
    json now = {{"url", tab->url().value_or("")},
                {"title", tab->title().value_or("")},
                {"status", tab->is_loading_complete() ? "complete" : "loading"}};
    // The first update for a tab finds no snapshot, so all three keys count as changed. Later
    // updates report only keys whose values differ from the last snapshot.
    json& before = tab_snapshots[id];
    json change = json::object();
    for (const char* key : {"status", "url", "title"})
        if (!before.is_object() || before[key] != now[key]) change[key] = now[key];
    before = now;
    if (change.empty()) return;
    // Each extension gets the change trimmed to what it may see. If tab_json hides the url, then
    // url and title go too, and a change left empty is not sent. A title-only change reaches no
    // extension without access.
    for (const auto& context : std::vector<std::shared_ptr<Context>>(controller->contexts())) {
        json visible = change;
        json described = tab_json(*context, tab);
        if (!described.contains("url")) {
            visible.erase("url");
            visible.erase("title");
        }
        if (visible.empty()) continue;
        broadcast(*context, "tabs.onUpdated", json::array({id, visible, described}), false);
    }
}

// State is shared so handlers and callbacks can hold it weakly. A missing notification app name
// falls back to GLib's application name, then to "Vanu".
ExtensionApis::ExtensionApis(Controller& controller, ApiEnvironment environment) : state_(std::make_shared<State>()) {
    state_->controller = &controller;
    state_->environment = std::move(environment);
    if (state_->environment.notification_sender.app_name.empty()) {
        const char* name = g_get_application_name();
        state_->environment.notification_sender.app_name = name ? name : "Vanu";
    }
    std::weak_ptr<State> weak = state_;
    // Wraps a handler so that calls arriving once the state is gone, or from a sender without a
    // context, are rejected instead of run.
    auto route = [weak](void (*handler)(ApiState&, const ApiCall&, const Reply&)) {
        return [weak, handler](const ApiCall& call, const Reply& reply) {
            auto state = weak.lock();
            if (!state || !call.sender.context) {
                reply.reject("The extension is not running");
                return;
            }
            handler(*state, call, reply);
        };
    };
    ApiRegistry& apis = controller.apis();
    apis.add("runtime", route(handle_runtime));
    apis.add("storage", route(handle_storage));
    apis.add("tabs", route(handle_tabs));
    apis.add("windows", route(handle_windows));
    apis.add("scripting", route(handle_scripting));
    apis.add("permissions", route(handle_permissions));
    apis.add("notifications", route(handle_notifications));
    apis.add("action", route(handle_action));
    apis.add("alarms", route(handle_alarms));
    apis.add("cookies", route(handle_cookies));
    apis.add("tabView", route(handle_tab_view));
    apis.add("language", route(handle_language));
    apis.add("tabZoom", route(handle_tab_zoom));
    apis.add("commands", route(handle_commands));
    apis.add("contextMenus", route(handle_menus));
    apis.add("declarativeNetRequest", route(handle_net_rules));
    apis.add("webNavigation", route(handle_web_navigation));
    apis.set_shim(api_shim_source());
    // Each world is given the extension's message table and UI locale. It gets an empty object
    // once the state is gone.
    apis.set_world_data([weak](const Context& context) {
        json data = json::object();
        if (auto state = weak.lock()) {
            ExtensionMessages& messages = state->messages_for(context);
            data["messages"] = messages.table_json();
            data["uiLocale"] = messages.ui_locale();
        }
        return data;
    });
    controller.add_observer(state_.get());
    state_->alarms = std::make_shared<AlarmBook>(state_.get());
    controller.add_observer(state_->alarms.get());
    state_->net_rules = std::make_shared<NetRuleBook>(state_.get());
    controller.add_observer(state_->net_rules.get());
}

// Observers are removed before the objects they point at are reset.
ExtensionApis::~ExtensionApis() {
    platform::set_frame_loads_reported(false);
    state_->controller->remove_observer(state_.get());
    state_->controller->remove_observer(state_->alarms.get());
    state_->alarms.reset();
    state_->controller->remove_observer(state_->net_rules.get());
    state_->net_rules.reset();
    // The same names the constructor registers get handlers that reject every call, so none of
    // them reaches a handler of this state.
    for (const char* api : {"runtime", "storage", "tabs", "windows", "scripting", "permissions", "notifications",
                            "action", "alarms", "cookies", "tabView", "language", "tabZoom", "commands", "contextMenus",
                            "declarativeNetRequest", "webNavigation"})
        state_->controller->apis().add(
            api, [](const ApiCall&, const Reply& reply) { reply.reject("The extension is not running"); });
}

}  // namespace vanu::webext
