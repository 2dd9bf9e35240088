// Frame load stages for the extensions' navigation events. A new document is seen as its main world
// is set up; its DOMContentLoaded and load events, and a subframe's fragment changes, are heard by
// listeners in a world of our own. Each frame's parent is found once, by comparing window proxies:
// a frame's `parent` is, in the same world, the very object its parent frame calls `window`, even
// across origins.
#include "webprocess/frame_loads.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vanu_webprocess_scripts.h"
#include "webprocess/ext_frames.h"
#include "webprocess/protocol.h"

namespace vanu::webprocess {

namespace {

namespace protocol = vanu::bridge_protocol;

// Only touched on the web process's main thread.
bool g_reported = false;

// One named world serves every lookup here, so the `parent` read in a frame and the `window` it is
// compared with come from the same world, where proxies of one frame are the same object.
WebKitScriptWorld* watch_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("vanu-frame-loads");
    return world;
}

// An id of -1 with an empty document means no parent: a main frame, or a frame whose parent was
// not found.
struct Parent {
    gint64 id = -1;
    std::string document;
};

// The weak reference lets a cached entry be checked against the frame that asks: an id whose entry
// points to a frame that has gone, or to another frame, is looked up again.
struct KnownParent {
    GWeakRef frame;
    Parent parent;
    KnownParent(WebKitFrame* f, Parent p) : parent(std::move(p)) { g_weak_ref_init(&frame, f); }
    ~KnownParent() { g_weak_ref_clear(&frame); }
    KnownParent(const KnownParent&) = delete;
    KnownParent& operator=(const KnownParent&) = delete;
};

// WebKit frame id -> its parent: a frame keeps its parent for life.
std::map<guint64, std::unique_ptr<KnownParent>> g_parents;

// Owns the references in page_frames' list and drops each one when it goes out of scope; copying
// is deleted so that no reference is dropped twice.
struct Frames {
    std::vector<WebKitFrame*> list;
    explicit Frames(WebKitWebPage* page) : list(page_frames(page)) {}
    ~Frames() {
        for (auto* frame : list) g_object_unref(frame);
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;
};

// Runs a strict-equality test in the candidate's own world of the same name. A missing function, a
// thrown exception or a non-boolean answer all count as no match.
bool is_window_of(WebKitFrame* candidate, JSCValue* window) {
    g_autoptr(JSCContext) there = webkit_frame_get_js_context_for_script_world(candidate, watch_world());
    g_autoptr(JSCValue) test = jsc_context_evaluate(there, "(function (w) { return w === window; })", -1);
    g_autoptr(JSCValue) same = test && jsc_value_is_function(test)
                                   ? jsc_value_function_call(test, JSC_TYPE_VALUE, window, G_TYPE_NONE)
                                   : nullptr;
    const bool yes = same && jsc_value_is_boolean(same) && jsc_value_to_boolean(same);
    jsc_context_clear_exception(there);
    return yes;
}

// A main frame always gets the empty Parent. Otherwise a cache hit is used only while its weak
// reference still yields this very frame object; a miss reads `parent` and tries each other frame
// of the page until one calls that object `window`.
Parent find_parent(WebKitWebPage* page, WebKitFrame* frame) {
    if (webkit_frame_is_main_frame(frame)) return {};
    const guint64 id = webkit_frame_get_id(frame);
    if (auto it = g_parents.find(id); it != g_parents.end()) {
        g_autoptr(WebKitFrame) alive = static_cast<WebKitFrame*>(g_weak_ref_get(&it->second->frame));
        if (alive == frame) return it->second->parent;
    }
    g_autoptr(JSCContext) own = webkit_frame_get_js_context_for_script_world(frame, watch_world());
    g_autoptr(JSCValue) window = jsc_context_evaluate(own, "parent", -1);
    jsc_context_clear_exception(own);
    if (!window || !jsc_value_is_object(window)) return {};
    Parent found;
    Frames frames(page);
    for (WebKitFrame* candidate : frames.list) {
        if (candidate == frame || !is_window_of(candidate, window)) continue;
        found = Parent{static_cast<gint64>(extension_frame_id(candidate)), frame_document_id(candidate)};
        break;
    }
    // Frames that have gone leave their places to new ones.
    for (auto it = g_parents.begin(); it != g_parents.end();) {
        g_autoptr(WebKitFrame) alive = static_cast<WebKitFrame*>(g_weak_ref_get(&it->second->frame));
        it = alive ? std::next(it) : g_parents.erase(it);
    }
    // Only a found parent is cached, so a frame whose parent was not found is searched again next
    // time.
    if (found.id >= 0) g_parents[id] = std::make_unique<KnownParent>(frame, found);
    return found;
}

// The parent's document id is the one it shows now.
Parent parent_now(WebKitWebPage* page, WebKitFrame* frame) {
    // The cached document is the one the parent showed when first found; the loop below replaces
    // it with what that frame shows now. If the parent is no longer in the list, the cached
    // document stays.
    Parent parent = find_parent(page, frame);
    if (parent.id < 0) return parent;
    Frames frames(page);
    for (WebKitFrame* candidate : frames.list)
        if (static_cast<gint64>(extension_frame_id(candidate)) == parent.id)
            parent.document = frame_document_id(candidate);
    return parent;
}

// The time goes out in milliseconds since the epoch, as a double: g_get_real_time gives
// microseconds, so 1,500,000 becomes 1500.0.
void report(WebKitWebPage* page, WebKitFrame* frame, const char* stage, const char* url) {
    const Parent parent = find_parent(page, frame);
    GVariant* parameters =
        g_variant_new(protocol::kFrameLoadType, stage, static_cast<gint64>(extension_frame_id(frame)),
                      frame_document_id(frame).c_str(), parent.id, parent.document.c_str(), url ? url : "",
                      static_cast<double>(g_get_real_time()) / 1000.0);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kFrameLoad, parameters), nullptr,
                                         nullptr, nullptr);
}

