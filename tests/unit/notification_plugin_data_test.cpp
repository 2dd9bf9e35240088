/*
 * Tests reading a plug-in notification from JSON and tracking each window's shown notifications.
 * read_plugin_notification keeps id, title, body, group and extra, refuses a value that cannot be
 * shown, and puts the command and argument name in its error texts. PluginActiveNotifications
 * stores notifications per window label, each with a "label|id" identifier. A caller-supplied
 * predicate tests that identifier to decide whether the desktop still shows the notification.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "app/notification/plugin_active.h"
#include "app/notification/plugin_notification_data.h"

namespace vanu::notification {
namespace {

using nlohmann::json;

constexpr const char* kNotify = "plugin:notification|notify";

TEST(NotificationPluginData, ReadsTheFieldsADesktopNotificationCarries) {
    // Fields outside the kept set, such as sound, attachments and largeBody, are accepted and
    // dropped, and a null schedule counts as none.
    auto full = read_plugin_notification(kNotify, "options", json::parse(R"({
        "id": -7, "title": "T", "body": "B", "group": "g", "extra": {"k": [1]},
        "sound": "bell", "attachments": [], "actionTypeId": "x", "icon": "/i.png", "silent": true,
        "schedule": null, "largeBody": "ignored"})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->id, -7);
    EXPECT_EQ(full->title, "T");
    EXPECT_EQ(full->body, "B");
    EXPECT_EQ(full->group, "g");
    EXPECT_EQ(full->extra, json::parse(R"({"k": [1]})"));
    EXPECT_EQ(active_notification_json(*full),
              json::parse(R"({"id": -7, "title": "T", "body": "B", "group": "g", "extra": {"k": [1]}})"));

    // A bare string is taken as the title, with an empty body and no id.
    auto title_only = read_plugin_notification(kNotify, "options", json("Just a title"));
    ASSERT_TRUE(title_only.ok());
    EXPECT_EQ(title_only->title, "Just a title");
    EXPECT_EQ(title_only->body, "");
    EXPECT_FALSE(title_only->id);

    auto defaults = read_plugin_notification(kNotify, "options", json::parse(R"({"title": null})"));
    ASSERT_TRUE(defaults.ok());
    // A null title reads as empty. A notification with no id is written with id 0 and an empty
    // extra, and group is left out because it was never set.
    EXPECT_EQ(active_notification_json(*defaults), json::parse(R"({"id": 0, "title": "", "body": "", "extra": {}})"));
}

TEST(NotificationPluginData, RefusesWhatCannotBeShownNamingTheMember) {
    struct Case {
        const char* value;
        const char* error;
    } cases[] = {
        {R"(5)",
         "Invalid argument `options` for command plugin:notification|notify: expected a notification object or a "
         "title"},
        {R"({"title": 5})", "Invalid argument `options.title` for command plugin:notification|notify: expected a text"},
        {R"({"body": {"text": "b"}})",
         "Invalid argument `options.body` for command plugin:notification|notify: expected a text"},
        {R"({"id": 2147483648})",
         "Invalid argument `options.id` for command plugin:notification|notify: expected a whole number of 32 bits"},
        {R"({"id": -2147483649})",
         "Invalid argument `options.id` for command plugin:notification|notify: expected a whole number of 32 bits"},
        {R"({"id": 1.5})",
         "Invalid argument `options.id` for command plugin:notification|notify: expected a whole number of 32 bits"},
        {R"({"id": "1"})",
         "Invalid argument `options.id` for command plugin:notification|notify: expected a whole number of 32 bits"},
        {R"({"extra": [1]})",
         "Invalid argument `options.extra` for command plugin:notification|notify: expected an object"},
        {R"({"title": "Later", "schedule": {"at": {"date": "2030-01-01"}}})",
         "Scheduled notifications are not supported: a notification is shown at once"},
    };
    // Ids must be integers in the signed 32-bit range, so 2147483648, -2147483649, 1.5 and the
    // string "1" are all refused. Any non-null schedule is refused outright.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto read = read_plugin_notification(kNotify, "options", json::parse(c.value));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
    // The two ends of that range are accepted exactly.
    EXPECT_EQ(read_plugin_notification_id(json(2147483647)), 2147483647);
    EXPECT_EQ(read_plugin_notification_id(json(-2147483647 - 1)), -2147483647 - 1);
}

PluginNotification numbered(std::int32_t id, const std::string& title) {
    PluginNotification notification;
    notification.id = id;
    notification.title = title;
    return notification;
}

std::vector<std::string> titles(const std::vector<PluginNotification>& list) {
    std::vector<std::string> out;
    for (const auto& notification : list) out.push_back(notification.title);
    return out;
}

TEST(NotificationPluginActive, KeepsEachWindowsNotificationsWhileTheyAreShown) {
    PluginActiveNotifications active;
    std::set<std::string> shown;
    auto still_shown = [&](const std::string& identifier) { return shown.count(identifier) > 0; };
    auto show = [&](const std::string& label, std::int32_t id, const std::string& title) {
        active.add(label, numbered(id, title));
        shown.insert(plugin_notification_identifier(label, id));
    };
    show("vanu", 1, "one");
    show("vanu", 2, "two");
    show("vanu-1", 1, "other window");
    show("vanu", 1, "one again");  // the same id replaces and becomes the newest

    // active lists a window's notifications oldest first. Adding id 1 again replaced "one" and
    // moved it after "two", and each label keeps its own ids.
    EXPECT_EQ(titles(active.active("vanu", still_shown)), (std::vector<std::string>{"two", "one again"}));
    EXPECT_EQ(titles(active.active("vanu-1", still_shown)), (std::vector<std::string>{"other window"}));
    EXPECT_TRUE(active.active("vanu-popup-1", still_shown).empty());

    // The desktop closed one (the user dismissed it): it is no longer active.
    shown.erase("vanu|2");
    // Listing dropped id 2 from the store as well as from the answer, which is why remove_all
    // later returns only 1 and 5.
    EXPECT_EQ(titles(active.active("vanu", still_shown)), (std::vector<std::string>{"one again"}));

    // remove reports whether it found the id, so the second call gives false.
    EXPECT_TRUE(active.remove("vanu-1", 1));
    EXPECT_FALSE(active.remove("vanu-1", 1));
    EXPECT_TRUE(active.active("vanu-1", still_shown).empty());

    show("vanu", 5, "five");
    EXPECT_EQ(active.remove_all("vanu"), (std::vector<std::int32_t>{1, 5}));
    EXPECT_TRUE(active.remove_all("vanu").empty());
}

TEST(NotificationPluginActive, PicksUnusedIdsAndForgetsWhatIsNoLongerShown) {
    PluginActiveNotifications active;
    active.add("vanu", numbered(1, "page's own 1"));
    active.add("vanu", numbered(2, "page's own 2"));
    // unused_id counts above every id seen in any window and never hands out the same one twice.
    // So "vanu-1" gets 4 after "vanu" got 3, and adding 5 moves the next to 6.
    EXPECT_EQ(active.unused_id("vanu"), 3);
    EXPECT_EQ(active.unused_id("vanu-1"), 4) << "ids are not reused while the process runs";
    active.add("vanu", numbered(5, "page's own 5"));
    EXPECT_EQ(active.unused_id("vanu"), 6);

    // prune keeps only the entries whose identifier the predicate accepts, here "vanu|5".
    active.prune([](const std::string& identifier) { return identifier == "vanu|5"; });
    EXPECT_EQ(active.remove_all("vanu"), (std::vector<std::int32_t>{5}));
    EXPECT_EQ(plugin_notification_identifier("vanu-popup-2", -3), "vanu-popup-2|-3");
}

}  // namespace
}  // namespace vanu::notification
