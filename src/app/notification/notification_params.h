// The arguments of send_notification, as the page sends them.
#pragma once

#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/result.h"

namespace vanu::notification {

struct NotificationParams {
    std::string id;  // the page's id, checked by validate_id when sending
    std::string title;
    std::string body;
    std::string icon;     // an address; the one-off path fetches it and hands the server its pixels
    bool silent = false;  // accepted for the page's sake; the desktop decides about sound
};

// Reads a whole JSON text as NotificationParams (the command bridge reads the record in place
// from the arguments through json::read_value).
Result<NotificationParams> read_notification_params(std::string_view text);

}  // namespace vanu::notification

// {"id", "title", "body", "icon", "silent"?} or the same values as an array of four or five.
// "silent" may be absent or null.
template <>
struct vanu::json::Record<vanu::notification::NotificationParams> {
    static constexpr std::string_view name = "NotificationParams";
    static const Fields<vanu::notification::NotificationParams>& fields();
};
