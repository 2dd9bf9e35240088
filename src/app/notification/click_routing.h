// What a click on a system notification does: bring its window forward and tell its page.
#pragma once

#include <string>

namespace vanu::notification {

// The window operations click routing needs, by window label. Called on the main thread.
class NotificationWindowOps {
public:
    virtual ~NotificationWindowOps() = default;
    virtual bool has_window(const std::string& label) = 0;
    virtual void window_unminimize(const std::string& label) = 0;
    virtual void window_show(const std::string& label) = 0;
    virtual void window_focus(const std::string& label) = 0;
    // Evaluates the script in the window's page; the result is not needed.
    virtual void run_script_in_page(const std::string& label, const std::string& script) = 0;
};

// The page call for a click on the notification with this (valid) id.
std::string notification_click_script(const std::string& id);

// Routes a click on the notification with this identifier to its window and page. An identifier
// without "|", with an invalid id, or whose window has closed does nothing. Main thread.
void route_notification_click(const std::string& identifier, NotificationWindowOps& windows);

}  // namespace vanu::notification
