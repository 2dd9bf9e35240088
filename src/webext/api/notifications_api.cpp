// notifications: shown through the desktop's notification server, as the program's own are.
#include <algorithm>
#include <utility>

#include "util/diagnose.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// The server's identifier of an extension notification: "ext|<host label>|<id>".
std::string identifier_of(const Context& context, const std::string& id) {
    return "ext|" + context.host_label() + "|" + id;
}

platform::NotificationCenter* center(ApiState& state) {
    if (!state.notifications_tried) {
        state.notifications_tried = true;
        std::weak_ptr<ApiState> weak = state.weak_from_this();
        auto connected = platform::NotificationCenter::connect(
            state.environment.notification_sender, [weak](const std::string& identifier) {
                auto alive = weak.lock();
                if (!alive || identifier.rfind("ext|", 0) != 0) return;
                const auto bar = identifier.find('|', 4);
                if (bar == std::string::npos) return;
                auto context = alive->controller->context_for_host(identifier.substr(4, bar - 4));
                if (context)
                    alive->broadcast(*context, "notifications.onClicked", json::array({identifier.substr(bar + 1)}),
                                     false);
            });
        if (connected) {
            state.notifications = std::move(*connected);
        } else {
            diagnose("Extension notifications cannot be shown: " + connected.error());
        }
    }
    return state.notifications.get();
}

}  // namespace

void handle_notifications(ApiState& state, const ApiCall& call, const Reply& reply) {
    Context& context = *call.sender.context;
    const std::string& method = call.method;
    if (call.sender.kind == SenderKind::ContentScript) {
        reply.reject(not_supported(call));
        return;
    }
    auto& shown = state.notification_ids[context.unique_identifier()];
    if (method == "create" || method == "update") {
        std::string id = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
        const json& options = arg(call, 1).is_object() ? arg(call, 1) : json::object();
        if (method == "update" && std::find(shown.begin(), shown.end(), id) == shown.end()) {
            reply.resolve(false);
            return;
        }
        const bool has_title = options.contains("title") && options["title"].is_string();
        const bool has_message = options.contains("message") && options["message"].is_string();
        if (method == "create" && (!has_title || !has_message)) {
            reply.reject("Some of the required properties are missing: title and message");
            return;
        }
        if (id.empty()) id = "vanu-" + std::to_string(++state.next_notification);
        platform::NotificationCenter* server = center(state);
        if (!server) {
            reply.reject("No notification service is available");
            return;
        }
        server->deliver(identifier_of(context, id), has_title ? options["title"].get<std::string>() : "",
                        has_message ? options["message"].get<std::string>() : "");
        if (std::find(shown.begin(), shown.end(), id) == shown.end()) shown.push_back(id);
        reply.resolve(method == "create" ? json(id) : json(true));
    } else if (method == "clear") {
        const std::string id = arg(call, 0).is_string() ? arg(call, 0).get<std::string>() : "";
        auto it = std::find(shown.begin(), shown.end(), id);
        if (it == shown.end()) {
            reply.resolve(false);
            return;
        }
        shown.erase(it);
        if (state.notifications) state.notifications->withdraw(identifier_of(context, id));
        reply.resolve(true);
        state.broadcast(context, "notifications.onClosed", json::array({id, false}), false);
    } else if (method == "getAll") {
        json all = json::object();
        for (const auto& id : shown)
            if (state.notifications && state.notifications->is_delivered(identifier_of(context, id))) all[id] = true;
        reply.resolve(std::move(all));
    } else {
        reply.reject(not_supported(call));
    }
}

}  // namespace vanu::webext
