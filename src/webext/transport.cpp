/*
 * Carries extension API calls and native events between the browser and script worlds. Reply wraps
 * one answer in state shared by every copy, and ApiRegistry routes each call to the single handler
 * of its namespace. Events reach a view's top frame as a direct JavaScript call. Events for other
 * frames, frame listings and injected scripts go as user messages to the web process. Each async
 * request carries a heap record of its callback, which the matching finish function takes back and
 * frees.
 */
#include "webext/transport.h"
#include "util/json_bounded.h"

#include <webkit2/webkit2.h>

#include "vanu_webext_scripts.h"
#include "webext/engine_internal.h"
#include "webprocess/protocol.h"

namespace vanu::webext {

// Every copy of a Reply shares this state, so the destructor runs when the last copy goes. A
// handler that drops its reply unanswered still settles the script's promise.
struct Reply::State {
    Sink sink;
    bool answered = false;
    ~State() {
        if (!answered && sink) sink(Error{"No answer"});
    }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The flag is set before the sink runs, so if the sink resolves again through another copy, that
// second answer is ignored.
void Reply::resolve(nlohmann::json value) const {
    if (state_->answered) return;
    state_->answered = true;
    if (state_->sink) state_->sink(std::move(value));
}

void Reply::reject(std::string error) const {
    if (state_->answered) return;
    state_->answered = true;
    if (state_->sink) state_->sink(Error{std::move(error)});
}

bool Reply::answered() const { return state_->answered; }

void ApiRegistry::add(std::string api_namespace, ApiHandler handler) {
    handlers_[std::move(api_namespace)] = std::move(handler);
}

bool ApiRegistry::has(const std::string& api_namespace) const { return handlers_.count(api_namespace) > 0; }

// Lookup uses the namespace alone; the method only shows in the rejection text, e.g. "Not
// supported: tabs.create", and otherwise is for the handler to tell apart.
void ApiRegistry::dispatch(const ApiCall& call, const Reply& reply) const {
    auto it = handlers_.find(call.api);
    if (it == handlers_.end()) {
        reply.reject("Not supported: " + call.api + "." + call.method);
        return;
    }
    it->second(call, reply);
}

namespace {

// Held on the heap so the callback outlives the call that starts the request; the finish function
// takes ownership and frees it on every path.
struct EventCall {
    std::function<void(Result<nlohmann::json>)> done;
};

// The call is finished and its value freed even when no callback was given. A result that is not a
// string answers null. A string is parsed with a bound, and text that fails to parse also answers
// null, not an error.
void event_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EventCall> call(static_cast<EventCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!call->done) return;
    if (!value) {
        call->done(Error{error ? error->message : "The script failed"});
        return;
    }
    if (!jsc_value_is_string(value)) {
        call->done(nlohmann::json(nullptr));
        return;
    }
    g_autofree gchar* text = jsc_value_to_string(value);
    nlohmann::json parsed = vanu::json::parse_bounded_or_discarded(text ? text : "null");
    if (parsed.is_discarded()) parsed = nullptr;
    call->done(std::move(parsed));
}

}  // namespace

// The event name and the JSON text of the arguments reach the script as entries of one dictionary
// of parameters, so neither is spliced into script source.
void dispatch_event(WebKitWebView* view, const std::string& world, const std::string& name, const nlohmann::json& args,
                    std::function<void(Result<nlohmann::json>)> done) {
    if (!view) {
        if (done) done(Error{"No receiver"});
        return;
    }
    const auto& body = webext_scripts::dispatch_event_js;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    // The replace handler turns invalid UTF-8 in a string into replacement characters instead of
    // throwing during the dump.
    g_variant_builder_add(
        &builder, "{sv}", "args",
        g_variant_new_string(args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()));
    // An empty world name becomes null, which selects the page's main world; the engine's dispatch
    // script address is given as the source of the function body.
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder),
        world.empty() ? nullptr : world.c_str(), engine_script_uri("dispatch_event.js").c_str(), nullptr,
        event_finished, new EventCall{std::move(done)});
}

