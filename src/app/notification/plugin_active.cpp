/*
 * Keeps, for each window label, the plug-in notifications believed to be shown, in the order they
 * were shown. Callers pass a StillShown check, and entries the desktop has dropped are forgotten
 * when listing or pruning. A label whose list empties is erased, so the map holds only windows
 * that have records. unused_id hands out positive ids from a rolling counter and skips those the
 * window already holds.
 */
#include "app/notification/plugin_active.h"

#include <algorithm>
#include <limits>

namespace vanu::notification {

std::string plugin_notification_identifier(const std::string& label, std::int32_t id) {
    // There is no sign handling or padding: id -5 in window "main" gives "main|-5".
    return label + "|" + std::to_string(id);
}

void PluginActiveNotifications::add(const std::string& label, PluginNotification notification) {
    auto& list = by_label_[label];
    // Removing any entry with the same id before appending moves a replaced notification to the
    // end, the newest place.
    std::erase_if(list, [&](const PluginNotification& shown) { return shown.id == notification.id; });
    list.push_back(std::move(notification));
}

std::vector<PluginNotification> PluginActiveNotifications::active(const std::string& label,
                                                                  const StillShown& still_shown) {
    auto found = by_label_.find(label);
    if (found == by_label_.end()) return {};
    auto& list = found->second;
    std::erase_if(list, [&](const PluginNotification& shown) {
        // An entry without an id is looked up as id 0.
        return !still_shown(plugin_notification_identifier(label, shown.id.value_or(0)));
    });
    // Copied before the possible erase, because erasing the map entry destroys list.
    std::vector<PluginNotification> result = list;
    if (list.empty()) by_label_.erase(found);
    return result;
}

bool PluginActiveNotifications::remove(const std::string& label, std::int32_t id) {
    auto found = by_label_.find(label);
    if (found == by_label_.end()) return false;
    bool removed = std::erase_if(found->second, [&](const PluginNotification& shown) { return shown.id == id; }) > 0;
    if (found->second.empty()) by_label_.erase(found);
    return removed;
}

std::vector<std::int32_t> PluginActiveNotifications::remove_all(const std::string& label) {
    std::vector<std::int32_t> ids;
    auto found = by_label_.find(label);
    if (found == by_label_.end()) return ids;
    for (const PluginNotification& shown : found->second) ids.push_back(shown.id.value_or(0));
    by_label_.erase(found);
    return ids;
}

void PluginActiveNotifications::prune(const StillShown& still_shown) {
    for (auto it = by_label_.begin(); it != by_label_.end();) {
        const std::string& label = it->first;
        std::erase_if(it->second, [&](const PluginNotification& shown) {
            return !still_shown(plugin_notification_identifier(label, shown.id.value_or(0)));
        });
        // erase returns the following iterator, so the loop advances correctly whether or not it
        // removes a label.
        it = it->second.empty() ? by_label_.erase(it) : std::next(it);
    }
}

std::int32_t PluginActiveNotifications::unused_id(const std::string& label) {
    auto found = by_label_.find(label);
    auto taken = [&](std::int32_t id) {
        if (found == by_label_.end()) return false;
        return std::any_of(found->second.begin(), found->second.end(),
                           [&](const PluginNotification& shown) { return shown.id == id; });
    };
    std::int32_t id = next_id_;
    while (taken(id)) id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    // The counter moves past the id handed out, to 8 in that example, so the next call starts
    // after it.
    next_id_ = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    return id;
}

}  // namespace vanu::notification
