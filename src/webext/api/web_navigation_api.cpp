// chrome.webNavigation: the load stages of each tab's frames, told to the extensions that hold the
// permission, and the frames of a tab on request.
//
// The top frame's navigation starts, fails and same-document address changes are seen on the view;
// every frame's new documents, DOMContentLoaded and load events come from the web process in the
// order they happen there (webprocess/frame_loads.cpp). A subframe's navigation is seen only once
// its document is there, so its onBeforeNavigate comes right before its onCommitted, and a subframe
// whose load fails tells nothing.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/web/command_bridge.h"
#include "webext/api/api_state.h"
#include "webprocess/protocol.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

namespace protocol = vanu::bridge_protocol;

constexpr const char* kWatchKey = "vanu-ext-navigation";

double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The browsers' names for a failed load.
std::string error_text(const GError* error) {
    if (!error) return "net::ERR_FAILED";
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return "net::ERR_CONNECTION_REFUSED";
            case G_IO_ERROR_TIMED_OUT: return "net::ERR_CONNECTION_TIMED_OUT";
            case G_IO_ERROR_HOST_UNREACHABLE: return "net::ERR_ADDRESS_UNREACHABLE";
            case G_IO_ERROR_NETWORK_UNREACHABLE: return "net::ERR_INTERNET_DISCONNECTED";
            case G_IO_ERROR_CONNECTION_CLOSED: return "net::ERR_CONNECTION_CLOSED";
            case G_IO_ERROR_CANCELLED: return "net::ERR_ABORTED";
            default: break;
        }
    }
    if (error->domain == G_RESOLVER_ERROR) return "net::ERR_NAME_NOT_RESOLVED";
    if (error->domain == G_TLS_ERROR) return "net::ERR_SSL_PROTOCOL_ERROR";
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return "net::ERR_ABORTED";
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return "net::ERR_FILE_NOT_FOUND";
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return "net::ERR_UNKNOWN_URL_SCHEME";
            default: break;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        if (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) return "net::ERR_UNSAFE_PORT";
        // A download, or a navigation the program took over.
        return "net::ERR_ABORTED";
    }
    return "net::ERR_FAILED";
}

// What one tab's view has shown of its navigations.
struct TabNavigation {
    std::weak_ptr<ApiState> state;
    std::weak_ptr<ExtTab> tab;

    // The last navigation the view decided on since its last load started.
    struct Action {
        std::string uri;
        WebKitNavigationType type = WEBKIT_NAVIGATION_TYPE_OTHER;
    };
    std::optional<Action> action;

    // The top frame's navigation in flight: from its start to its document.
    bool provisional = false;
    std::string transition = "link";
    std::set<std::string> qualifiers;
    bool had_document = false;       // the view has shown a document of its own before
    bool awaiting_document = false;  // the top frame's navigation has started, its document not come

    // After a failed load WebKit shows its error page at the failed address: not a navigation.
    std::string failed_uri;
    bool error_page = false;

    std::string committed_uri;  // the top frame's address as last told
    std::string top_document;
    // Subframes that have had a document under the present top document.
    std::set<std::int64_t> subframes_seen;
    // Frame -> its document, as last committed.
    std::map<std::int64_t, std::string> documents;
};

json qualifiers_json(const std::set<std::string>& qualifiers) {
    json out = json::array();
    // In the browsers' order.
    for (const char* q : {"client_redirect", "server_redirect", "forward_back", "from_address_bar"})
        if (qualifiers.count(q)) out.push_back(q);
    return out;
}

void emit(ApiState& state, const std::string& event, const json& details) {
    for (const auto& context : std::vector<std::shared_ptr<Context>>(state.controller->contexts())) {
        if (!context->has_permission("webNavigation")) continue;
        std::weak_ptr<ApiState> weak = state.weak_from_this();
        state.when_background_ready(*context, [weak, id = context->unique_identifier(), event, details] {
            auto alive = weak.lock();
            if (!alive) return;
            if (auto target = alive->controller->context_for_identifier(id))
                alive->broadcast(*target, "webNavigation." + event, json::array({details}), false);
        });
    }
}

json frame_details(int tab_id, const std::string& url, std::int64_t frame, std::int64_t parent,
                   const std::string& parent_document, double time) {
    json out = {{"tabId", tab_id},
                {"url", url},
                {"processId", -1},
                {"frameId", frame},
                {"parentFrameId", parent},
                {"timeStamp", time},
                {"frameType", frame == 0 ? "outermost_frame" : "sub_frame"},
                {"documentLifecycle", "active"}};
    if (!parent_document.empty()) out["parentDocumentId"] = parent_document;
    return out;
}

