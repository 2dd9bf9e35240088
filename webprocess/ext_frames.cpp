// Extension content-script worlds in every frame. The UI process can evaluate only in a view's top
// frame; here each frame is at hand, and the content worlds (webprocess/content_worlds.cpp) say,
// frame by frame, where they exist.
//
// Frames are numbered as extensions see them: 0 for the top frame, WebKit's own frame id for the
// others (stable for the frame's life, unique in the page).
#include "webprocess/ext_frames.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vanu_webprocess_scripts.h"
#include "webprocess/content_worlds.h"
#include "webprocess/protocol.h"

namespace vanu::webprocess {

namespace {

namespace protocol = vanu::bridge_protocol;

// Holds a frame weakly, so the maps below never keep a frame alive; get returns a new reference,
// or null once the frame is gone.
struct WeakFrame {
    GWeakRef ref;
    explicit WeakFrame(WebKitFrame* frame) { g_weak_ref_init(&ref, frame); }
    ~WeakFrame() { g_weak_ref_clear(&ref); }
    WeakFrame(const WeakFrame&) = delete;
    WeakFrame& operator=(const WeakFrame&) = delete;
    WebKitFrame* get() { return static_cast<WebKitFrame*>(g_weak_ref_get(&ref)); }
};

// Only touched on the web process's main thread.
// (page id, world name) -> WebKit frame id -> the frame, for every frame where the world was set up.
using FrameMap = std::map<guint64, std::unique_ptr<WeakFrame>>;
// Keyed by page id and world name; only frames where describe_frame ran for that world appear,
// each under its WebKit frame id.
std::map<std::pair<guint64, std::string>, FrameMap> g_world_frames;
// page id -> WebKit frame id -> the frame, for every frame that had a document.
std::map<guint64, FrameMap> g_page_frames;

std::string new_document_id() {
    // As browsers print them: 32 upper-case hex digits.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // g_random_int_range excludes its upper end, so every index is 0 to 15 and each digit is one
    // of the sixteen.
    for (int i = 0; i < 32; ++i) out.push_back(digits[g_random_int_range(0, 16)]);
    return out;
}

// Evaluates one of our scripts (scripts/webprocess/) under its own address.
JSCValue* evaluate_own(JSCContext* context, std::string_view script, const char* file_name) {
    // The address prefixes the file name, so exceptions and stack lines name our script file.
    const std::string uri = std::string("vanu-webprocess/") + file_name;
    return jsc_context_evaluate_with_source_uri(context, script.data(), static_cast<gssize>(script.size()), uri.c_str(),
                                                1);
}

}  // namespace

std::string frame_document_id(WebKitFrame* frame) {
    // A world of its own, made once, so the id is read and kept apart from the page's and the
    // extensions' worlds.
    static WebKitScriptWorld* documents = webkit_script_world_new_with_name("vanu-documents");
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, documents);
    g_autoptr(JSCValue) keep = evaluate_own(context, vanu::webprocess_scripts::document_id_js, "document_id.js");
    std::string out;
    if (keep && jsc_value_is_function(keep)) {
        g_autoptr(JSCValue) fresh = jsc_value_new_string(context, new_document_id().c_str());
        // The script's function is offered a fresh id on every call and returns the id to use;
        // which one it keeps is up to the script.
        g_autoptr(JSCValue) kept = jsc_value_function_call(keep, JSC_TYPE_VALUE, fresh, G_TYPE_NONE);
        if (kept && jsc_value_is_string(kept)) {
            g_autofree char* text = jsc_value_to_string(kept);
            out = text;
        }
    }
    // An exception from either evaluation is cleared so it does not surface in later evaluations
    // in this context; out is then empty.
    jsc_context_clear_exception(context);
    return out;
}

guint64 extension_frame_id(WebKitFrame* frame) {
    // WebKit's id is used as is for subframes; the main frame alone is reported as 0.
    return webkit_frame_is_main_frame(frame) ? 0 : webkit_frame_get_id(frame);
}

