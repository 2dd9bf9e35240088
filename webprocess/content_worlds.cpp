#include "webprocess/content_worlds.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webext/match_pattern.h"
#include "webprocess/ext_frames.h"
#include "webprocess/protocol.h"

namespace vanu::webprocess {
namespace {

namespace protocol = vanu::bridge_protocol;

// Only touched on the web process's main thread. Worlds live as long as the process.
std::map<std::string, WebKitScriptWorld*>& known_worlds() {
    static std::map<std::string, WebKitScriptWorld*> worlds;
    return worlds;
}

struct FrameRef {
    GWeakRef frame;

    explicit FrameRef(WebKitFrame* f) { g_weak_ref_init(&frame, f); }
    ~FrameRef() { g_weak_ref_clear(&frame); }
    FrameRef(const FrameRef&) = delete;
    FrameRef& operator=(const FrameRef&) = delete;
};

void delete_frame_ref(gpointer data) { delete static_cast<FrameRef*>(data); }

std::vector<std::string> strings_of(JSCValue* object, const char* name) {
    std::vector<std::string> out;
    g_autoptr(JSCValue) list = jsc_value_object_get_property(object, name);
    if (!list || !jsc_value_is_array(list)) return out;
    g_autoptr(JSCValue) length = jsc_value_object_get_property(list, "length");
    const int count = length && jsc_value_is_number(length) ? jsc_value_to_int32(length) : 0;
    for (int i = 0; i < count; ++i) {
        g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        if (!item || !jsc_value_is_string(item)) continue;
        g_autofree char* text = jsc_value_to_string(item);
        out.emplace_back(text);
    }
    return out;
}

bool flag_of(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    return value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view url) {
    for (const auto& text : patterns)
        if (auto p = vanu::webext::MatchPattern::parse(text); p && p->matches_url(url)) return true;
    return false;
}

bool any_glob_matches(const std::vector<std::string>& globs, std::string_view url) {
    for (const auto& glob : globs)
        if (vanu::webext::glob_matches(glob, url)) return true;
    return false;
}

// Whether a guarded content-script entry runs in the frame: {m: matches, x: exclude_matches,
// ig: include_globs, eg: exclude_globs, ab: match_about_blank, sub: subframes only}. A document
// without an address of its own (about:, data:, blob:) is judged by the address of the document
// that made it, which the caller reads (`creator`), as browsers do with match_about_blank.
gboolean native_matches(JSCValue* spec, const char* creator, gpointer data) {
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&static_cast<FrameRef*>(data)->frame));
    if (!frame || !spec || !jsc_value_is_object(spec)) return FALSE;
    if (flag_of(spec, "sub") && webkit_frame_is_main_frame(frame)) return FALSE;
    const char* uri = webkit_frame_get_uri(frame);
    std::string url = uri ? uri : "";
    // A frame's first document, before any load, has no address yet: it is about:blank.
    const bool own_address =
        !url.empty() && url.rfind("about:", 0) != 0 && url.rfind("data:", 0) != 0 && url.rfind("blob:", 0) != 0;
    if (!own_address) {
        if (!flag_of(spec, "ab")) return FALSE;
        url = creator ? creator : "";
    }
    url = url.substr(0, url.find('#'));
    if (!any_pattern_matches(strings_of(spec, "m"), url) || any_pattern_matches(strings_of(spec, "x"), url))
        return FALSE;
    const auto include = strings_of(spec, "ig");
    if (!include.empty() && !any_glob_matches(include, url)) return FALSE;
    return any_glob_matches(strings_of(spec, "eg"), url) ? FALSE : TRUE;
}

// Runs a content-script file as the classic script it is, in the calling world's global scope (its
// top-level declarations seen by the files after it) and under its own address, so its lines are
// the file's. An exception it ends with is thrown on to the caller.
void native_evaluate(const char* url, const char* text, gpointer) {
    JSCContext* context = jsc_context_get_current();
    if (!context || !text) return;
    g_autoptr(JSCValue) result = jsc_context_evaluate_with_source_uri(context, text, -1, url ? url : "", 1);
    if (JSCException* thrown = jsc_context_get_exception(context)) {
        g_autoptr(JSCException) kept = JSC_EXCEPTION(g_object_ref(thrown));
        jsc_context_clear_exception(context);
        jsc_context_throw_exception(context, kept);
    }
}

// The same in the frame's main world, for scripts an extension registered for the page's own world;
// what it ends with is thrown on to the caller as text (the page's objects stay in the page).
void native_evaluate_in_page(const char* url, const char* text, gpointer data) {
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&static_cast<FrameRef*>(data)->frame));
    if (!frame || !text) return;
    g_autoptr(JSCContext) page = webkit_frame_get_js_context(frame);
    g_autoptr(JSCValue) result = jsc_context_evaluate_with_source_uri(page, text, -1, url ? url : "", 1);
    if (JSCException* thrown = jsc_context_get_exception(page)) {
        g_autofree char* report = jsc_exception_report(thrown);
        jsc_context_clear_exception(page);
        if (JSCContext* caller = jsc_context_get_current()) jsc_context_throw(caller, report);
    }
}

void define_helpers(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    auto* world = static_cast<WebKitScriptWorld*>(data);
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) helpers = jsc_value_new_object(context, nullptr, nullptr);
    g_autoptr(JSCValue) matches =
        jsc_value_new_function(context, "matches", G_CALLBACK(native_matches), new FrameRef(frame), delete_frame_ref,
                               G_TYPE_BOOLEAN, 2, JSC_TYPE_VALUE, G_TYPE_STRING);
    g_autoptr(JSCValue) evaluate = jsc_value_new_function(context, "evaluate", G_CALLBACK(native_evaluate), nullptr,
                                                          nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    jsc_value_object_define_property_data(helpers, "matches", JSC_VALUE_PROPERTY_ENUMERABLE, matches);
    g_autoptr(JSCValue) evaluate_in_page =
        jsc_value_new_function(context, "evaluateInPage", G_CALLBACK(native_evaluate_in_page), new FrameRef(frame),
                               delete_frame_ref, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    jsc_value_object_define_property_data(helpers, "evaluate", JSC_VALUE_PROPERTY_ENUMERABLE, evaluate);
    jsc_value_object_define_property_data(helpers, "evaluateInPage", JSC_VALUE_PROPERTY_ENUMERABLE, evaluate_in_page);
    describe_frame(world, page, frame, helpers);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, "__vanuFrame", static_cast<JSCValuePropertyFlags>(0), helpers);
    jsc_context_clear_exception(context);
}

void add_world(const char* name) {
    if (!name || !*name || known_worlds().count(name)) return;
    WebKitScriptWorld* world = webkit_script_world_new_with_name(name);
    known_worlds().emplace(name, world);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(define_helpers), world);
}

gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), protocol::kScriptWorld) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kScriptWorldType))) {
        const char* name = nullptr;
        g_variant_get(parameters, "(&s)", &name);
        add_world(name);
    }
    return TRUE;
}

}  // namespace

WebKitScriptWorld* content_world_named(const std::string& name) {
    auto it = known_worlds().find(name);
    return it == known_worlds().end() ? nullptr : it->second;
}

void watch_content_worlds(WebKitWebExtension* extension, GVariant* names) {
    if (names && g_variant_is_of_type(names, G_VARIANT_TYPE_STRING_ARRAY)) {
        GVariantIter iter;
        g_variant_iter_init(&iter, names);
        const char* name = nullptr;
        while (g_variant_iter_next(&iter, "&s", &name)) add_world(name);
    }
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
}

}  // namespace vanu::webprocess
