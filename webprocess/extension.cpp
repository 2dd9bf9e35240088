// Web-process extension: defines the page globals of each frame (window.vanuConfig, and in the top
// frame the internal bridge window.__VANU_INTERNALS__) and carries page calls to the UI process.
//
// Why an extension and not user scripts: a popup made with a related view shares its opener's user
// scripts and message handlers, so per-view data (the label, the popup flag) cannot come from them,
// and script-message handlers do not say which frame or origin sent a message. Here every call
// leaves with the exact sending frame's address and origin, on the page it belongs to.
//
// Sub-frames get window.vanuConfig only: no bridge at all, so a cross-origin iframe reaches nothing.
// A same-origin iframe can still call its top frame's functions; such a call counts as the top
// frame's, which has the same origin. A frame of another origin that reaches the top frame through
// a relaxed document.domain cannot be told from it, so then the top frame reaches nothing either,
// for as long as it shows that document.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/diagnose.h"
#include "vanu_webprocess_scripts.h"
#include "webprocess/content_worlds.h"
#include "webprocess/context_menu.h"
#include "webprocess/ext_frames.h"
#include "webprocess/frame_loads.h"
#include "webprocess/protocol.h"

namespace {

namespace protocol = vanu::bridge_protocol;

struct PageData {
    bool known = false;
    std::string label;
    std::string config_json;
    bool is_popup = false;
};

struct PageState {
    PageData data;
    // The top frame whose document got window-object-cleared before the page data arrived.
    GWeakRef pending_config_frame;
    bool config_pending = false;
    // The page's top frame, once it has had a document.
    GWeakRef top_frame;

    PageState() {
        g_weak_ref_init(&pending_config_frame, nullptr);
        g_weak_ref_init(&top_frame, nullptr);
    }
    ~PageState() {
        g_weak_ref_clear(&pending_config_frame);
        g_weak_ref_clear(&top_frame);
    }
    PageState(const PageState&) = delete;
    PageState& operator=(const PageState&) = delete;
};

WebKitWebExtension* g_extension = nullptr;
// Only touched on the web process's main thread.
std::map<guint64, PageState> g_pages;

// An isolated world of our own, where the page cannot tamper with what `self.origin` reports.
WebKitScriptWorld* origin_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("vanu-bridge-origin");
    return world;
}

// Evaluates one of our scripts (scripts/webprocess/) under its own address, so that stack frames
// name its file.
JSCValue* evaluate_script(JSCContext* context, std::string_view script, const char* file_name) {
    const std::string uri = std::string("vanu-webprocess/") + file_name;
    return jsc_context_evaluate_with_source_uri(context, script.data(), static_cast<gssize>(script.size()), uri.c_str(),
                                                1);
}

// window.__VANU_INTERNALS__ is built before any page script of the document runs
// (scripts/webprocess/internals.js), so the built-ins it keeps are the engine's own.
//
// The engine's window.open is wrapped in every frame (scripts/webprocess/open_wrapper.js), before any
// page script keeps a copy of it: the UI process hears whether the features ask for a size, and
// which, before the engine asks it for a window, so an unsized request it refuses gives the page
// null and uses up nothing, and a popup has its size before its first document. What the engine
// reads as a size: width (or innerWidth) and height (or innerHeight) with a leading number above 0.

// ---- settling the page's promises ------------------------------------------------------------

struct Pending {
    JSCValue* resolve;
    JSCValue* reject;
    // Passkey replies resolve with the reply text itself, command replies with the JSON value.
    bool resolve_with_text;
    std::string command;

    Pending(JSCValue* res, JSCValue* rej, bool text, std::string name = {})
        : resolve(JSC_VALUE(g_object_ref(res))),
          reject(JSC_VALUE(g_object_ref(rej))),
          resolve_with_text(text),
          command(std::move(name)) {}
    ~Pending() {
        g_object_unref(resolve);
        g_object_unref(reject);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

void call_with(JSCValue* function, JSCValue* argument) {
    g_autoptr(JSCValue) result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    jsc_context_clear_exception(jsc_value_get_context(function));
}

void reject_with(const Pending& pending, const char* message) {
    g_autoptr(JSCValue) text = jsc_value_new_string(jsc_value_get_context(pending.reject), message);
    call_with(pending.reject, text);
}

void resolve_with(const Pending& pending, const char* reply) {
    JSCContext* context = jsc_value_get_context(pending.resolve);
    g_autoptr(JSCValue) value =
        pending.resolve_with_text ? jsc_value_new_string(context, reply) : jsc_value_new_from_json(context, reply);
    if (!value || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        reject_with(pending, "The answer is not JSON");
        return;
    }
    call_with(pending.resolve, value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        // Nobody in the UI process took the message: the web view is not attached to the bridge,
        // so it holds no permissions at all.
        if (g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)) {
            if (pending->resolve_with_text)
                resolve_with(*pending, "");
            else
                reject_with(*pending, ("Command " + pending->command + " not allowed by ACL").c_str());
        } else {
            reject_with(*pending, error ? error->message : "No answer");
        }
        return;
    }
    const char* text = "";
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kReplyType)))
        g_variant_get(parameters, "(&s)", &text);
    const char* name = webkit_user_message_get_name(reply);
    if (std::strcmp(name, protocol::kResolve) == 0 || std::strcmp(name, protocol::kPasskeyReply) == 0)
        resolve_with(*pending, text);
    else
        reject_with(*pending, text);
}