namespace {

void remember(FrameMap& frames, WebKitFrame* frame) {
    const guint64 id = webkit_frame_get_id(frame);
    // A frame already present returns early, without sweeping.
    if (frames.count(id)) return;
    // Frames that have gone leave their places to new ones.
    for (auto it = frames.begin(); it != frames.end();) {
        g_autoptr(WebKitFrame) alive = it->second->get();
        // Erasing returns the next iterator; a live frame's reference is dropped by g_autoptr at
        // the end of each step.
        it = alive ? std::next(it) : frames.erase(it);
    }
    frames.emplace(id, std::make_unique<WeakFrame>(frame));
}

}  // namespace

void describe_frame(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, JSCValue* helpers) {
    // The map entry for this page and world is made on first use.
    remember(g_world_frames[{webkit_web_page_get_id(page), webkit_script_world_get_name(world)}], frame);
    note_frame(page, frame);
    JSCContext* context = jsc_value_get_context(helpers);
    // The id goes to JavaScript as a number, since JSC numbers are doubles.
    g_autoptr(JSCValue) frame_id = jsc_value_new_number(context, static_cast<double>(extension_frame_id(frame)));
    g_autoptr(JSCValue) document = jsc_value_new_string(context, frame_document_id(frame).c_str());
    jsc_value_object_define_property_data(helpers, "frameId", static_cast<JSCValuePropertyFlags>(0), frame_id);
    jsc_value_object_define_property_data(helpers, "documentId", static_cast<JSCValuePropertyFlags>(0), document);
}

namespace {

// The frame of the page with the extension frame id; a new reference.
WebKitFrame* find_frame(WebKitWebPage* page, guint64 id) {
    // Only frames that note_frame saw can be found; a page that never had one yields null.
    auto frames = g_page_frames.find(webkit_web_page_get_id(page));
    if (frames == g_page_frames.end()) return nullptr;
    for (auto& [webkit_id, weak] : frames->second) {
        WebKitFrame* frame = weak->get();
        if (frame && extension_frame_id(frame) == id) return frame;
        // Frames that do not match are released, so the single reference returned belongs to the
        // caller.
        g_clear_object(&frame);
    }
    return nullptr;
}

WebKitScriptWorld* world_named(const std::string& name) {
    // An empty name means the page's own default world; any other name must be a content world
    // made earlier, otherwise null.
    return name.empty() ? webkit_script_world_get_default() : content_world_named(name);
}

void send_answer(WebKitUserMessage* message, bool listened, const char* text) {
    webkit_user_message_send_reply(
        message,
        webkit_user_message_new(protocol::kExtAnswer, g_variant_new(protocol::kExtAnswerType, listened, text)));
}

// data is the message referenced when the done function was made; that function's destroy notify
// unrefs it. A null text is sent as "null".
void answer_done(gboolean listened, const char* text, gpointer data) {
    auto* message = static_cast<WebKitUserMessage*>(data);
    send_answer(message, listened, text ? text : "null");
}

void answer_frames(WebKitWebPage* page, WebKitUserMessage* message, const std::string& world) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ts)"));
    FrameMap* frames = nullptr;
    // An empty world lists every frame of the page that had a document; a named world lists only
    // the frames where it was set up.
    if (world.empty()) {
        auto it = g_page_frames.find(webkit_web_page_get_id(page));
        if (it != g_page_frames.end()) frames = &it->second;
    } else {
        auto it = g_world_frames.find({webkit_web_page_get_id(page), world});
        if (it != g_world_frames.end()) frames = &it->second;
    }
    if (frames) {
        for (auto it = frames->begin(); it != frames->end();) {
            g_autoptr(WebKitFrame) frame = it->second->get();
            if (!frame) {
                // Gone frames are pruned as they are met, so they are never reported.
                it = frames->erase(it);
                continue;
            }
            ++it;
            const char* uri = webkit_frame_get_uri(frame);
            g_variant_builder_add(&builder, "(ts)", extension_frame_id(frame), uri ? uri : "");
        }
    }
    // With no entry for the page or world, the reply carries an empty array.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::kExtFramesReply, g_variant_new("(a(ts))", &builder)));
}

