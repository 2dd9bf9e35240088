// runtime: messages between an extension's scripts, ports, the options page, the platform.
#include <webkit2/webkit2.h>

#include <sys/utsname.h>

#include <utility>

#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

constexpr const char* kNoReceiver = "Could not establish connection. Receiving end does not exist.";

// Where a message from this sender goes: the extension's pages and background, never back to the
// frame that sent it.
std::vector<Endpoint> extension_receivers(ApiState& state, const ApiCall& call) {
    // Targets come from the page endpoints of the sender's context. A content script keeps every
    // target. Any other sender skips the target that is itself, so a page never receives its own
    // message.
    std::vector<Endpoint> out;
    for (auto& target : state.page_endpoints(*call.sender.context)) {
        if (call.sender.kind != SenderKind::ContentScript && target.is(call.sender)) continue;
        out.push_back(std::move(target));
    }
    return out;
}

// One per sendMessage, shared by every delivery callback through a shared_ptr. pending counts
// deliveries not yet answered. listened records whether any receiver answered with an object,
// meaning it had an onMessage listener.
struct Gathering {
    Reply reply;
    std::size_t pending = 0;
    bool listened = false;
};

void deliver_port(const Endpoint& to, const std::string& name, const json& args) { deliver(to, name, args); }

// Only the port's opener or one of its receivers may post. The port must also belong to the
// caller's context. Any other caller is rejected with the disconnected-port message.
void post_on_port(ApiState& state, const ApiCall& call, const std::string& id, const json& message,
                  const Reply& reply) {
    // Ends whose view went away close their ports first.
    state.close_ports_of(nullptr, "", false);
    // A missing id or a port of another context looks the same to the caller as a port that has
    // been closed.
    auto it = state.ports.find(id);
    if (it == state.ports.end() || it->second.context_id != call.sender.context->unique_identifier()) {
        reply.reject("Attempting to use a disconnected port object");
        return;
    }
    Port& port = it->second;
    const json args = json::array({id, message});
    // While the port is still connecting, the opener's messages are queued. open_port's finish
    // later sends them to each accepting receiver in the order they were posted.
    if (port.opener.is(call.sender)) {
        if (port.connecting) {
            port.queued.push_back(message);
        } else {
            for (const auto& receiver : port.receivers) deliver_port(receiver, "port.message", args);
        }
        reply.resolve();
        return;
    }
    // A receiver may post from inside its onConnect listener, before it is known to listen.
    const auto& ends = port.connecting ? port.offered : port.receivers;
    // A receiver's post goes only to the opener, never to the other receivers.
    for (const auto& receiver : ends) {
        if (receiver.is(call.sender)) {
            deliver_port(port.opener, "port.message", args);
            reply.resolve();
            return;
        }
    }
    reply.reject("Attempting to use a disconnected port object");
}

// Closing a port that is already gone, or that belongs to another context, still resolves, so a
// second disconnect does no harm.
void close_port(ApiState& state, const ApiCall& call, const std::string& id, const Reply& reply) {
    auto it = state.ports.find(id);
    if (it == state.ports.end() || it->second.context_id != call.sender.context->unique_identifier()) {
        reply.resolve();
        return;
    }
    // The port is taken out of the map before any disconnect is sent. A later post or close with
    // this id then finds nothing.
    Port port = std::move(it->second);
    state.ports.erase(it);
    const json args = json::array({id, nullptr});
    // Every end except the caller gets port.disconnect with a null error. While the port is
    // connecting its receivers list is still empty, so only the opener can be told.
    if (!port.opener.is(call.sender)) deliver_port(port.opener, "port.disconnect", args);
    for (const auto& receiver : port.receivers)
        if (!receiver.is(call.sender)) deliver_port(receiver, "port.disconnect", args);
    reply.resolve();
}

// Maps uname's machine name to a platform arch. If uname fails the result is "x86-64". "armv7l"
// becomes "arm", and a name not listed, such as "riscv64", is returned unchanged.
std::string machine_arch() {
    struct utsname name {};
    if (uname(&name) != 0) return "x86-64";
    std::string machine = name.machine;
    if (machine == "x86_64") return "x86-64";
    // "arm64" must be matched before the "arm" prefix test below, or it would come out as "arm".
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine.rfind("arm", 0) == 0) return "arm";
    if (machine == "i386" || machine == "i686") return "x86-32";
    return machine;
}

}  // namespace

// Returns false for an empty id or one already in the map, so an empty id is never stored. The new
// port records the sender's context and the sender as opener.
bool reserve_port(ApiState& state, const ApiCall& call, const std::string& port_id) {
    if (port_id.empty() || state.ports.count(port_id)) return false;
    Port port;
    port.context_id = call.sender.context->unique_identifier();
    port.opener = endpoint_of(call.sender);
    state.ports.emplace(port_id, std::move(port));
    return true;
}

// Resolves with the first answer whose "responded" is true. If all deliveries end without one, it
// resolves null when some receiver listened and rejects otherwise. Example: three live frames, one
// answers {responded:false} and two fail, so the third callback resolves null.
void send_message_to(ApiState& state, const ApiCall& call, const std::vector<Endpoint>& targets, const json& message,
                     const Reply& reply) {
    auto gathering = std::make_shared<Gathering>(Gathering{reply});
    const json args = json::array({message, state.sender_json(call.sender)});
    // each_frame reports which targets are live. pending is set only here, before any delivery
    // starts, so a callback can never see a count that is not yet final.
    each_frame(targets, [gathering, args](const std::vector<Endpoint>& live) {
        gathering->pending = live.size();
        if (live.empty()) {
            gathering->reply.reject(kNoReceiver);
            return;
        }
        for (const auto& target : live) {
            deliver(target, "runtime.onMessage", args, [gathering](const Result<json>& answer) {
                --gathering->pending;
                if (answer && answer->is_object()) {
                    gathering->listened = true;
                    if (answer->value("responded", false)) gathering->reply.resolve(*answer);
                }
                if (gathering->pending == 0 && !gathering->reply.answered()) {
                    if (gathering->listened) {
                        gathering->reply.resolve(nullptr);
                    } else {
                        gathering->reply.reject(kNoReceiver);
                    }
                }
            });
        }
    });
}

