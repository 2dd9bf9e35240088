/*
 * Turns a page's JSON argument into a PluginNotification, and turns a shown notification back into
 * the record get_active answers with. read_plugin_notification accepts a bare text as the title,
 * or an object whose members it checks one at a time through optional_text and
 * read_plugin_notification_id. It stops at the first bad member with an argument error whose path
 * is the key, a dot and the member name.
 */
#include "app/notification/plugin_notification_data.h"

#include <limits>

#include "platform/web/command_bridge.h"

namespace vanu::notification {
namespace {

// Absent and null give the same empty optional. Any other non-text value, such as 5 for "title"
// under key "options", fails with the path "options.title".
Result<std::optional<std::string>> optional_text(std::string_view command, const std::string& key,
                                                 const nlohmann::json& record, const char* member) {
    auto it = record.find(member);
    if (it == record.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(platform::argument_error_text(command, key + "." + member, "expected a text"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::optional<std::int32_t> read_plugin_notification_id(const nlohmann::json& value) {
    // A non-negative JSON integer is held unsigned, so it is bounded here without passing through
    // int64. For example, 3000000000 exceeds 2147483647 and is refused, while 7 passes.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    // Only negative integers reach this branch. For example, -5 fits, and -3000000000 is below the
    // minimum and is refused.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    // Floats such as 2.0, texts and booleans are not ids.
    return std::nullopt;
}

Result<PluginNotification> read_plugin_notification(std::string_view command, std::string_view key,
                                                    const nlohmann::json& value) {
    const std::string name(key);
    PluginNotification notification;
    // A text alone sets only the title. The id stays empty, the body is "", there is no group and
    // extra is {}.
    if (value.is_string()) {
        notification.title = value.get<std::string>();
        return notification;
    }
    if (!value.is_object())
        return fail(platform::argument_error_text(command, name, "expected a notification object or a title"));

    // A null id counts as absent, so the plug-in picks one. A present id out of range is an error
    // rather than being dropped.
    if (auto it = value.find("id"); it != value.end() && !it->is_null()) {
        notification.id = read_plugin_notification_id(*it);
        if (!notification.id)
            return fail(platform::argument_error_text(command, name + ".id", "expected a whole number of 32 bits"));
    }
    auto title = optional_text(command, name, value, "title");
    if (!title) return fail(title.error());
    // A missing title becomes "", so a record with neither title nor body is still accepted.
    notification.title = title->value_or("");
    auto body = optional_text(command, name, value, "body");
    if (!body) return fail(body.error());
    notification.body = body->value_or("");
    auto group = optional_text(command, name, value, "group");
    if (!group) return fail(group.error());
    notification.group = *group;
    if (auto it = value.find("extra"); it != value.end() && !it->is_null()) {
        if (!it->is_object())
            return fail(platform::argument_error_text(command, name + ".extra", "expected an object"));
        notification.extra = *it;
    }
    // The schedule is checked after every other member, so a bad title or extra is reported before
    // a schedule is refused.
    if (auto it = value.find("schedule"); it != value.end() && !it->is_null())
        return fail("Scheduled notifications are not supported: a notification is shown at once");
    return notification;
}

nlohmann::json active_notification_json(const PluginNotification& notification) {
    nlohmann::json record = {
        {"id", notification.id.value_or(0)},
        {"title", notification.title},
        {"body", notification.body},
    };
    if (notification.group) record["group"] = *notification.group;
    record["extra"] = notification.extra;
    return record;
}

}  // namespace vanu::notification