namespace {

namespace protocol = vanu::bridge_protocol;

// The web process answers (listened, text). When no listener answered, the text is the error;
// otherwise it is the JSON of the answer. A reply of another type, or no reply, becomes the
// transport error or "No receiver".
void frame_event_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EventCall> call(static_cast<EventCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!call->done) return;
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kExtAnswerType))) {
        call->done(Error{error ? error->message : "No receiver"});
        return;
    }
    gboolean listened = FALSE;
    const char* text = "";
    g_variant_get(parameters, "(b&s)", &listened, &text);
    if (!listened) {
        call->done(Error{text});
        return;
    }
    nlohmann::json parsed = vanu::json::parse_bounded_or_discarded(text);
    if (parsed.is_discarded()) parsed = nullptr;
    call->done(std::move(parsed));
}

struct FramesCall {
    std::function<void(std::vector<FrameRef>)> done;
};

void frames_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FramesCall> call(static_cast<FramesCall*>(data));
    // Transport errors are not reported here: a failed request yields just the top frame.
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    // Seeded with the top frame (id 0, no address), so it is first even when the web process sends
    // nothing or lists it later; a listed id 0 only fills in its address.
    std::vector<FrameRef> frames{FrameRef{}};
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kExtFramesReplyType))) {
        g_autoptr(GVariantIter) list = nullptr;
        g_variant_get(parameters, "(a(ts))", &list);
        guint64 id = 0;
        const char* url = "";
        while (g_variant_iter_next(list, "(t&s)", &id, &url)) {
            if (id == 0) {
                frames.front().url = url;
            } else {
                frames.push_back(FrameRef{static_cast<std::int64_t>(id), url});
            }
        }
    }
    call->done(std::move(frames));
}

// One (uri, text) pair per script, kept in the given order.
GVariant* scripts_variant(const std::vector<FrameScript>& scripts) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const auto& script : scripts) g_variant_builder_add(&builder, "(ss)", script.uri.c_str(), script.text.c_str());
    return g_variant_builder_end(&builder);
}

}  // namespace

void dispatch_event_to_frame(WebKitWebView* view, const std::string& world, std::int64_t frame, const std::string& name,
                             const nlohmann::json& args, std::function<void(Result<nlohmann::json>)> done) {
    // Frame 0 takes the direct path into the top frame. A null view also goes there, so it gets
    // the same "No receiver" error.
    if (frame == 0 || !view) {
        dispatch_event(view, world, name, args, std::move(done));
        return;
    }
    // Negative ids, kEveryFrame among them, name no single frame and are refused.
    if (frame < 0) {
        if (done) done(Error{"No receiver"});
        return;
    }
    const std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GVariant* parameters = g_variant_new(protocol::kExtDispatchType, world.c_str(), static_cast<guint64>(frame),
                                         name.c_str(), text.c_str());
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(protocol::kExtDispatch, parameters), nullptr,
                                         frame_event_finished, new EventCall{std::move(done)});
}

// Here, and in frames_answered, `done` is called without a check, so it must be set. A null view
// answers with an empty list, without even the top frame.
void frames_with_world(WebKitWebView* view, const std::string& world, std::function<void(std::vector<FrameRef>)> done) {
    if (!view) {
        done({});
        return;
    }
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(protocol::kExtFrames, g_variant_new(protocol::kExtFramesType, world.c_str())),
        nullptr, frames_answered, new FramesCall{std::move(done)});
}

void run_in_frame(WebKitWebView* view, const std::string& world, std::int64_t frame,
                  const std::vector<FrameScript>& bridge, const std::vector<FrameScript>& files,
                  const std::string& function, const nlohmann::json& args,
                  std::function<void(Result<nlohmann::json>)> done) {
    // On this path `done` is called unchecked, so it must be set.
    if (!view || frame < 0) {
        done(Error{"No frame"});
        return;
    }
    const std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Both script lists are embedded whole, so the web process receives the bridge scripts and the
    // files in the order given.
    GVariant* parameters =
        g_variant_new("(st@a(ss)@a(ss)ss)", world.c_str(), static_cast<guint64>(frame), scripts_variant(bridge),
                      scripts_variant(files), function.c_str(), text.c_str());
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(protocol::kExtRun, parameters), nullptr,
                                         frame_event_finished, new EventCall{std::move(done)});
}

}  // namespace vanu::webext
