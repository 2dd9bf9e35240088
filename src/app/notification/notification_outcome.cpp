/*
 * Turns the outcome's two flags into a JSON object with camel-case keys.
 */
#include "app/notification/notification_outcome.h"

namespace vanu::notification {

nlohmann::json to_json(const NotificationOutcome& outcome) {
    return nlohmann::json{{"nativeClick", outcome.native_click}, {"suppressed", outcome.suppressed}};
}

}  // namespace vanu::notification
