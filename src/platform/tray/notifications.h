// The desktop's notification server (org.freedesktop.Notifications), spoken to directly over GDBus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray/tray.h"
#include "util/result.h"

namespace vanu::platform {

// Who we are to the notification server.
struct NotificationSender {
    std::string app_name;       // shown by the server as the sending application
    std::string desktop_entry;  // our desktop file id without ".desktop" (the "desktop-entry" hint)
    std::string app_icon;       // icon name or file path; "" lets the server take the desktop entry's
};

// Whether a notification server is on the session bus: running now, or startable on demand. Asks
// the bus without waiting for it: `done` runs later, on the calling thread's main context (the
// main loop for the main thread).
void check_notification_service(std::function<void(bool available)> done);

// What a notification may carry beyond its title and body.
struct NotificationExtras {
    std::vector<std::pair<std::string, std::string>> actions;  // (key, label) after the "default" one
    int urgency = -1;                                          // 0 low, 1 normal, 2 critical; -1: the server's default
    int timeout_ms = -1;                                       // 0: until the user closes it; -1: the server's default
    std::string image_path;                                    // a picture file the server reads ("image-path" hint)
};

// A connection to the notification server that keeps our notifications by identifier.
//
// Main thread only: make it, call it and destroy it there; its handler runs there too. Identifiers
// are ours; the server's numeric ids stay inside. Delivering an identifier again replaces the
// notification shown for it. A withdrawal that arrives while the server has not yet answered the
// delivery is carried out as soon as the server's id is known.
class NotificationCenter {
public:
    // Called when the user activates (clicks) one of our notifications, with its identifier.
    using ActivationHandler = std::function<void(const std::string& identifier)>;
    // An action other than "default" chosen on one of our notifications.
    using ActionHandler = std::function<void(const std::string& identifier, const std::string& action)>;
    // One of our notifications gone from the screen by the server's doing: `reason` as the server
    // tells it (1 expired, 2 dismissed by the user, 3 closed by a call, 4 undefined). Not called for
    // notifications we withdrew or replaced.
    using ClosedHandler = std::function<void(const std::string& identifier, std::uint32_t reason)>;

    // Connects to the session bus and listens for the server's ActionInvoked and
    // NotificationClosed signals. Fails only without a session bus.
    static Result<std::unique_ptr<NotificationCenter>> connect(NotificationSender sender,
                                                               ActivationHandler on_activated);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Shows a notification with a "default" action. Does not wait for the server; the body is
    // escaped when the server reads markup, so a page's text is always shown as text.
    void deliver(const std::string& identifier, const std::string& title, const std::string& body,
                 const NotificationExtras& extras = {});

    void set_action_handler(ActionHandler handler);
    void set_closed_handler(ClosedHandler handler);

    // Removes the notification shown for the identifier; an unknown identifier is no error.
    void withdraw(const std::string& identifier);

    // Whether a notification for the identifier is shown or on its way to the server.
    bool is_delivered(const std::string& identifier) const;

    struct State;  // opaque; shared with the bus callbacks

private:
    explicit NotificationCenter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// A one-off notification without actions, for when no NotificationCenter was set up: no click
// comes back and it cannot be withdrawn. Waits for nothing: `done` runs once the server has
// answered, on the calling thread's main context, with nothing or the bus's or the server's error
// text. An `image` (the page's picture, already fetched and decoded) goes to the server as the
// notification's own pixels: servers load no web addresses.
void show_plugin_notification(const NotificationSender& sender, const std::string& title, const std::string& body,
                              std::optional<Image> image, std::function<void(Result<void>)> done);

}  // namespace vanu::platform
