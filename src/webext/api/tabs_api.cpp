// tabs and windows: the application's windows and web views as the controller knows them.
#include <webkit2/webkit2.h>

#include <utility>

#include "util/url.h"
#include "webext/api/api_state.h"
#include "webext/match_pattern.h"

namespace vanu::webext {

using nlohmann::json;

// Handlers that handle_tabs passes the manifest version 2 executeScript, insertCSS and removeCSS
// calls to.
void run_tab_script(ApiState& state, const ApiCall& call, const std::shared_ptr<ExtTab>& tab, const json& details,
                    const Reply& reply);
void tab_style_sheet(ApiState& state, const ApiCall& call, const std::shared_ptr<ExtTab>& tab, const json& details,
                     bool insert, const Reply& reply);

namespace {

// tabs.query's url: a pattern or a list of them.
Result<std::vector<MatchPattern>> url_patterns(const json& value) {
    // A non-string item or a pattern that fails to parse fails the whole list. An empty array
    // gives no patterns, which query treats as no url filter.
    std::vector<MatchPattern> out;
    std::vector<std::string> texts;
    if (value.is_string()) {
        texts.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!item.is_string()) return fail("url must be a pattern or a list of patterns");
            texts.push_back(item.get<std::string>());
        }
    } else {
        return fail("url must be a pattern or a list of patterns");
    }
    for (const auto& text : texts) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern) return fail("Invalid url pattern '" + text + "'");
        out.push_back(*pattern);
    }
    return out;
}

// Where tabs.update may send a tab: the address as WebKit will read it (leading controls, tabs and
// newlines dropped, relative addresses against the extension's base), and only the web or this
// extension's own pages; an app window has no address bar to show a local file, a source view or a
// script address for what they are.
Result<std::string> navigation_target(const Context& context, const std::string& text) {
    // Relative text resolves against the extension's base URL; if that base does not parse, the
    // text must be absolute.
    auto base = url::parse_url(context.base_url());
    auto parsed = url::parse_url(text, base ? &*base : nullptr);
    if (!parsed) return fail("Invalid url: \"" + text + "\".");
    const std::string& scheme = parsed->scheme();
    if (scheme == "http" || scheme == "https") return parsed->href();
    // Only this extension's own host passes, so "page.html" resolved against the base is allowed,
    // while another extension's page falls through to "Illegal URL".
    if (scheme == kExtensionScheme && parsed->hostname() == context.host_label()) return parsed->href();
    if (scheme == "javascript")
        return fail(
            "JavaScript URLs are not allowed in API based extension navigations. Use "
            "chrome.scripting.executeScript instead.");
    if (scheme == "file") return fail("Cannot navigate to a file URL without local file access.");
    // Any other scheme, such as data: or about:, is rejected, with the address in its parsed form.
    return fail("Illegal URL: " + parsed->href());
}

// Lists the tabs of the windows the context can see, keeping those that every filter present in
// the query info accepts.
void query(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const json& info = arg(call, 0).is_object() ? arg(call, 0) : json::object();
    std::vector<MatchPattern> patterns;
    if (info.contains("url") && !info["url"].is_null()) {
        auto parsed = url_patterns(info["url"]);
        if (!parsed) {
            reply.reject(parsed.error());
            return;
        }
        patterns = std::move(*parsed);
    }
    std::shared_ptr<ExtWindow> only;
    bool window_filter = false;
    if (info.value("currentWindow", false) || info.value("lastFocusedWindow", false)) {
        // With both flags set, currentWindow wins over lastFocusedWindow.
        only = info.value("currentWindow", false) ? state.current_window(call) : state.focused_window(context);
        window_filter = true;
    }
    // windowId overrides both flags; -2 names the caller's current window. An unknown id leaves
    // only empty while the filter is on, so no window passes and the result is an empty array.
    if (info.contains("windowId") && info["windowId"].is_number_integer()) {
        const int id = info["windowId"].get<int>();
        only = id == -2 ? state.current_window(call) : state.controller->window_for_id(id);
        window_filter = true;
    }
    json found = json::array();
    for (const auto& window : state.windows(context)) {
        if (window_filter && window != only) continue;
        for (const auto& tab : window->tabs()) {
            // Null tabs in a window's list are skipped.
            if (!tab) continue;
            json described = state.tab_json(context, tab);
            bool keep = true;
            // Each of these keys must equal the value in the tab's JSON; a key given as null
            // filters nothing.
            for (const char* key : {"active", "highlighted", "pinned", "audible", "discarded", "autoDiscardable",
                                    "status", "index", "incognito"}) {
                if (info.contains(key) && !info[key].is_null() && described[key] != info[key]) keep = false;
            }
            // No tab is reported muted, so muted:true matches nothing, while false or absent keeps
            // every tab.
            if (info.contains("muted") && info["muted"].is_boolean() && info["muted"].get<bool>()) keep = false;
            // Every window counts as "normal"; any other windowType matches nothing.
            if (info.contains("windowType") && info["windowType"].is_string() && info["windowType"] != "normal")
                keep = false;
            // With url patterns given, a tab whose JSON has no url never matches.
            if (!patterns.empty()) {
                bool any = false;
                if (described.contains("url"))
                    for (const auto& pattern : patterns)
                        any = any || pattern.matches_url(described["url"].get<std::string>());
                keep = keep && any;
            }
            // title is a glob pattern; a tab without a title fails it.
            if (info.contains("title") && info["title"].is_string()) {
                keep = keep && described.contains("title") &&
                       glob_matches(info["title"].get<std::string>(), described["title"].get<std::string>());
            }
            if (keep) found.push_back(std::move(described));
        }
    }
    reply.resolve(std::move(found));
}

