// What a page asks the notification plug-in to show, read from the page's JSON arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vanu::notification {

struct PluginNotification {
    std::optional<std::int32_t> id;  // the page's number for it; none: the plug-in picks one
    std::string title;
    std::string body;
    std::optional<std::string> group;
    nlohmann::json extra = nlohmann::json::object();  // the page's own data, handed back by get_active
};

// Reads one notification: a text alone is its title; an object may hold "title" and "body" texts,
// an "id" that fits a signed 32-bit number, a "group" text and an "extra" object (absent or null
// members take their defaults). Members for what a desktop notification cannot carry (sound,
// attachments, icons, action types...) are ignored; a "schedule" is refused, since nothing here
// shows a notification later. `key` names the value in the argument error of `command`.
Result<PluginNotification> read_plugin_notification(std::string_view command, std::string_view key,
                                                    const nlohmann::json& value);

// A page's notification number: a whole JSON number within the signed 32-bit range.
std::optional<std::int32_t> read_plugin_notification_id(const nlohmann::json& value);

// The record get_active answers with: {"id", "title", "body", "group" (when given), "extra"}.
nlohmann::json active_notification_json(const PluginNotification& notification);

}  // namespace vanu::notification
