// What send_notification answers the page.
#pragma once

#include <nlohmann/json.hpp>

namespace vanu::notification {

struct NotificationOutcome {
    bool native_click = false;  // a click on it will come back to the page
    bool suppressed = false;    // not shown: another window raised the same message just now
    bool operator==(const NotificationOutcome&) const = default;
};

// {"nativeClick": ..., "suppressed": ...}
nlohmann::json to_json(const NotificationOutcome& outcome);

}  // namespace vanu::notification