// Only the url property acts; any other property is ignored and the tab's current JSON is
// returned.
void update(ApiState& state, const ApiCall& call, const std::shared_ptr<ExtTab>& tab, const Reply& reply) {
    Context& context = *call.sender.context;
    const json& props = arg(call, 1).is_object() ? arg(call, 1) : json::object();
    if (props.contains("url")) {
        if (!props["url"].is_string()) {
            reply.reject("url must be a string");
            return;
        }
        auto url = navigation_target(context, props["url"].get<std::string>());
        if (!url) {
            reply.reject(url.error());
            return;
        }
        WebKitWebView* view = tab->web_view();
        if (!view) {
            reply.reject("The tab is closed");
            return;
        }
        // The reply follows at once; it does not wait for the load.
        webkit_web_view_load_uri(view, url->c_str());
    }
    reply.resolve(state.tab_json(context, tab));
}

// Needs the controller's delegate; without one, every create is rejected.
void create(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    ControllerDelegate* delegate = state.controller->delegate();
    if (!delegate) {
        reply.reject("Tabs cannot be created");
        return;
    }
    const json& props = arg(call, 0).is_object() ? arg(call, 0) : json::object();
    NewTabOptions options;
    if (props.contains("url") && props["url"].is_string()) {
        options.url = props["url"].get<std::string>();
        // Text with no ':' is taken as a path inside the extension: "popup.html" becomes the
        // context's URL for it.
        if (options.url.find(':') == std::string::npos) options.url = context.url_for(options.url);
    }
    // New tabs are active unless active:false is given.
    options.active = props.value("active", true);
    if (props.contains("windowId") && props["windowId"].is_number_integer())
        options.window = state.controller->window_for_id(props["windowId"].get<int>());
    // The state is held weakly, while the context is kept alive by the copied shared pointer until
    // the callback runs.
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    auto keep = call.sender.context;
    // The application may decline without an error: the extension then gets no tab and no error.
    delegate->open_new_tab(
        options, context,
        [weak, keep, reply](const std::shared_ptr<ExtTab>& tab, const std::optional<std::string>& error) {
            auto alive = weak.lock();
            // An error takes precedence; a tab whose API state has since gone resolves null, as a
            // declined open does.
            if (error) {
                reply.reject(*error);
            } else if (tab && alive) {
                reply.resolve(alive->tab_json(*keep, tab));
            } else {
                reply.resolve(nullptr);
            }
        });
}

}  // namespace