int tab_number(ApiState& state, TabNavigation& watch) {
    auto tab = watch.tab.lock();
    return tab ? state.controller->tab_id(tab) : -1;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* watch = static_cast<TabNavigation*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    watch->action = TabNavigation::Action{uri ? uri : "", webkit_navigation_action_get_navigation_type(action)};
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* watch = static_cast<TabNavigation*>(data);
    auto state = watch->state.lock();
    if (!state) return;
    const char* shown = webkit_web_view_get_uri(view);
    const std::string uri = shown ? shown : "";
    switch (event) {
        case WEBKIT_LOAD_STARTED: {
            auto action = std::exchange(watch->action, std::nullopt);
            // WebKit's error page comes without a decision of its own.
            watch->error_page = !action && !watch->failed_uri.empty() && uri == watch->failed_uri;
            watch->failed_uri.clear();
            watch->provisional = true;
            watch->awaiting_document = !watch->error_page;
            watch->qualifiers.clear();
            if (watch->error_page) return;
            // A page's own navigation shows its address only at its commit: the decision has it.
            const std::string url = action && !action->uri.empty() ? action->uri : uri;
            watch->transition = "link";
            if (action) {
                switch (action->type) {
                    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
                    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: watch->transition = "form_submit"; break;
                    case WEBKIT_NAVIGATION_TYPE_RELOAD: watch->transition = "reload"; break;
                    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: watch->qualifiers.insert("forward_back"); break;
                    case WEBKIT_NAVIGATION_TYPE_OTHER:
                        // The program's own first load of a window it opened, as a browser's start page.
                        if (!watch->had_document && !opener_of(view)) watch->transition = "start_page";
                        break;
                    default: break;
                }
            }
            emit(*state, "onBeforeNavigate", frame_details(tab_number(*state, *watch), url, 0, -1, "", now_ms()));
            return;
        }
        case WEBKIT_LOAD_REDIRECTED: watch->qualifiers.insert("server_redirect"); return;
        case WEBKIT_LOAD_COMMITTED:
            watch->provisional = false;
            watch->committed_uri = uri;
            return;
        case WEBKIT_LOAD_FINISHED: watch->provisional = false; return;
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer data) {
    auto* watch = static_cast<TabNavigation*>(data);
    auto state = watch->state.lock();
    if (!state || event == WEBKIT_LOAD_COMMITTED || watch->error_page) return FALSE;
    watch->provisional = false;
    const std::string url = failing_uri ? failing_uri : "";
    watch->failed_uri = url;
    json details = frame_details(tab_number(*state, *watch), url, 0, -1, "", now_ms());
    // The document the navigation would have made, as browsers name it.
    std::string document;
    for (int i = 0; i < 32; ++i) document.push_back("0123456789ABCDEF"[g_random_int_range(0, 16)]);
    details["documentId"] = document;
    details["error"] = error_text(error);
    emit(*state, "onErrorOccurred", details);
    return FALSE;
}

// The top frame's address changed within its document: a fragment the view navigated to (it decided
// on that navigation), or an address a script gave it through the history API.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* watch = static_cast<TabNavigation*>(data);
    auto state = watch->state.lock();
    if (!state || watch->provisional || watch->error_page || watch->top_document.empty()) return;
    const char* shown = webkit_web_view_get_uri(view);
    const std::string uri = shown ? shown : "";
    if (uri.empty() || uri == watch->committed_uri) return;
    // A load the program asks for shows its address before it starts; the history already has the
    // address a document gave itself.
    WebKitBackForwardListItem* current =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    if (!current || g_strcmp0(webkit_back_forward_list_item_get_uri(current), uri.c_str()) != 0) return;
    auto action = std::exchange(watch->action, std::nullopt);
    const bool traversal = action && action->type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    const bool fragment =
        action && action->uri == uri && (!traversal || without_fragment(uri) == without_fragment(watch->committed_uri));
    watch->committed_uri = uri;
    json details = frame_details(tab_number(*state, *watch), uri, 0, -1, "", now_ms());
    details["documentId"] = watch->top_document;
    details["transitionType"] = "link";
    details["transitionQualifiers"] = traversal ? json::array({"forward_back"}) : json::array();
    emit(*state, fragment ? "onReferenceFragmentUpdated" : "onHistoryStateUpdated", details);
}