// ---- the native functions behind window.__VANU_INTERNALS__ -----------------------------------

// What the native functions of one document's bridge know: their page and their (top) frame.
struct Binding {
    guint64 page_id;
    GWeakRef frame;

    Binding(guint64 id, WebKitFrame* f) : page_id(id) { g_weak_ref_init(&frame, f); }
    ~Binding() { g_weak_ref_clear(&frame); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

void delete_binding(gpointer data) { delete static_cast<Binding*>(data); }

std::string frame_origin(WebKitFrame* frame) {
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, origin_world());
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, "self.origin", -1);
    std::string origin;
    if (value && jsc_value_is_string(value)) {
        g_autofree char* text = jsc_value_to_string(value);
        origin = text;
    }
    jsc_context_clear_exception(context);
    return origin;
}

// Whether other documents can script this top frame as if they were it. After `document.domain`
// is set on both sides, a frame (or window) of a sibling host reaches this document's functions,
// the bridge included, and can even add scripts to it; nothing then tells its calls from the top
// frame's own. So while the domain is relaxed, or any frame of another origin is within reach, the
// top frame gets no privileged calls. Run in our own world, where the page cannot change what
// these properties say (scripts/webprocess/shared_with_others.js). A document once shared stays so,
// as does one whose domain was ever changed (note_domain_set): code that reached in may have left.
bool shares_its_document(WebKitFrame* frame) {
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, origin_world());
    g_autoptr(JSCValue) value =
        evaluate_script(context, vanu::webprocess_scripts::shared_with_others_js, "shared_with_others.js");
    bool shared =
        !value || jsc_context_get_exception(context) || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
    jsc_context_clear_exception(context);
    return shared;
}

// The calling top frame (a new reference) when the calling function belongs to the document it
// shows now; null, with the promise rejected, otherwise.
WebKitFrame* calling_top_frame(Binding& binding, const Pending& pending, WebKitWebPage** page_out) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding.page_id);
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding.frame));
    if (!page || !frame) {
        reject_with(pending, "The window has gone");
        return nullptr;
    }
    // A function kept from a document the frame no longer shows must not speak for the new one.
    JSCContext* current = jsc_context_get_current();
    g_autoptr(JSCContext) shown = webkit_frame_get_js_context(frame);
    if (current && shown != current) {
        reject_with(pending, "The document that made this call has gone");
        return nullptr;
    }
    *page_out = page;
    return static_cast<WebKitFrame*>(g_steal_pointer(&frame));
}

void native_invoke(const char* command, const char* args, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto pending = std::make_unique<Pending>(resolve, reject, false, command ? command : "");
    WebKitWebPage* page = nullptr;
    g_autoptr(WebKitFrame) frame = calling_top_frame(*static_cast<Binding*>(data), *pending, &page);
    if (!frame) return;
    if (shares_its_document(frame)) {
        reject_with(*pending, ("Command " + pending->command + " not allowed by ACL").c_str());
        return;
    }
    const char* uri = webkit_frame_get_uri(frame);
    std::string origin = frame_origin(frame);
    GVariant* parameters = g_variant_new(protocol::kInvokeType, command ? command : "", args ? args : "{}",
                                         uri ? uri : "", origin.c_str(), webkit_frame_is_main_frame(frame));
    WebKitUserMessage* message = webkit_user_message_new(protocol::kInvoke, parameters);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending.release());
}

