// Click routing's window operations on the application's real windows, and the start-up call.
#pragma once

#include "app/notification/click_routing.h"
#include "platform/application/application.h"

namespace vanu::notification {

class ApplicationNotificationWindows : public NotificationWindowOps {
public:
    explicit ApplicationNotificationWindows(platform::Application& app) : app_(app) {}

    bool has_window(const std::string& label) override;
    void window_unminimize(const std::string& label) override;
    void window_show(const std::string& label) override;
    void window_focus(const std::string& label) override;
    void run_script_in_page(const std::string& label, const std::string& script) override;

private:
    platform::Application& app_;
};

// The setup hook's notification step, on the main thread: sets up the process's notification system
// for this application (named by its product name and identifier, whose desktop entry and icon the
// installation provides). native_notifications_ready follows once the bus has said a notification
// server is there; nothing waits for it.
void install_notification_delegate(platform::Application& app);

}  // namespace vanu::notification
