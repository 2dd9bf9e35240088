// The notification plug-in's page commands ("plugin:notification|..."): desktop notifications that a
// page raises, lists and withdraws by its own numbers, and the permission questions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/notification/click_routing.h"
#include "platform/application/application.h"
#include "platform/tray/notifications.h"
#include "platform/web/command_bridge.h"
#include "util/result.h"

namespace vanu::notification {

// What each command does on this desktop, for the calling window's page:
// - is_permission_granted: true; request_permission, permission_state, check_permissions:
//   "granted". The desktop asks nothing of an application before it shows a notification.
// - notify {options}: shows the notification (a record, or a text as its title); null.
//   show {options} (or the record as the arguments themselves): the same; answers its id.
//   batch {notifications: [...]}: shows each, after checking them all; null.
//   The same id from the same window replaces the notification shown for it. A click on one
//   withdraws it and brings its window forward; it is no longer active.
// - get_active: the window's notifications that are still on screen, oldest first.
//   remove_active {notifications?: [{id} or id, ...]}: withdraws those, or all of the window's
//   without a list; null.
// - get_pending: [] and cancel: null. Nothing is ever scheduled (a scheduled one is refused).
// - register_action_types, register_listener, remove_listener: null, and nothing else: a desktop
//   notification here has one action, the click, and no events go to the page.
// - create_channel, delete_channel: null; list_channels: []. The desktop has no channels.
// Errors: argument errors in the bridge's form; "Failed to show notification: " + the reason when no
// notification server can show it.
class NotificationPlugin {
public:
    // Connects to the notification server at the first notification.
    NotificationPlugin(platform::NotificationSender sender, std::shared_ptr<NotificationWindowOps> windows);
    ~NotificationPlugin();
    NotificationPlugin(const NotificationPlugin&) = delete;
    NotificationPlugin& operator=(const NotificationPlugin&) = delete;

    // Runs one command for the page of window `label`; `done` gets its answer or error text, at once,
    // or for notify, show and batch once the bus has said whether a notification server is there
    // (on the main loop; nothing waits for the bus). False, and `done` never runs, when the command
    // is not one of the plug-in's. Main thread.
    using Done = std::function<void(Result<nlohmann::json>)>;
    bool run(std::string_view command, const std::string& label, const nlohmann::json& args, Done done);

    // The command handler on the bridge: run() with the call's data, answered on the reply.
    bool handle(const platform::CommandCall& call, const platform::CommandReply& reply);

    struct State;  // opaque; shared with the server's click callback

private:
    std::shared_ptr<State> state_;
};

// The setup hook's step: answers "plugin:notification|..." for the application's windows. Main thread.
void install_notification_plugin(platform::Application& app);

}  // namespace vanu::notification