void native_passkey(gboolean is_text, const char* body, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto pending = std::make_unique<Pending>(resolve, reject, true);
    WebKitWebPage* page = nullptr;
    g_autoptr(WebKitFrame) frame = calling_top_frame(*static_cast<Binding*>(data), *pending, &page);
    if (!frame) return;
    if (shares_its_document(frame)) {
        // As for a web view without permissions: no answer the page could take as the channel's.
        resolve_with(*pending, "");
        return;
    }
    const char* uri = webkit_frame_get_uri(frame);
    std::string origin = frame_origin(frame);
    GVariant* parameters = g_variant_new(protocol::kPasskeyType, is_text, body ? body : "", uri ? uri : "",
                                         origin.c_str(), webkit_frame_is_main_frame(frame));
    WebKitUserMessage* message = webkit_user_message_new(protocol::kPasskey, parameters);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending.release());
}

void native_note_open(int state, int width, int height, gpointer data) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, static_cast<Binding*>(data)->page_id);
    if (!page) return;
    WebKitUserMessage* message =
        webkit_user_message_new(protocol::kWindowOpen, g_variant_new(protocol::kWindowOpenType, state, width, height));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

JSCValue* native_label(gpointer data) {
    JSCContext* context = jsc_context_get_current();
    auto it = g_pages.find(static_cast<Binding*>(data)->page_id);
    if (it == g_pages.end() || !it->second.data.known) return jsc_value_new_undefined(context);
    return jsc_value_new_string(context, it->second.data.label.c_str());
}

// ---- defining the page globals ---------------------------------------------------------------

void define_config(JSCContext* context, const PageData& data) {
    if (data.config_json.empty()) return;
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context, data.config_json.c_str());
    if (!value || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        vanu::diagnose("the window configuration is not JSON; window.vanuConfig stays undefined");
        return;
    }
    if (data.is_popup && jsc_value_is_object(value) && !jsc_value_is_array(value)) {
        g_autoptr(JSCValue) yes = jsc_value_new_boolean(context, TRUE);
        jsc_value_object_set_property(value, "page_popup", yes);
    }
    jsc_context_set_value(context, "vanuConfig", value);
}

