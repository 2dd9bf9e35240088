/*
 * Connects web views to native command handlers through WebKit user messages. Attached views and
 * their page data live in one process-wide registry, together with the authority, the handlers,
 * the announced script worlds and the frame-load flag. An invoke message goes through these steps
 * in order: it is unpacked, checked (well formed, top frame, attached view, authority), its
 * arguments are parsed, and it is routed to a plug-in handler, then the app handler, else
 * rejected. Each reply object shares one State that holds a reference on the message. The first
 * answer wins through an atomic flag and is always sent on the main thread. A State dropped
 * unanswered still answers the page. The registry also feeds each new web process its start data,
 * and it broadcasts script worlds and the frame-load flag to running ones.
 */
#include "platform/web/command_bridge.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/base/main_thread.h"
#include "platform/web/web_context.h"
#include "util/ascii.h"
#include "util/json_bounded.h"
#include "webprocess/protocol.h"

namespace vanu::platform {
namespace {

namespace protocol = vanu::bridge_protocol;

// One attached view's record, the value side of the views map; it is replaced wholesale when the
// view is attached again.
struct Entry {
    PageData data;
};

// All bridge state. Views are keyed by raw pointer and removed through a weak reference when the
// view is finalized. The transparent std::less<> lets route look up plug-ins by string_view
// without building a string. script_worlds keeps announcement order and holds no duplicates.
struct Bridge {
    std::map<WebKitWebView*, Entry> views;
    std::shared_ptr<const RuntimeAuthority> authority;
    CommandHandler app_handler;
    std::map<std::string, CommandHandler, std::less<>> plugin_handlers;
    PasskeyChannelHandler passkey_handler;
    std::vector<std::string> script_worlds;
    bool frame_loads_reported = false;
};

// A function-local static, built on first use and shared by every function here.
Bridge& bridge() {
    static Bridge b;
    return b;
}

// GVariant "s" values must be valid UTF-8, so every string sent to the web process passes through
// here. Invalid sequences are replaced by g_utf8_make_valid, and the result is copied into the
// returned string before g_autofree frees it.
std::string valid_utf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    g_autofree gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return fixed;
}

// Sends the reply message; main thread only.
void send_reply(WebKitUserMessage* message, const char* name, const std::string& text) {
    // The parameters and the new message are passed straight into WebKit calls, so nothing here
    // keeps a reference to either.
    GVariant* parameters = g_variant_new(protocol::kReplyType, valid_utf8(text).c_str());
    webkit_user_message_send_reply(message, webkit_user_message_new(name, parameters));
}

// Releases a message reference on the main thread, where WebKit objects live.
void release_on_main_thread(WebKitUserMessage* message) {
    // Unrefs at once on the main thread. From any other thread it posts the unref, so the last
    // reference never drops off the main thread.
    if (is_main_thread())
        g_object_unref(message);
    else
        post_to_main_thread([message] { g_object_unref(message); });
}

FrameOrigin parse_origin(const char* text) {
    FrameOrigin origin;
    if (!text || !*text || std::string_view(text) == "null") return origin;
    g_autoptr(WebKitSecurityOrigin) parsed = webkit_security_origin_new_for_uri(text);
    if (!parsed) return origin;
    // An opaque origin has no scheme and stays empty.
    if (const char* scheme = webkit_security_origin_get_protocol(parsed)) {
        const char* host = webkit_security_origin_get_host(parsed);
        origin.scheme = ascii_lower(scheme);
        origin.host = host ? host : "";
        origin.port = webkit_security_origin_get_port(parsed);
    }
    return origin;
}

// Pushes the label, config text and popup flag to the page in the web process, with no reply
// expected. It runs on every attach and again after a process swap.
void send_page_data(WebKitWebView* web_view, const PageData& data) {
    GVariant* parameters = g_variant_new(protocol::kPageDataType, valid_utf8(data.label).c_str(),
                                         valid_utf8(data.config_json).c_str(), data.is_popup ? TRUE : FALSE);
    webkit_web_view_send_message_to_page(web_view, webkit_user_message_new(protocol::kPageData, parameters), nullptr,
                                         nullptr, nullptr);
}

// The plug-in a command belongs to: "window" for "plugin:window|close"; "" for app commands.
std::string_view plugin_of(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (command.substr(0, prefix.size()) != prefix) return {};
    auto bar = command.find('|');
    if (bar == std::string_view::npos) return {};
    return command.substr(prefix.size(), bar - prefix.size());
}

// A plug-in handler that is missing, empty or returns false lets the call fall through to the app
// handler. Only when that also declines is the call rejected as not found.
void route(const CommandCall& call, const CommandReply& reply) {
    Bridge& b = bridge();
    std::string_view plugin = plugin_of(call.command);
    if (!plugin.empty()) {
        auto it = b.plugin_handlers.find(plugin);
        // Copy: a handler may replace the handlers while it runs.
        if (it != b.plugin_handlers.end()) {
            CommandHandler handler = it->second;
            if (handler && handler(call, reply)) return;
        }
    }
    // The app handler is copied for the same reason as the plug-in handler.
    if (CommandHandler handler = b.app_handler; handler && handler(call, reply)) return;
    reply.reject(not_found_text(call.command));
}

// The four strings default to "" so that a malformed message still yields a named reply. The reply
// is built before any check, so every early return answers the page, either directly or through
// the State destructor.
void handle_invoke(WebKitWebView* web_view, WebKitUserMessage* message) {
    const char* command = "";
    const char* args = "";
    const char* url = "";
    const char* origin_text = "";
    gboolean top_frame = FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked before g_variant_get, because that call needs parameters of the type its
    // format describes. The &s strings are borrowed from parameters, which the message keeps alive
    // through the reference taken below.
    const bool well_formed = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kInvokeType));
    if (well_formed) g_variant_get(parameters, "(&s&s&s&sb)", &command, &args, &url, &origin_text, &top_frame);

    // This reference belongs to the State and is released in its destructor, which may run long
    // after this function returns.
    auto state = std::make_shared<CommandReply::State>(WEBKIT_USER_MESSAGE(g_object_ref(message)), command);
    CommandReply reply(state);

    Bridge& b = bridge();
    auto entry = b.views.find(web_view);
    CommandCall call;
    call.command = command;
    // An unattached view gets an empty label; that case is refused below anyway.
    call.label = entry != b.views.end() ? entry->second.data.label : std::string();
    call.frame_url = url;
    call.origin = parse_origin(origin_text);
    call.web_view = web_view;

    // Only the top frame has the bridge; anything else, or a view we never attached, reaches nothing.
    if (!well_formed || !top_frame || entry == b.views.end() || !b.authority ||
        !b.authority->allows(call.command, Caller{call.label, call.origin})) {
        reply.reject(not_allowed_text(call.command));
        return;
    }
    // Only a JSON object is accepted: "[1]", "3" or broken text reject with invalid_args_text.
    // args_json then carries the original text, not a re-serialization.
    nlohmann::json parsed = vanu::json::parse_bounded_or_discarded(args);
    if (parsed.is_discarded() || !parsed.is_object()) {
        reply.reject(invalid_args_text(call.command));
        return;
    }
    call.args_json = args;
    route(call, reply);
}

