// The command bridge's native end: web views attached with their page data, every page call checked
// against the runtime authority and routed to its handler, and the passkey channel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/permissions/permissions.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GVariant GVariant;

namespace vanu::platform {

// What a web view's pages are told about it before their first document.
struct PageData {
    std::string label;        // "vanu", "vanu-1", "vanu-popup-3" ...
    bool is_popup = false;    // window.vanuConfig gets "page_popup": true
    std::string config_json;  // the window.vanuConfig text, computed by the window layer; "" = none
};

// Attaches the web view to the bridge: call before its first load, and for a popup inside the
// create handler, before returning it to WebKit. Attaching again replaces the data (for documents
// that start later). The registration ends when the web view is finalized. Main thread only.
void attach_web_view(WebKitWebView* web_view, PageData data);

// The data the web view was attached with; nullopt when it is not attached. Main thread only.
std::optional<PageData> attached_page_data(WebKitWebView* web_view);

// The authority every call is checked against; without one every call is refused.
void set_runtime_authority(std::shared_ptr<const RuntimeAuthority> authority);

// One page call that passed the permission check.
struct CommandCall {
    std::string command;    // "set_zoom", "plugin:window|close" ...
    std::string args_json;  // a JSON object text
    std::string label;      // the calling web view's label
    std::string frame_url;  // the calling (top) frame's address
    FrameOrigin origin;     // the calling document's origin
    // The calling web view. Valid while the call is delivered, on the main thread; hold a reference
    // (g_object_ref) to use it later.
    WebKitWebView* web_view = nullptr;
};

// Answers one call. Copies share the one answer: the first resolve or reject wins, later ones and
// answers after the web view has gone do nothing. Callable from any thread; the answer is delivered
// on the main thread. A call whose every copy is dropped unanswered is rejected with
// "Command <name> returned no answer".
class CommandReply {
public:
    void resolve(std::string json_text) const;  // text that is not JSON rejects the call instead
    void resolve_null() const { resolve("null"); }
    void reject(std::string text) const;
    bool answered() const;

    struct State;
    explicit CommandReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Returns true when it took the call (and answers it, now or later); false when the command is not
// its own, so the bridge goes on to the next handler.
using CommandHandler = std::function<bool(const CommandCall&, const CommandReply&)>;

// The application's command handler: gets every permitted call that no plug-in handler took.
void set_command_handler(CommandHandler handler);

// The handler of one plug-in's commands ("window" takes "plugin:window|..."). The framework
// commands install theirs (install_framework_commands); "notification" is left for its owner.
void set_plugin_command_handler(std::string plugin, CommandHandler handler);

// Texts of the bridge's own refusals, before any command code runs.
std::string not_found_text(std::string_view command);     // no handler took the call
std::string invalid_args_text(std::string_view command);  // the arguments are not a JSON object
// A missing or mistyped argument; command handlers use it so that argument errors read alike.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view problem);

// One message of the passkey channel (window.__VANU_INTERNALS__.postPasskey(text) in the page).
struct PasskeyMessage {
    std::string label;                // the calling web view's label
    std::optional<std::string> body;  // nullopt when the page sent something other than a text
    FrameOrigin origin;               // scheme "" for an opaque origin
    bool is_top_frame = true;         // only top frames have the channel; kept for the handler's check
    std::string frame_url;
    WebKitWebView* web_view = nullptr;  // as in CommandCall
};

// Answers one passkey message: the first send wins; any thread; delivered on the main thread. The
// page's promise resolves with the text.
class PasskeyReply {
public:
    void send(std::string text) const;
    bool answered() const;

    struct State;
    explicit PasskeyReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

using PasskeyChannelHandler = std::function<void(const PasskeyMessage&, const PasskeyReply&)>;

// Without a handler, passkey messages are answered with an empty text.
void set_passkey_channel_handler(PasskeyChannelHandler handler);

// Start data for a new web process: the page data of every attached web view, the content worlds
// announced so far and whether frame loads are reported (used by the web context; a GVariant of the extension's
// initialization type, floating).
GVariant* web_process_initialization_data();

// Makes the named script world known to every web process, now and later started, before user
// scripts in it are added: the web process then shares it and gives its frames the content-script
// helpers (webprocess/extension.cpp).
void announce_script_world(const std::string& name);

// Whether every web process, now and later started, tells each page's views the load stages of its
// frames (navigation events); off by default, so pages pay nothing for them.
void set_frame_loads_reported(bool reported);

}  // namespace vanu::platform