// Held by a script function; the weak reference keeps that function from keeping its frame alive,
// and the destroy notify frees it.
struct Binding {
    guint64 page_id;
    GWeakRef frame;
    Binding(guint64 id, WebKitFrame* f) : page_id(id) { g_weak_ref_init(&frame, f); }
    ~Binding() { g_weak_ref_clear(&frame); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

WebKitWebExtension* g_extension = nullptr;

// Stages are dropped without a word while reporting is off, before watch_frame_loads has set the
// extension, or once the page or frame has gone.
void native_report(const char* stage, const char* url, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (!g_reported || !stage || !g_extension) return;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    if (!page || !frame) return;
    report(page, frame, stage, url);
}

// A message of this name is always claimed, but one with other parameters leaves the reporting
// flag as it was.
gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kFrameLoads) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kFrameLoadsType))) {
        gboolean reported = FALSE;
        g_variant_get(parameters, "(b)", &reported);
        g_reported = reported != FALSE;
    }
    return TRUE;
}

// One entry per frame of the page: its id, its document, its parent's id (-1 for none) and current
// document, and its address.
void answer_tree(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(xsxss)"));
    Frames frames(page);
    for (WebKitFrame* frame : frames.list) {
        const Parent parent = parent_now(page, frame);
        const char* uri = webkit_frame_get_uri(frame);
        g_variant_builder_add(&builder, "(xsxss)", static_cast<gint64>(extension_frame_id(frame)),
                              frame_document_id(frame).c_str(), parent.id, parent.document.c_str(), uri ? uri : "");
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::kFrameTreeReply, g_variant_new("(a(xsxss))", &builder)));
}

}  // namespace

// Until this runs, g_extension is null and native_report ignores every stage.
void watch_frame_loads(WebKitWebExtension* extension, bool reported) {
    g_extension = extension;
    g_reported = reported;
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
}

// Nothing is installed while reporting is off, so a document that started then sends no later
// stages even after reporting is turned on; its next document will.
void frame_document_started(WebKitWebPage* page, WebKitFrame* frame) {
    if (!g_reported) return;
    const char* uri = webkit_frame_get_uri(frame);
    report(page, frame, "committed", uri);
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, watch_world());
    const auto& script = vanu::webprocess_scripts::frame_watch_js;
    g_autoptr(JSCValue) watch = jsc_context_evaluate_with_source_uri(
        context, script.data(), static_cast<gssize>(script.size()), "vanu-webprocess/frame_watch.js", 1);
    g_autoptr(JSCValue) native = jsc_value_new_function(
        context, "report", G_CALLBACK(native_report), new Binding(webkit_web_page_get_id(page), frame),
        +[](gpointer data) { delete static_cast<Binding*>(data); }, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    // The watch script learns whether this is the top frame, since fragment changes are heard only
    // for subframes.
    g_autoptr(JSCValue) top = jsc_value_new_boolean(context, webkit_frame_is_main_frame(frame));
    if (watch && jsc_value_is_function(watch)) {
        g_autoptr(JSCValue) ignored =
            jsc_value_function_call(watch, JSC_TYPE_VALUE, native, JSC_TYPE_VALUE, top, G_TYPE_NONE);
    }
    jsc_context_clear_exception(context);
}

// Claims only the frame-tree question and answers it at once with a reply to that message.
bool handle_frame_loads_message(WebKitWebPage* page, WebKitUserMessage* message) {
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kFrameTree) != 0) return false;
    answer_tree(page, message);
    return true;
}

}  // namespace vanu::webprocess