// A stage of a frame's document, from the web process.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::kFrameLoad) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    auto* watch = static_cast<TabNavigation*>(data);
    auto state = watch->state.lock();
    if (!state || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kFrameLoadType)))
        return TRUE;
    const char *stage = "", *document = "", *parent_document = "", *url = "";
    gint64 frame = 0, parent = -1;
    double time = 0;
    g_variant_get(parameters, "(&sx&sx&s&sd)", &stage, &frame, &document, &parent, &parent_document, &url, &time);
    if (watch->error_page) return TRUE;
    const std::string name = stage;
    const int tab = tab_number(*state, *watch);
    json details = frame_details(tab, url, frame, parent, parent_document, time);
    details["documentId"] = document;
    if (name == "committed") {
        // A document WebKit gave a frame as it made it, before any navigation, is no navigation.
        const bool blank = std::string_view(url).empty() || std::string_view(url) == "about:blank";
        if (blank && (frame == 0 ? !watch->awaiting_document : !watch->documents.count(frame))) return TRUE;
        auto& known = watch->documents[frame];
        if (known == document) return TRUE;
        known = document;
        if (frame == 0) {
            watch->awaiting_document = false;
            watch->top_document = document;
            watch->committed_uri = url;
            watch->subframes_seen.clear();
            watch->documents = {{0, document}};
            watch->had_document = true;
            details["transitionType"] = watch->transition;
            details["transitionQualifiers"] = qualifiers_json(watch->qualifiers);
            watch->transition = "link";
            watch->qualifiers.clear();
        } else {
            const bool again = !watch->subframes_seen.insert(frame).second;
            json before = frame_details(tab, url, frame, parent, parent_document, time);
            emit(*state, "onBeforeNavigate", before);
            details["transitionType"] = again ? "manual_subframe" : "auto_subframe";
            details["transitionQualifiers"] = json::array();
        }
        emit(*state, "onCommitted", details);
    } else if (name == "dom") {
        emit(*state, "onDOMContentLoaded", details);
    } else if (name == "completed") {
        emit(*state, "onCompleted", details);
    } else if (name == "fragment") {
        details["transitionType"] = "manual_subframe";
        details["transitionQualifiers"] = json::array();
        emit(*state, "onReferenceFragmentUpdated", details);
    }
    return TRUE;
}

// ---- getFrame and getAllFrames ---------------------------------------------------------------

struct FrameInfo {
    std::int64_t id = 0;
    std::string document;
    std::int64_t parent = -1;
    std::string parent_document;
    std::string url;
};

struct TreeCall {
    std::function<void(std::vector<FrameInfo>)> done;
};

void frame_tree(WebKitWebView* view, std::function<void(std::vector<FrameInfo>)> done) {
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(protocol::kFrameTree, nullptr), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<TreeCall> call(static_cast<TreeCall*>(data));
            g_autoptr(WebKitUserMessage) reply =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::vector<FrameInfo> frames;
            GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
            if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kFrameTreeReplyType))) {
                g_autoptr(GVariantIter) list = nullptr;
                g_variant_get(parameters, "(a(xsxss))", &list);
                FrameInfo info;
                const char *document = "", *parent_document = "", *url = "";
                while (g_variant_iter_next(list, "(x&sx&s&s)", &info.id, &document, &info.parent, &parent_document,
                                           &url)) {
                    info.document = document;
                    info.parent_document = parent_document;
                    info.url = url;
                    frames.push_back(info);
                }
            }
            // The top frame first, then the others as they were made.
            std::stable_sort(frames.begin(), frames.end(),
                             [](const FrameInfo& a, const FrameInfo& b) { return a.id == 0 && b.id != 0; });
            call->done(std::move(frames));
        },
        new TreeCall{std::move(done)});
}

json frame_json(const FrameInfo& frame, const TabNavigation* watch, bool with_ids) {
    json out = json::object();
    // A frame whose last navigation failed shows WebKit's error page at the failed address.
    out["errorOccurred"] = frame.id == 0 && watch && watch->error_page;
    if (with_ids) {
        out["processId"] = -1;
        out["frameId"] = frame.id;
    }
    out["url"] = frame.url;
    out["parentFrameId"] = frame.parent;
    out["documentId"] = frame.document;
    if (!frame.parent_document.empty()) out["parentDocumentId"] = frame.parent_document;
    out["documentLifecycle"] = "active";
    out["frameType"] = frame.id == 0 ? "outermost_frame" : "sub_frame";
    return out;
}