// Unlike invoke, there is no authority or top-frame gate here; top_frame is passed on for the
// handler to judge. A missing handler, an unattached view or a malformed message settles the
// page's promise with an empty text.
void handle_passkey(WebKitWebView* web_view, WebKitUserMessage* message) {
    gboolean is_text = FALSE;
    const char* body = "";
    const char* url = "";
    const char* origin_text = "";
    gboolean top_frame = FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const bool well_formed = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kPasskeyType));
    if (well_formed) g_variant_get(parameters, "(b&s&s&sb)", &is_text, &body, &url, &origin_text, &top_frame);

    auto state = std::make_shared<PasskeyReply::State>(WEBKIT_USER_MESSAGE(g_object_ref(message)));
    PasskeyReply reply(state);
    Bridge& b = bridge();
    auto entry = b.views.find(web_view);
    if (!b.passkey_handler || entry == b.views.end() || !well_formed) {
        reply.send("");
        return;
    }
    PasskeyMessage passkey;
    passkey.label = entry->second.data.label;
    // When the page sent a non-text value, body stays nullopt rather than becoming "".
    if (is_text) passkey.body = std::string(body);
    passkey.origin = parse_origin(origin_text);
    passkey.is_top_frame = top_frame;
    passkey.frame_url = url;
    passkey.web_view = web_view;
    // A copy, so that replacing the handler while it runs does not destroy it.
    PasskeyChannelHandler handler = b.passkey_handler;
    handler(passkey, reply);
}

