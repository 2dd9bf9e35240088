/*
 * Turns a clicked system notification's identifier back into a window label and a page id. When
 * the id is valid and the window still exists, it brings that window forward and calls the page's
 * click handler with the id.
 */
#include "app/notification/click_routing.h"

#include "app/notification/notification_id.h"

namespace vanu::notification {

std::string notification_click_script(const std::string& id) {
    // The id needs no escaping: validate_id admits only letters, digits, "-" and "_".
    return "window.__vanuNotificationClick && window.__vanuNotificationClick('" + id + "')";
}

void route_notification_click(const std::string& identifier, NotificationWindowOps& windows) {
    auto parts = split_notification_identifier(identifier);
    if (!parts) return;
    const auto& [label, id] = *parts;
    if (!validate_id(id)) return;
    // A window that closed after the notification was raised ends the click here, before any
    // window call is made.
    if (!windows.has_window(label)) return;
    windows.window_unminimize(label);
    windows.window_show(label);
    windows.window_focus(label);
    windows.run_script_in_page(label, notification_click_script(id));
}

}  // namespace vanu::notification
