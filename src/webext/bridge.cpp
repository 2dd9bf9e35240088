/*
 * Connects extension JavaScript running in WebKit script worlds to the native extension APIs.
 * connect_bridge registers a reply-capable message handler for a host label and world kind, and
 * stores the signal id on the content manager so disconnect_bridge can undo it. on_message checks
 * each message's token against the extension context and finds the web view through the weak
 * reference left by set_view_of_manager. It then either answers the engine's own calls directly or
 * hands an ApiCall to the controller's dispatcher with a reply sink. bridge_source builds the
 * injected bridge script with its configuration embedded through script_with_data.
 */
#include <webkit2/webkit2.h>

#include "util/json_bounded.h"
#include "vanu_webext_scripts.h"
#include "webext/controller.h"
#include "webext/engine_internal.h"
#include "webext/scheme.h"

namespace vanu::webext {

namespace {

// Key under which the content manager keeps a weak reference to its web view; without it,
// on_message refuses every call.
constexpr const char* kViewKey = "vanu-ext-view";

// Per-handler state owned by the signal connection. The weak controller handle turns a message
// that arrives after the controller is gone into a null controller and a "Not allowed" answer.
struct HandlerData {
    std::weak_ptr<Controller*> controller;
    std::string label;
    WorldKind kind;
};

// Distinct per label and world, so one label can keep a handler id in several worlds of the same
// manager.
std::string handler_key(const std::string& label, const std::string& world) {
    return "vanu-ext-handler:" + label + ":" + world;
}

// Every path answers the message, either now or later through the sink, and returns TRUE so WebKit
// waits for that reply.
gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* handler = static_cast<HandlerData*>(data);
    auto alive = handler->controller.lock();
    Controller* controller = alive ? *alive : nullptr;
    g_autofree gchar* text = jsc_value_to_string(value);
    // Text that is null or fails bounded parsing ends up as a non-object and is refused by the
    // check below.
    nlohmann::json message = vanu::json::parse_bounded_or_discarded(text ? text : "");
    JSCContext* js = jsc_value_get_context(value);
    // The replace error handler makes dump substitute invalid UTF-8 instead of throwing, so a bad
    // string cannot escape as an exception.
    auto answer = [js](WebKitScriptMessageReply* r, const nlohmann::json& out) {
        const std::string body = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        g_autoptr(JSCValue) v = jsc_value_new_string(js, body.c_str());
        webkit_script_message_reply_return_value(r, v);
    };
    auto context = controller ? controller->context_for_host(handler->label) : nullptr;
    // Missing fields read as null and fail these type checks. The token must equal the context's
    // internal token exactly, and api and method must be strings.
    if (!message.is_object() || !context || !context->internal_state() || !message["t"].is_string() ||
        message["t"].get<std::string>() != context->internal_state()->token || !message["api"].is_string() ||
        !message["method"].is_string()) {
        answer(reply, {{"ok", false}, {"error", "Not allowed"}});
        return TRUE;
    }
    // The autoptr releases the view when on_message returns. The popup swap below drops that
    // reference and takes one on the popup, so the release stays balanced.
    g_autoptr(WebKitWebView) view = view_of_manager(ucm);
    if (!view) {
        answer(reply, {{"ok", false}, {"error", "Not allowed"}});
        return TRUE;
    }
    // A popup's content world speaks through its opener's manager and names its own view.
    if (handler->kind == WorldKind::Content && message["view"].is_number_unsigned()) {
        // An unknown view id keeps the opener's view as the sender.
        if (WebKitWebView* popup = opened_view(view, message["view"].get<std::uint64_t>())) {
            g_object_unref(view);
            view = WEBKIT_WEB_VIEW(g_object_ref(popup));
        }
    }
    ApiCall call;
    call.api = message["api"].get<std::string>();
    call.method = message["method"].get<std::string>();
    if (message["args"].is_array()) call.args = message["args"];
    call.sender.context = context;
    call.sender.web_view = view;
    call.sender.url = message["url"].is_string() ? message["url"].get<std::string>() : "";
    // A missing or non-boolean "top" counts as the top frame.
    call.sender.top_frame = !message["top"].is_boolean() || message["top"].get<bool>();
    // The frame the web process told the world it is in; the top frame is 0 whatever it says.
    const nlohmann::json& frame = message["frame"];
    // With top false and frameId 3, frame_id is 3; with top true it stays 0. A non-top frame
    // without an unsigned frameId gets -1.
    call.sender.frame_id = call.sender.top_frame ? 0 : -1;
    if (frame.is_object()) {
        if (!call.sender.top_frame && frame["frameId"].is_number_unsigned())
            call.sender.frame_id = frame["frameId"].get<std::int64_t>();
        if (frame["documentId"].is_string()) call.sender.document_id = frame["documentId"].get<std::string>();
    }
    if (handler->kind == WorldKind::Content && call.api == "__idle") {
        // The engine's own: the top frame is ready for its idle scripts.
        const char* uri = webkit_web_view_get_uri(view);
        // Strips the fragment, so "…/a#x" and "…/a" name the same document. A report from a
        // document the view no longer shows runs nothing, but it is still answered as ok.
        auto document = [](const std::string& u) { return u.substr(0, u.find('#')); };
        if (call.sender.top_frame && uri && document(call.sender.url) == document(uri))
            run_idle_scripts(*context, view, uri);
        answer(reply, {{"ok", true}, {"value", nullptr}});
        return TRUE;
    }
    // The controller is non-null here, because the context came from it.
    if (handler->kind == WorldKind::Content) {
        call.sender.kind = SenderKind::ContentScript;
        call.sender.world = context->content_world();
        call.sender.tab = controller->tab_for_web_view(view);
    } else {
        // Only a frame that shows this extension's own page speaks for it, whatever the top
        // document around it is: the bridge opens only there, and with the token only it can call.
        if (call.sender.url.rfind(context->base_url(), 0) != 0) {
            answer(reply, {{"ok", false}, {"error", "Not allowed"}});
            return TRUE;
        }
        // Only the context's own background view counts as Background.
        call.sender.kind = view == context->background_web_view() ? SenderKind::Background : SenderKind::ExtensionPage;
        // A page of the extension framed into a web page (a web-accessible one) is in that tab.
        const char* uri = webkit_web_view_get_uri(view);
        // A tab is set only when the view's top document is not an extension page, for example
        // when the page is framed into a web page.
        if (!uri || std::string(uri).rfind(context->base_url(), 0) != 0)
            call.sender.tab = controller->tab_for_web_view(view);
        // Answered as ok even when the sender or the method does not match, so the page never
        // waits on it.
        if (call.api == "__background") {
            // The engine's own: the service worker's top level has run.
            if (call.sender.kind == SenderKind::Background && call.method == "started")
                background_started(*controller, handler->label);
            answer(reply, {{"ok", true}, {"value", nullptr}});
            return TRUE;
        }
    }
    // The extra references keep the reply and the context alive past this handler, since dispatch
    // may answer asynchronously; the sink releases both.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // The sink owns the reply and the script context; Reply calls it exactly once.
    auto sink = [reply, js, answer](Result<nlohmann::json> result) {
        if (result) {
            answer(reply, {{"ok", true}, {"value", *result}});
        } else {
            answer(reply, {{"ok", false}, {"error", result.error()}});
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    controller->apis().dispatch(call, Reply(sink));
    return TRUE;
}

}  // namespace

// Takes the first name from g_get_language_names, cuts the codeset and the modifier, and maps C,
// POSIX or an empty name to "en". For example, "pt_BR.UTF-8" becomes "pt-BR".
std::string ui_language() {
    const gchar* const* names = g_get_language_names();
    std::string lang = names && names[0] ? names[0] : "en";
    if (auto cut = lang.find_first_of(".@"); cut != std::string::npos) lang.resize(cut);
    if (lang == "C" || lang == "POSIX" || lang.empty()) lang = "en";
    for (char& c : lang)
        if (c == '_') c = '-';
    return lang;
}

// FramedPages gets its own prefix, so a label's framed-page handler and its other handler never
// share a name.
std::string handler_name(const std::string& label, WorldKind kind) {
    return (kind == WorldKind::FramedPages ? "vanuExtFrame_" : "vanuExt_") + label;
}

std::string handler_name(const Context& context, WorldKind kind) { return handler_name(context.host_label(), kind); }

std::string bridge_source(const Context& context, WorldKind kind) {
    const Extension& ext = context.extension();
    std::string background_path;
    // An explicit background page wins; otherwise any background uses the generated page. With no
    // background at all, the path stays empty.
    if (!ext.background().page.empty()) {
        background_path = "/" + ext.background().page;
    } else if (!ext.background().empty()) {
        background_path = std::string("/") + kGeneratedBackgroundPage;
    }
    const nlohmann::json config = {
        {"id", context.unique_identifier()},
        {"baseURL", context.base_url()},
        {"handler", handler_name(context, kind)},
        {"token", context.internal_state() ? context.internal_state()->token : std::string()},
        {"manifest", ext.manifest()},
        {"uiLanguage", ui_language()},
        {"data", context.controller() ? context.controller()->apis().world_data(context) : nlohmann::json::object()},
    };
    const nlohmann::json data = {
        {"kind", kind == WorldKind::Content ? "content" : "page"},
        {"origin", context.base_url().substr(0, context.base_url().size() - 1)},
        {"background", background_path},
        {"config", config},
    };
    return script_with_data(webext_scripts::bridge_js, "/*@data*/null", data);
}

// Replaces only the last occurrence of the marker. If the marker is absent, the script is returned
// unchanged.
std::string script_with_data(std::string_view script, std::string_view marker, const nlohmann::json& data) {
    std::string out(script);
    const auto at = out.rfind(marker);
    if (at == std::string::npos) return out;
    // One line, so the script's lines stay its file's lines.
    out.replace(at, marker.size(), data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return out;
}

std::string engine_script_uri(std::string_view file_name) { return "vanu-webext/" + std::string(file_name); }

// Adds a newline first if needed, so the sourceURL comment never joins the script's last line.
std::string named_user_script(std::string_view text, std::string_view uri) {
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append("//# sourceURL=").append(uri).push_back('\n');
    return out;
}

void connect_bridge(WebKitUserContentManager* ucm, Controller* controller, const std::string& label,
                    const std::string& world, WorldKind kind) {
    const std::string name = handler_name(label, kind);
    // An empty world means the default world, passed as nullptr. If registration fails, nothing is
    // connected and no HandlerData is allocated.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            ucm, name.c_str(), world.empty() ? nullptr : world.c_str()))
        return;
    auto* data = new HandlerData{controller->weak_handle(), label, kind};
    const std::string signal = "script-message-with-reply-received::" + name;
    // The closure's destroy notify deletes the HandlerData when the handler is disconnected.
    gulong id = g_signal_connect_data(
        ucm, signal.c_str(), G_CALLBACK(on_message), data,
        +[](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); }, GConnectFlags(0));
    g_object_set_data(G_OBJECT(ucm), handler_key(label, world).c_str(), GSIZE_TO_POINTER(id));
}

void disconnect_bridge(WebKitUserContentManager* ucm, const std::string& label, const std::string& world,
                       WorldKind kind) {
    const std::string key = handler_key(label, world);
    gulong id = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(ucm), key.c_str()));
    // An id of zero means nothing was connected for this label and world, so there is nothing to
    // undo.
    if (!id) return;
    g_signal_handler_disconnect(ucm, id);
    g_object_set_data(G_OBJECT(ucm), key.c_str(), nullptr);
    const std::string name = handler_name(label, kind);
    // Unregisters in the same world form that connect_bridge registered with.
    if (world.empty()) {
        webkit_user_content_manager_unregister_script_message_handler(ucm, name.c_str());
    } else {
        webkit_user_content_manager_unregister_script_message_handler_in_world(ucm, name.c_str(), world.c_str());
    }
}

WebKitWebView* view_of_manager(WebKitUserContentManager* ucm) {
    auto* weak = static_cast<WeakObject*>(g_object_get_data(G_OBJECT(ucm), kViewKey));
    return weak ? static_cast<WebKitWebView*>(weak->get()) : nullptr;
}

// Replacing the value deletes the previous WeakObject through the destroy notify. The weak
// reference leaves the view's lifetime alone.
void set_view_of_manager(WebKitUserContentManager* ucm, WebKitWebView* view) {
    g_object_set_data_full(
        G_OBJECT(ucm), kViewKey, new WeakObject(view), +[](gpointer d) { delete static_cast<WeakObject*>(d); });
}

}  // namespace vanu::webext
