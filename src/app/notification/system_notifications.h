// The native side of the page's notifications: delivery, suppression, withdrawal, click routing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/notification/click_routing.h"
#include "app/notification/dedupe.h"
#include "app/notification/notification_outcome.h"
#include "app/notification/notification_params.h"
#include "platform/tray/notifications.h"
#include "util/result.h"

namespace vanu::notification {

// Until setup() has connected to the desktop's notification server, notifications are shown one-off
// (no click comes back, nothing is suppressed). After it, they carry the identifier label + "|" + id,
// a click brings their window forward and calls the page, and a message that another window raised
// within the last second is suppressed.
class NotificationSystem {
public:
    explicit NotificationSystem(Dedupe::Now now = Dedupe::Clock::now);
    ~NotificationSystem();
    NotificationSystem(const NotificationSystem&) = delete;
    NotificationSystem& operator=(const NotificationSystem&) = delete;

    // Start-up, once, on the main thread: names the app to the server and asks the bus whether a
    // notification server is there, without waiting. When one is, connects to it, routes clicks
    // through `windows` and sets native_notifications_ready; `done` then gets that flag (later, on the
    // main loop). Until then notifications are one-off. Off the main thread only the sender is kept.
    void setup(platform::NotificationSender sender, std::shared_ptr<NotificationWindowOps> windows,
               std::function<void(bool ready)> done = {});

    // Acquire read of the flag setup() sets (release) once the server connection is in place.
    bool native_notifications_ready() const;

    // send_notification for the page of window `label`; any thread. `answer` gets the outcome: at
    // once for a notification the connected server shows (without waiting for it) and for errors;
    // a one-off notification is answered once the server has, on the main loop. Nothing waits on the
    // bus. Errors: the id texts of validate_id, "Failed to show notification: ...".
    using Answer = std::function<void(Result<NotificationOutcome>)>;
    void send_notification(const std::string& label, const NotificationParams& params, Answer answer);

    // close_notification for the page of window `label`; any thread. A page can only withdraw what
    // its own window raised; an id never delivered is no error. Errors: the id texts.
    Result<void> close_notification(const std::string& label, const std::string& id);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's notification system, used by the page commands and set up by the setup hook.
NotificationSystem& notification_system();

}  // namespace vanu::notification