// handle_runtime reserves the id when connect is called. The reserve_port here then fails and
// takes the "reserved" path, which is the normal case.
void open_port(ApiState& state, const ApiCall& call, const std::string& port_id, const std::vector<Endpoint>& targets,
               const json& info, const Reply& reply) {
    if (!reserve_port(state, call, port_id)) {
        auto it = state.ports.find(port_id);
        // Reserved by this opener while its receivers were starting: carry on with it.
        const bool reserved = it != state.ports.end() && it->second.connecting &&
                              it->second.context_id == call.sender.context->unique_identifier() &&
                              it->second.opener.is(call.sender);
        if (!reserved) {
            reply.reject("A port with this id is open already");
            return;
        }
    }

    // onConnect receives the port id, the name from info (default ""), and the sender description.
    const json args = json::array({port_id, info.value("name", ""), state.sender_json(call.sender)});
    struct Opening {
        std::size_t pending = 0;
        std::vector<Endpoint> receivers;
    };
    // Opening collects the receivers that accepted. finish holds the state only weakly; if the
    // state is gone, finish returns and does nothing.
    auto opening = std::make_shared<Opening>();
    std::weak_ptr<ApiState> weak = state.weak_from_this();
    auto finish = [weak, port_id, opening, reply]() {
        auto alive = weak.lock();
        if (!alive) return;
        auto it = alive->ports.find(port_id);
        // The port was closed while the receivers were being asked, so it reports that the
        // connection did not open.
        if (it == alive->ports.end()) {
            reply.resolve(false);
            return;
        }
        // No receiver accepted, so the reservation is dropped and any queued messages go with it.
        if (opening->receivers.empty()) {
            alive->ports.erase(it);
            reply.resolve(false);
            return;
        }
        Port& open = it->second;
        open.receivers = opening->receivers;
        open.connecting = false;
        for (const auto& message : open.queued)
            for (const auto& receiver : open.receivers)
                deliver_port(receiver, "port.message", json::array({port_id, message}));
        open.queued.clear();
        reply.resolve(true);
    };
    // With no live frame, finish runs at once with no receivers, which erases the port and
    // resolves false.
    each_frame(targets, [weak, port_id, opening, finish, args](const std::vector<Endpoint>& live) {
        opening->pending = live.size();
        if (live.empty()) {
            finish();
            return;
        }
        if (auto alive = weak.lock()) {
            auto it = alive->ports.find(port_id);
            // offered lets post_on_port accept posts from receivers that are still running their
            // onConnect listener.
            if (it != alive->ports.end()) it->second.offered = live;
        }
        for (const auto& target : live) {
            deliver(target, "runtime.onConnect", args, [opening, target, finish](const Result<json>& answer) {
                // Only a boolean true answer counts as accepting. Errors and other values just
                // count down.
                if (answer && answer->is_boolean() && answer->get<bool>()) opening->receivers.push_back(target);
                if (--opening->pending == 0) finish();
            });
        }
    });
}

void handle_runtime(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    // Both paths wait until the background is ready, then pick receivers at that time.
    if (method == "sendMessage" || method == "connect") {
        if (method == "connect" && !arg(call, 0).is_string()) {
            reply.reject("A port id is required");
            return;
        }
        // The call's sender view is borrowed: keep it while the message waits for the background.
        // What the opener posts before its receivers are reached is kept for them.
        if (method == "connect" && !reserve_port(state, call, arg(call, 0).get<std::string>())) {
            reply.reject("A port with this id is open already");
            return;
        }
        std::shared_ptr<WebKitWebView> view;
        if (call.sender.web_view) view.reset(WEBKIT_WEB_VIEW(g_object_ref(call.sender.web_view)), g_object_unref);
        std::weak_ptr<ApiState> weak = state.weak_from_this();
        state.when_background_ready(context, [weak, call, view, reply]() {
            auto alive = weak.lock();
            if (!alive) {
                reply.reject("The extension is not running");
                return;
            }
            if (call.method == "sendMessage") {
                send_message_to(*alive, call, extension_receivers(*alive, call), arg(call, 0), reply);
            } else {
                const json& info = arg(call, 2).is_object() ? arg(call, 2) : json::object();
                open_port(*alive, call, arg(call, 0).get<std::string>(), extension_receivers(*alive, call), info,
                          reply);
            }
        });
    } else if (method == "portPost") {
        // A non-string id becomes "". reserve_port never stores an empty id, so the post is
        // rejected.
        post_on_port(state, call, arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "", arg(call, 1), reply);
    } else if (method == "portDisconnect") {
        close_port(state, call, arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "", reply);
    } else if (method == "openOptionsPage" && call.sender.kind != SenderKind::ContentScript) {
        ControllerDelegate* delegate = state.controller->delegate();
        if (!delegate) {
            reply.reject("Options pages cannot be opened");
            return;
        }
        delegate->open_options_page(context, [reply](std::optional<std::string> error) {
            if (error) {
                reply.reject(*error);
            } else {
                reply.resolve();
            }
        });
    } else if (method == "getPlatformInfo" && call.sender.kind != SenderKind::ContentScript) {
        const std::string arch = machine_arch();
        // nacl_arch always repeats arch.
        reply.resolve({{"os", "linux"}, {"arch", arch}, {"nacl_arch", arch}});
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