// Returning TRUE tells WebKit the message is taken and its reply will come from here. Other names
// return FALSE and are left to any other handler.
gboolean on_user_message(WebKitWebView* web_view, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, protocol::kInvoke) == 0) {
        handle_invoke(web_view, message);
        return TRUE;
    }
    if (g_strcmp0(name, protocol::kPasskey) == 0) {
        handle_passkey(web_view, message);
        return TRUE;
    }
    return FALSE;
}

// A process swap gives the view a new page in a new web process: tell that page who it is.
void on_page_id_changed(WebKitWebView* web_view, GParamSpec*, gpointer) {
    auto entry = bridge().views.find(web_view);
    if (entry != bridge().views.end()) send_page_data(web_view, entry->second.data);
}

// The object is mid-finalization, so its address serves only as the map key and is never
// dereferenced.
void on_view_finalized(gpointer, GObject* where_it_was) {
    bridge().views.erase(reinterpret_cast<WebKitWebView*>(where_it_was));
}

}  // namespace

// ---- replies ---------------------------------------------------------------------------------

namespace {

// Settles the page's promise of a message that was never answered. The closure keeps its own
// reference to the message, released after the answer.
void answer_unanswered(WebKitUserMessage* message, const char* name, std::string text) {
    // This runs from a State destructor on any thread. That destructor releases the State's own
    // reference right afterwards, so the closure needs this separate reference to keep the message
    // alive until the reply is sent.
    WebKitUserMessage* m = WEBKIT_USER_MESSAGE(g_object_ref(message));
    run_on_main_thread([m, name, text = std::move(text)] {
        send_reply(m, name, text);
        g_object_unref(m);
    });
}

}  // namespace

