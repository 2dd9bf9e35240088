/*
 * Adapts the application's real windows to the click-routing interface, looking each window up by
 * label on every call. It also connects the process's notification system to that adapter at
 * start-up.
 */
#include "app/notification/notification_windows.h"

#include <memory>

#include "app/notification/system_notifications.h"

namespace vanu::notification {

bool ApplicationNotificationWindows::has_window(const std::string& label) { return app_.find_window(label) != nullptr; }

void ApplicationNotificationWindows::window_unminimize(const std::string& label) {
    // Each operation looks the label up again, so a window that closed between has_window and a
    // later call is skipped rather than touched.
    if (auto* window = app_.find_window(label)) window->unminimize();
}

void ApplicationNotificationWindows::window_show(const std::string& label) {
    if (auto* window = app_.find_window(label)) window->show();
}

void ApplicationNotificationWindows::window_focus(const std::string& label) {
    if (auto* window = app_.find_window(label)) window->focus();
}

void ApplicationNotificationWindows::run_script_in_page(const std::string& label, const std::string& script) {
    if (auto* window = app_.find_window(label)) window->evaluate_script(script);
}

void install_notification_delegate(platform::Application& app) {
    const auto& identity = app.identity();
    platform::NotificationSender sender{identity.product_name, identity.identifier, identity.identifier};
    // The adapter keeps a reference to app, so app must outlive the notification system's use of
    // it.
    notification_system().setup(std::move(sender), std::make_shared<ApplicationNotificationWindows>(app));
}

}  // namespace vanu::notification