void handle_tabs(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    if (method == "query") {
        query(state, call, reply);
        return;
    }
    if (method == "getCurrent") {
        // Resolves null when the caller is not in a tab's view, for example a background page.
        auto tab = call.sender.web_view ? state.controller->tab_for_web_view(call.sender.web_view) : nullptr;
        reply.resolve(tab ? state.tab_json(context, tab) : json(nullptr));
        return;
    }
    if (method == "create") {
        create(state, call, reply);
        return;
    }
    // executeScript, insertCSS and removeCSS reach here only under manifest version 2; under any
    // other version they are rejected as not supported.
    const bool tab_first = method == "get" || method == "update" || method == "sendMessage" || method == "connect" ||
                           (context.extension().manifest_version() == 2 &&
                            (method == "executeScript" || method == "insertCSS" || method == "removeCSS"));
    if (!tab_first) {
        reply.reject(not_supported(call));
        return;
    }
    // connect carries the port id first.
    const std::size_t tab_arg = method == "connect" ? 1 : 0;
    // Only get insists on an integer id; for the other methods, tab_by_id judges the argument.
    if (method == "get" && !arg(call, 0).is_number_integer()) {
        reply.reject("A tab id must be a number");
        return;
    }
    std::string error;
    auto tab = state.tab_by_id(call, arg(call, tab_arg), error);
    if (!tab) {
        // connect to a missing tab resolves false instead of failing.
        if (method == "connect") {
            reply.resolve(false);
        } else if (method == "sendMessage" && arg(call, 0).is_number_integer()) {
            // Browsers tell a tab that is not there as they tell one with no listener.
            reply.reject("Could not establish connection. Receiving end does not exist.");
        } else {
            reply.reject(error);
        }
        return;
    }
    if (method == "get") {
        reply.resolve(state.tab_json(context, tab));
    } else if (method == "update") {
        update(state, call, tab, reply);
    } else if (method == "sendMessage" || method == "connect") {
        const json& options = arg(call, 2).is_object() ? arg(call, 2) : json::object();
        // One frame when asked for, else every frame of the tab.
        std::int64_t frame = kEveryFrame;
        if (options.contains("frameId") && !options["frameId"].is_null()) {
            // A frameId that is not an integer, or is negative, is rejected with the browsers'
            // signature error.
            if (!options["frameId"].is_number_integer() || options["frameId"].get<std::int64_t>() < 0) {
                reply.reject("Error in invocation of tabs." + method + ": No matching signature.");
                return;
            }
            frame = options["frameId"].get<std::int64_t>();
        }
        WebKitWebView* view = tab->web_view();
        std::vector<Endpoint> targets;
        // A closed view leaves targets empty, and the message or port is handed on with no
        // endpoint.
        if (view) targets.push_back(endpoint_of(view, context.content_world(), frame));
        if (method == "sendMessage") {
            send_message_to(state, call, targets, arg(call, 1), reply);
        } else if (!arg(call, 0).is_string()) {
            reply.reject("A port id is required");
        } else {
            open_port(state, call, arg(call, 0).get<std::string>(), targets, options, reply);
        }
    } else if (method == "executeScript") {
        run_tab_script(state, call, tab, arg(call, 1), reply);
    } else {
        // The only methods left here are insertCSS and removeCSS; the flag tells them apart.
        tab_style_sheet(state, call, tab, arg(call, 1), method == "insertCSS", reply);
    }
}

void handle_windows(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    // windows.get takes its options second, after the id; the other methods take them first.
    const std::size_t info_arg = method == "get" ? 1 : 0;
    const json& info = arg(call, info_arg).is_object() ? arg(call, info_arg) : json::object();
    const bool populate = info.value("populate", false);
    std::shared_ptr<ExtWindow> window;
    if (method == "getAll") {
        json all = json::array();
        // getAll returns every window the context sees, with tabs included only when populate is
        // true.
        for (const auto& each : state.windows(context)) all.push_back(state.window_json(context, each, populate));
        reply.resolve(std::move(all));
        return;
    }
    if (method == "getCurrent") {
        window = state.current_window(call);
    } else if (method == "getLastFocused") {
        window = state.focused_window(context);
    } else if (method == "get") {
        if (!arg(call, 0).is_number_integer()) {
            reply.reject("A window id must be a number");
            return;
        }
        const int id = arg(call, 0).get<int>();
        // -2 names the caller's current window, as in tabs.query.
        window = id == -2 ? state.current_window(call) : state.controller->window_for_id(id);
        // get names the missing id; getCurrent and getLastFocused with no window reach the generic
        // rejection below.
        if (!window) {
            reply.reject("No window with id: " + std::to_string(id) + ".");
            return;
        }
    } else {
        reply.reject(not_supported(call));
        return;
    }
    if (!window) {
        reply.reject("No current window");
        return;
    }
    reply.resolve(state.window_json(context, window, populate));
}

}  // namespace vanu::webext