// Answers with the exception's text when there is one; true then.
bool answered_with_exception(JSCContext* context, WebKitUserMessage* message) {
    // Only the message is sent, with listened false; the context is cleared so the next evaluation
    // starts clean.
    JSCException* exception = jsc_context_get_exception(context);
    if (!exception) return false;
    send_answer(message, false, jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
    return true;
}

void run(WebKitWebPage* page, WebKitUserMessage* message, GVariant* parameters) {
    const char* world_name = "";
    guint64 frame_id = 0;
    g_autoptr(GVariantIter) bridge = nullptr;
    g_autoptr(GVariantIter) files = nullptr;
    const char* function = "";
    const char* args = "[]";
    // Parameters in order: world name, extension frame id, the bridge's (uri, text) scripts, the
    // files, an optional function and its arguments.
    g_variant_get(parameters, "(&sta(ss)a(ss)&s&s)", &world_name, &frame_id, &bridge, &files, &function, &args);
    g_autoptr(WebKitFrame) frame = find_frame(page, frame_id);
    if (!frame) {
        send_answer(message, false, "No frame");
        return;
    }
    WebKitScriptWorld* world = world_named(world_name);
    if (!world) {
        send_answer(message, false, "No frame");
        return;
    }
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    const char* uri = nullptr;
    const char* text = nullptr;
    // The world's bridge is set up once: a world that has it keeps it.
    g_autoptr(JSCValue) has_bridge =
        jsc_context_evaluate(context, "Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')", -1);
    // A failed check counts as no bridge, so the bridge scripts are run.
    const bool open = has_bridge && jsc_value_is_boolean(has_bridge) && jsc_value_to_boolean(has_bridge);
    jsc_context_clear_exception(context);
    // The bridge iterator is drained either way; bridge exceptions are cleared and never answered.
    while (g_variant_iter_next(bridge, "(&s&s)", &uri, &text)) {
        if (open) continue;
        g_autoptr(JSCValue) ignored = jsc_context_evaluate_with_source_uri(context, text, -1, uri, 1);
        jsc_context_clear_exception(context);
    }
    g_autoptr(JSCValue) value = nullptr;
    // A function given takes the place of the files: only one of the two runs.
    if (*function) {
        constexpr std::string_view marker = "/*@function*/null";
        std::string body(vanu::webprocess_scripts::ext_call_js);
        // The extension's function is code, not data: it goes in as written, on lines of its own.
        body.replace(body.rfind(marker), marker.size(), std::string("\n") + function + "\n");
        g_autoptr(JSCValue) call = jsc_context_evaluate_with_source_uri(
            context, body.c_str(), static_cast<gssize>(body.size()), "vanu-webprocess/ext_call.js", 1);
        if (answered_with_exception(context, message)) return;
        g_autoptr(JSCValue) arguments = jsc_value_new_string(context, args);
        // The arguments go in as one string, for the evaluated template's function to read.
        if (call && jsc_value_is_function(call))
            value = jsc_value_function_call(call, JSC_TYPE_VALUE, arguments, G_TYPE_NONE);
        if (answered_with_exception(context, message)) return;
    } else {
        // Files run in order in the same context; value is the last file's result, and the first
        // exception answers and stops the rest.
        while (g_variant_iter_next(files, "(&s&s)", &uri, &text)) {
            g_clear_object(&value);
            value = jsc_context_evaluate_with_source_uri(context, text, -1, uri, 1);
            if (answered_with_exception(context, message)) return;
        }
    }
    g_autoptr(JSCValue) settle = evaluate_own(context, vanu::webprocess_scripts::ext_settle_js, "ext_settle.js");
    // The message is referenced for the function's life, so settle can call done and reply after
    // this returns.
    g_autoptr(JSCValue) done = jsc_value_new_function(context, "done", G_CALLBACK(answer_done), g_object_ref(message),
                                                      g_object_unref, G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_STRING);
    // With no value, settle is handed undefined rather than null.
    if (!value) value = jsc_value_new_undefined(context);
    if (settle && jsc_value_is_function(settle)) {
        g_autoptr(JSCValue) result =
            jsc_value_function_call(settle, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    }
    // Catches an exception thrown by settle itself and answers with it.
    answered_with_exception(context, message);
}

void dispatch(WebKitWebPage* page, WebKitUserMessage* message, const char* world, guint64 frame_id, const char* name,
              const char* args) {
    g_autoptr(WebKitFrame) frame = find_frame(page, frame_id);
    // Only a named content world can receive: an empty name finds nothing, since worlds are made
    // only for non-empty names.
    WebKitScriptWorld* found = content_world_named(world);
    if (!frame || !found) {
        send_answer(message, false, "No receiver");
        return;
    }
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, found);
    g_autoptr(JSCValue) hand = evaluate_own(context, vanu::webprocess_scripts::ext_dispatch_js, "ext_dispatch.js");
    if (!hand || !jsc_value_is_function(hand)) {
        jsc_context_clear_exception(context);
        send_answer(message, false, "No receiver");
        return;
    }
    // The reply goes once, whenever the listeners answer; the message lives as long as the function.
    g_autoptr(JSCValue) done = jsc_value_new_function(context, "done", G_CALLBACK(answer_done), g_object_ref(message),
                                                      g_object_unref, G_TYPE_NONE, 2, G_TYPE_BOOLEAN, G_TYPE_STRING);
    g_autoptr(JSCValue) name_value = jsc_value_new_string(context, name);
    g_autoptr(JSCValue) args_value = jsc_value_new_string(context, args);
    g_autoptr(JSCValue) result = jsc_value_function_call(hand, JSC_TYPE_VALUE, name_value, JSC_TYPE_VALUE, args_value,
                                                         JSC_TYPE_VALUE, done, G_TYPE_NONE);
    // An exception from the dispatch script is answered at once with listened false.
    if (JSCException* exception = jsc_context_get_exception(context)) {
        send_answer(message, false, jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
}

}  // namespace

void note_frame(WebKitWebPage* page, WebKitFrame* frame) {
    // Frames are keyed by WebKit id, so seeing the same frame again adds nothing.
    remember(g_page_frames[webkit_web_page_get_id(page)], frame);
}

std::vector<WebKitFrame*> page_frames(WebKitWebPage* page) {
    std::vector<WebKitFrame*> out;
    auto frames = g_page_frames.find(webkit_web_page_get_id(page));
    if (frames == g_page_frames.end()) return out;
    for (auto& [webkit_id, weak] : frames->second)
        if (WebKitFrame* frame = weak->get()) out.push_back(frame);
    return out;
}

void forget_page(guint64 page_id) {
    // Removes the page's entry, then every world entry whose key holds that page id.
    g_page_frames.erase(page_id);
    for (auto it = g_world_frames.begin(); it != g_world_frames.end();)
        it = it->first.first == page_id ? g_world_frames.erase(it) : std::next(it);
}

bool handle_ext_frames_message(WebKitWebPage* page, WebKitUserMessage* message) {
    const char* kind = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (std::strcmp(kind, protocol::kExtFrames) == 0) {
        const char* world = "";
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kExtFramesType)))
            g_variant_get(parameters, "(&s)", &world);
        answer_frames(page, message, world);
        return true;
    }
    if (std::strcmp(kind, protocol::kExtDispatch) == 0) {
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kExtDispatchType))) {
            // A malformed dispatch is still answered, so the sender gets a reply, and is reported
            // handled.
            send_answer(message, false, "No receiver");
            return true;
        }
        const char *world = "", *name = "", *args = "";
        guint64 frame = 0;
        g_variant_get(parameters, "(&st&s&s)", &world, &frame, &name, &args);
        dispatch(page, message, world, frame, name, args);
        return true;
    }
    if (std::strcmp(kind, protocol::kExtRun) == 0) {
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kExtRunType))) {
            // A malformed run is answered "No frame" and counted as handled too.
            send_answer(message, false, "No frame");
            return true;
        }
        run(page, message, parameters);
        return true;
    }
    // Names not handled here are left to the caller.
    return false;
}

}  // namespace vanu::webprocess