void define_internals(JSCContext* context, guint64 page_id, WebKitFrame* frame) {
    g_autoptr(JSCValue) factory = evaluate_script(context, vanu::webprocess_scripts::internals_js, "internals.js");
    g_autoptr(JSCValue) invoke = jsc_value_new_function(context, "invoke", G_CALLBACK(native_invoke),
                                                        new Binding(page_id, frame), delete_binding, G_TYPE_NONE, 4,
                                                        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) passkey = jsc_value_new_function(context, "postPasskey", G_CALLBACK(native_passkey),
                                                         new Binding(page_id, frame), delete_binding, G_TYPE_NONE, 4,
                                                         G_TYPE_BOOLEAN, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) label =
        jsc_value_new_function(context, "label", G_CALLBACK(native_label), new Binding(page_id, frame), delete_binding,
                               JSC_TYPE_VALUE, 0, G_TYPE_NONE);
    if (factory && jsc_value_is_function(factory)) {
        g_autoptr(JSCValue) result = jsc_value_function_call(factory, JSC_TYPE_VALUE, invoke, JSC_TYPE_VALUE, passkey,
                                                             JSC_TYPE_VALUE, label, G_TYPE_NONE);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        vanu::diagnose(std::string("could not define the page bridge: ") + jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
}

void define_open_wrapper(JSCContext* context, guint64 page_id, WebKitFrame* frame) {
    g_autoptr(JSCValue) factory =
        evaluate_script(context, vanu::webprocess_scripts::open_wrapper_js, "open_wrapper.js");
    g_autoptr(JSCValue) note =
        jsc_value_new_function(context, "note", G_CALLBACK(native_note_open), new Binding(page_id, frame),
                               delete_binding, G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT);
    if (factory && jsc_value_is_function(factory)) {
        g_autoptr(JSCValue) result = jsc_value_function_call(factory, JSC_TYPE_VALUE, note, G_TYPE_NONE);
    }
    jsc_context_clear_exception(context);
}

// A frame changed the domain of `document` (scripts/webprocess/domain_watch.js). When that is the
// document a page shows in its top frame, other hosts under the new domain can reach it as if
// they were it, and may keep its functions or leave code in it after they have gone: it is marked
// shared for the rest of its life, so its bridge answers nothing more.
void note_domain_set(JSCValue* document, gpointer) {
    if (!document || !jsc_value_is_object(document)) return;
    for (auto& [page_id, state] : g_pages) {
        g_autoptr(WebKitFrame) top = static_cast<WebKitFrame*>(g_weak_ref_get(&state.top_frame));
        if (!top) continue;
        g_autoptr(JSCContext) context = webkit_frame_get_js_context(top);
        g_autoptr(JSCValue) shows = jsc_context_evaluate(context, "(function (d) { return d === document; })", -1);
        g_autoptr(JSCValue) same = shows && jsc_value_is_function(shows)
                                       ? jsc_value_function_call(shows, JSC_TYPE_VALUE, document, G_TYPE_NONE)
                                       : nullptr;
        const bool matches = same && jsc_value_is_boolean(same) && jsc_value_to_boolean(same);
        jsc_context_clear_exception(context);
        if (!matches) continue;
        g_autoptr(JSCContext) own = webkit_frame_get_js_context_for_script_world(top, origin_world());
        g_autoptr(JSCValue) marked = jsc_context_evaluate(own, "globalThis.__vanuShared = true", -1);
        jsc_context_clear_exception(own);
    }
}

void define_domain_watch(JSCContext* context) {
    g_autoptr(JSCValue) factory =
        evaluate_script(context, vanu::webprocess_scripts::domain_watch_js, "domain_watch.js");
    g_autoptr(JSCValue) note = jsc_value_new_function(context, "note", G_CALLBACK(note_domain_set), nullptr, nullptr,
                                                      G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    if (factory && jsc_value_is_function(factory)) {
        g_autoptr(JSCValue) result = jsc_value_function_call(factory, JSC_TYPE_VALUE, note, G_TYPE_NONE);
    }
    jsc_context_clear_exception(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const guint64 page_id = webkit_web_page_get_id(page);
    PageState& state = g_pages.try_emplace(page_id).first->second;
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    const bool top = webkit_frame_is_main_frame(frame);
    if (state.data.known) {
        define_config(context, state.data);
    } else if (top) {
        state.config_pending = true;
        g_weak_ref_set(&state.pending_config_frame, frame);
    }
    if (top) {
        g_weak_ref_set(&state.top_frame, frame);
        define_internals(context, page_id, frame);
    }
    if (world == webkit_script_world_get_default()) {
        vanu::webprocess::note_frame(page, frame);
        vanu::webprocess::frame_document_started(page, frame);
        define_open_wrapper(context, page_id, frame);
        define_domain_watch(context);
    }
}

// ---- page data -------------------------------------------------------------------------------

void store_page_data(guint64 page_id, const char* label, const char* config_json, gboolean is_popup) {
    PageState& state = g_pages.try_emplace(page_id).first->second;
    state.data = PageData{true, label, config_json, is_popup != FALSE};
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (vanu::webprocess::handle_ext_frames_message(page, message)) return TRUE;
    if (vanu::webprocess::handle_frame_loads_message(page, message)) return TRUE;
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kPageData) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kPageDataType))) return TRUE;
    const char* label = "";
    const char* config = "";
    gboolean popup = FALSE;
    g_variant_get(parameters, "(&s&sb)", &label, &config, &popup);
    const guint64 page_id = webkit_web_page_get_id(page);
    store_page_data(page_id, label, config, popup);

    // The data came after the top frame's document was set up (a popup its opener touched at
    // once): give that document its configuration now, unless the page made one itself.
    PageState& state = g_pages.try_emplace(page_id).first->second;
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&state.pending_config_frame));
    if (state.config_pending && frame) {
        g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
        g_autoptr(JSCValue) existing = jsc_context_get_value(context, "vanuConfig");
        if (!existing || jsc_value_is_undefined(existing)) define_config(context, state.data);
    }
    state.config_pending = false;
    g_weak_ref_set(&state.pending_config_frame, nullptr);
    return TRUE;
}

void on_page_gone(gpointer data, GObject*) {
    g_pages.erase(*static_cast<guint64*>(data));
    vanu::webprocess::forget_page(*static_cast<guint64*>(data));
    delete static_cast<guint64*>(data);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    vanu::webprocess::watch_context_menus(page);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, new guint64(webkit_web_page_get_id(page)));
}

void read_initialization_data(GVariant* data) {
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitializationType))) return;
    g_autoptr(GVariant) pages = g_variant_get_child_value(data, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, pages);
    guint64 page_id = 0;
    const char* label = nullptr;
    const char* config = nullptr;
    gboolean popup = FALSE;
    while (g_variant_iter_next(&iter, "{t(&s&sb)}", &page_id, &label, &config, &popup))
        store_page_data(page_id, label, config, popup);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
    g_extension = extension;
    read_initialization_data(data);
    g_autoptr(GVariant) worlds = data && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitializationType))
                                     ? g_variant_get_child_value(data, 1)
                                     : nullptr;
    vanu::webprocess::watch_content_worlds(extension, worlds);
    g_autoptr(GVariant) loads = data && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitializationType))
                                    ? g_variant_get_child_value(data, 2)
                                    : nullptr;
    vanu::webprocess::watch_frame_loads(extension, loads && g_variant_get_boolean(loads));
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
