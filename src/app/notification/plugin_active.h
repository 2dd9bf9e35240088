// The notifications the notification plug-in has shown, kept per window so that a page can list
// and withdraw its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/notification/plugin_notification_data.h"

namespace vanu::notification {

// label + "|" + the page's number: the identifier a plug-in notification carries.
std::string plugin_notification_identifier(const std::string& label, std::int32_t id);

class PluginActiveNotifications {
public:
    // Whether the desktop still shows the notification with this identifier.
    using StillShown = std::function<bool(const std::string& identifier)>;

    // Records a shown notification (it must have an id). One with the same id from the same
    // window is replaced and counts as the newest.
    void add(const std::string& label, PluginNotification notification);

    // The window's notifications still shown, oldest first; the others are forgotten.
    std::vector<PluginNotification> active(const std::string& label, const StillShown& still_shown);

    // Forgets one notification of the window; false when it was not recorded.
    bool remove(const std::string& label, std::int32_t id);
    // Forgets all of the window's notifications and returns their ids, oldest first.
    std::vector<std::int32_t> remove_all(const std::string& label);

    // Forgets every notification, of any window, that is no longer shown.
    void prune(const StillShown& still_shown);

    // An id for a notification the page did not number: positive and not recorded for the window.
    std::int32_t unused_id(const std::string& label);

private:
    std::map<std::string, std::vector<PluginNotification>> by_label_;
    std::int32_t next_id_ = 1;
};

}  // namespace vanu::notification