void get_frames(ApiState& state, const ApiCall& call, const Reply& reply, bool all) {
    const json& details = arg(call, 0);
    if (!details.is_object()) {
        reply.reject("The details must be an object");
        return;
    }
    std::shared_ptr<ExtTab> tab;
    if (details.contains("tabId")) {
        if (!details["tabId"].is_number_integer()) {
            reply.reject("tabId must be an integer");
            return;
        }
        tab = state.controller->tab_for_id(details["tabId"].get<int>());
    }
    std::optional<std::int64_t> frame_id;
    std::string document_id;
    if (!all) {
        if (details.contains("frameId") && details["frameId"].is_number_integer())
            frame_id = details["frameId"].get<std::int64_t>();
        if (details.contains("documentId") && details["documentId"].is_string())
            document_id = details["documentId"].get<std::string>();
        if (!frame_id && document_id.empty()) {
            reply.reject("Either documentId or both tabId and frameId must be specified.");
            return;
        }
        // A document id alone names its tab too.
        if (!tab && !details.contains("tabId") && !document_id.empty()) {
            for (const auto& window : state.windows(*call.sender.context))
                for (const auto& candidate : window->tabs()) {
                    WebKitWebView* view = candidate ? candidate->web_view() : nullptr;
                    auto* watch =
                        view ? static_cast<TabNavigation*>(g_object_get_data(G_OBJECT(view), kWatchKey)) : nullptr;
                    if (!watch) continue;
                    for (const auto& [frame, document] : watch->documents)
                        if (document == document_id) tab = candidate;
                }
        }
    }
    WebKitWebView* view = tab ? tab->web_view() : nullptr;
    if (!view) {
        reply.resolve(nullptr);
        return;
    }
    std::weak_ptr<ExtTab> weak_tab = tab;
    frame_tree(view, [reply, all, frame_id, document_id, weak_tab](const std::vector<FrameInfo>& frames) {
        auto still = weak_tab.lock();
        WebKitWebView* alive = still ? still->web_view() : nullptr;
        auto* watch = alive ? static_cast<TabNavigation*>(g_object_get_data(G_OBJECT(alive), kWatchKey)) : nullptr;
        if (all) {
            json out = json::array();
            for (const auto& frame : frames) out.push_back(frame_json(frame, watch, true));
            reply.resolve(std::move(out));
            return;
        }
        for (const auto& frame : frames) {
            if (frame_id && frame.id != *frame_id) continue;
            if (!document_id.empty() && frame.document != document_id) continue;
            reply.resolve(frame_json(frame, watch, false));
            return;
        }
        reply.resolve(nullptr);
    });
}

}  // namespace

void handle_web_navigation(ApiState& state, const ApiCall& call, const Reply& reply) {
    if (!call.sender.context->has_permission("webNavigation")) {
        reply.reject("The extension has no permission for webNavigation");
        return;
    }
    if (call.method == "getFrame") return get_frames(state, call, reply, false);
    if (call.method == "getAllFrames") return get_frames(state, call, reply, true);
    reply.reject(not_supported(call));
}

void web_navigation_contexts_changed(ApiState& state) {
    bool wanted = false;
    for (const auto& context : state.controller->contexts())
        wanted = wanted || context->has_permission("webNavigation");
    platform::set_frame_loads_reported(wanted);
}

void web_navigation_tab_opened(ApiState& state, const std::shared_ptr<ExtTab>& tab) {
    WebKitWebView* view = tab->web_view();
    if (!view || g_object_get_data(G_OBJECT(view), kWatchKey)) return;
    auto* watch = new TabNavigation{};
    watch->state = state.weak_from_this();
    watch->tab = tab;
    const char* shown = webkit_web_view_get_uri(view);
    watch->committed_uri = shown ? shown : "";
    // Signal handlers go with the view's dispose, before its data is freed.
    g_object_set_data_full(
        G_OBJECT(view), kWatchKey, watch, +[](gpointer data) { delete static_cast<TabNavigation*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), watch);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), watch);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), watch);

    // A page's popup is a navigation target its opener made.
    WebKitWebView* opener = opener_of(view);
    auto source = opener ? state.controller->tab_for_web_view(opener) : nullptr;
    if (!source) return;
    auto url = requested_address(view);
    json details = {{"sourceTabId", state.controller->tab_id(source)},
                    {"sourceProcessId", -1},
                    {"sourceFrameId", 0},
                    {"url", url.value_or("")},
                    {"tabId", state.controller->tab_id(tab)},
                    {"timeStamp", now_ms()}};
    emit(state, "onCreatedNavigationTarget", details);
}

}  // namespace vanu::webext