// Shared by every copy of one CommandReply. Its destructor runs when the last copy, or the last
// pending delivery, lets go.
struct CommandReply::State {
    State(WebKitUserMessage* m, std::string c) : message(m), command(std::move(c)) {}
    ~State() {
        // exchange(true) both tests and claims the answer, so a resolve racing with destruction
        // cannot send a second reply.
        if (!answered.exchange(true))
            answer_unanswered(message, protocol::kReject, "Command " + command + " returned no answer");
        release_on_main_thread(message);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    WebKitUserMessage* message;
    std::string command;
    // Read and claimed from any thread by resolve, reject and the destructor.
    std::atomic<bool> answered{false};
};

namespace {

// The lambda holds the shared State, so the message outlives every reply copy until delivery. By
// then answered is already true, so the destructor adds no second reply.
void deliver_command_answer(const std::shared_ptr<CommandReply::State>& state, const char* name, std::string text) {
    auto deliver = [state, name, text = std::move(text)] { send_reply(state->message, name, text); };
    run_on_main_thread(std::move(deliver));
}

}  // namespace

// answered is claimed before validation, so a non-JSON value still counts as the one answer and
// later resolves are ignored. accept checks the whole text: "null" and "{}" pass, while "" or "{"
// turn into a rejection.
void CommandReply::resolve(std::string json_text) const {
    if (state_->answered.exchange(true)) return;
    if (!nlohmann::json::accept(json_text)) {
        deliver_command_answer(state_, protocol::kReject,
                               "Command " + state_->command + " returned a value that is not JSON");
        return;
    }
    deliver_command_answer(state_, protocol::kResolve, std::move(json_text));
}

void CommandReply::reject(std::string text) const {
    if (state_->answered.exchange(true)) return;
    deliver_command_answer(state_, protocol::kReject, std::move(text));
}

// True once any answer has been claimed, even if its delivery is still queued for the main thread.
bool CommandReply::answered() const { return state_->answered.load(); }

// The same sharing and settle-on-drop rule as CommandReply::State, without a command name.
struct PasskeyReply::State {
    explicit State(WebKitUserMessage* m) : message(m) {}
    ~State() {
        // An unanswered passkey message still settles the page's promise, with an empty text.
        if (!answered.exchange(true)) answer_unanswered(message, protocol::kPasskeyReply, "");
        release_on_main_thread(message);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    WebKitUserMessage* message;
    std::atomic<bool> answered{false};
};

// state_ is copied into the lambda so the message stays referenced until the queued send runs.
void PasskeyReply::send(std::string text) const {
    if (state_->answered.exchange(true)) return;
    auto state = state_;
    auto deliver = [state, text = std::move(text)] { send_reply(state->message, protocol::kPasskeyReply, text); };
    run_on_main_thread(std::move(deliver));
}

bool PasskeyReply::answered() const { return state_->answered.load(); }

// ---- registration ------------------------------------------------------------------------------

void attach_web_view(WebKitWebView* web_view, PageData data) {
    // insert_or_assign reports inserted only the first time, so the signals and the weak reference
    // are connected once per view. Re-attaching only swaps the data, and the data is sent to the
    // page on every call.
    Bridge& b = bridge();
    auto [it, inserted] = b.views.insert_or_assign(web_view, Entry{std::move(data)});
    if (inserted) {
        g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
        g_signal_connect(web_view, "notify::page-id", G_CALLBACK(on_page_id_changed), nullptr);
        g_object_weak_ref(G_OBJECT(web_view), on_view_finalized, nullptr);
    }
    send_page_data(web_view, it->second.data);
}

// Returns a copy, so later re-attachment does not change what the caller holds.
std::optional<PageData> attached_page_data(WebKitWebView* web_view) {
    auto it = bridge().views.find(web_view);
    if (it == bridge().views.end()) return std::nullopt;
    return it->second.data;
}

// Passing null leaves every invoke refused by handle_invoke's check.
void set_runtime_authority(std::shared_ptr<const RuntimeAuthority> authority) {
    bridge().authority = std::move(authority);
}

void set_command_handler(CommandHandler handler) { bridge().app_handler = std::move(handler); }

// Replaces any earlier handler for the name. An empty handler stays in the map, and route skips
// it.
void set_plugin_command_handler(std::string plugin, CommandHandler handler) {
    bridge().plugin_handlers[std::move(plugin)] = std::move(handler);
}

void set_passkey_channel_handler(PasskeyChannelHandler handler) { bridge().passkey_handler = std::move(handler); }

// The wording of a route miss; CommandReply::State builds its "no answer" text inline in the same
// "Command <name> ..." form.
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string invalid_args_text(std::string_view command) {
    return "Invalid arguments for command " + std::string(command) + ": expected a JSON object";
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view problem) {
    return "Invalid argument `" + std::string(key) + "` for command " + std::string(command) + ": " +
           std::string(problem);
}

// Each entry is keyed by the view's page id as a guint64, which lets a newly started process match
// its pages. Passing the builders to g_variant_new ends them. The result is floating, for WebKit
// to take.
GVariant* web_process_initialization_data() {
    GVariantBuilder pages;
    g_variant_builder_init(&pages, G_VARIANT_TYPE("a{t(ssb)}"));
    for (const auto& [web_view, entry] : bridge().views) {
        g_variant_builder_add(&pages, "{t(ssb)}", static_cast<guint64>(webkit_web_view_get_page_id(web_view)),
                              valid_utf8(entry.data.label).c_str(), valid_utf8(entry.data.config_json).c_str(),
                              entry.data.is_popup ? TRUE : FALSE);
    }
    GVariantBuilder worlds;
    g_variant_builder_init(&worlds, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& name : bridge().script_worlds) g_variant_builder_add(&worlds, "s", name.c_str());
    return g_variant_new(protocol::kInitializationType, &pages, &worlds, bridge().frame_loads_reported ? TRUE : FALSE);
}

// Duplicate names are dropped before anything is sent. The name is stored for the start data of
// later processes and sent now to running ones. Calling web_context() here creates the context if
// it does not exist yet.
void announce_script_world(const std::string& name) {
    auto& worlds = bridge().script_worlds;
    if (std::find(worlds.begin(), worlds.end(), name) != worlds.end()) return;
    worlds.push_back(valid_utf8(name));
    webkit_web_context_send_message_to_all_extensions(
        web_context(), webkit_user_message_new(protocol::kScriptWorld,
                                               g_variant_new(protocol::kScriptWorldType, worlds.back().c_str())));
}

// Nothing is sent when the value is unchanged; a change is stored for later processes and
// broadcast to running ones.
void set_frame_loads_reported(bool reported) {
    if (bridge().frame_loads_reported == reported) return;
    bridge().frame_loads_reported = reported;
    webkit_web_context_send_message_to_all_extensions(
        web_context(), webkit_user_message_new(protocol::kFrameLoads,
                                               g_variant_new(protocol::kFrameLoadsType, reported ? TRUE : FALSE)));
}

}  // namespace vanu::platform
