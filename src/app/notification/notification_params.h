// The arguments of send_notification, as the page sends them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::notification {

struct NotificationParams {
    std::string id;     // the page's id, checked by validate_id when sending
    std::string title;
    std::string body;
    std::string icon;   // not shown: servers cannot load a page's remote image
    bool silent = false;  // accepted for the page's sake; the desktop decides about sound
};

// Reads {"id", "title", "body", "icon", "silent"?} (unknown keys skipped; "silent" may be absent
// or null), or an array of those values in that order with four or five elements.
// A repeated key cannot be seen here: the parsed value has already kept one of them.
Result<NotificationParams> read_notification_params(const nlohmann::json& value);

}  // namespace vanu::notification
