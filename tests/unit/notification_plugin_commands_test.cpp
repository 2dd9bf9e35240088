// The plug-in's answers that need no notification server: permissions, what the desktop has no
// notion of, and the arguments refused before anything is shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/notification/plugin_commands.h"

namespace vanu::notification {
namespace {

using nlohmann::json;

NotificationPlugin make_plugin() { return NotificationPlugin({"Vanu Test", "app.vanu.test", ""}, nullptr); }

// The answer the plug-in gives at once; none when the command is not its own or it answers later.
std::optional<vanu::Result<json>> run_now(NotificationPlugin& plugin, const std::string& command, const json& args) {
    std::optional<vanu::Result<json>> answer;
    // The answer is captured by reference, so only an answer given before run returns fills it.
    // The expectation below flags a command that run took but did not answer at once.
    if (!plugin.run(command, "vanu", args, [&](vanu::Result<json> given) { answer = std::move(given); }))
        return std::nullopt;
    EXPECT_TRUE(answer.has_value()) << command << " answers at once";
    return answer;
}

// Commands the desktop has nothing to do for still succeed: permission queries report granted,
// lists come back empty, and the rest answer null, whatever their arguments.
TEST(NotificationPluginCommands, AnswerAsADesktopWithoutPermissionsOrChannelsDoes) {
    struct Case {
        const char* command;
        const char* args;
        json answer;
    } cases[] = {
        {"is_permission_granted", "{}", true},
        {"request_permission", "{}", "granted"},
        {"permission_state", "{}", "granted"},
        {"check_permissions", "{}", "granted"},
        {"get_pending", "{}", json::array()},
        {"cancel", R"({"notifications": [1, 2]})", nullptr},
        {"cancel", "{}", nullptr},
        {"register_action_types", R"({"types": [{"id": "reply", "actions": []}]})", nullptr},
        {"register_listener", R"({"event": "actionPerformed", "handler": "__CHANNEL__:1"})", nullptr},
        {"remove_listener", R"({"event": "actionPerformed", "channelId": 1})", nullptr},
        {"create_channel", R"({"id": "news", "name": "News"})", nullptr},
        {"delete_channel", R"({"id": "news"})", nullptr},
        {"list_channels", "{}", json::array()},
        {"get_active", "{}", json::array()},
        {"remove_active", "{}", nullptr},
        {"remove_active", R"({"notifications": [{"id": 3, "tag": "t"}, 4]})", nullptr},
        {"batch", R"({"notifications": []})", nullptr},
    };
    NotificationPlugin plugin = make_plugin();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // Every case sends the "plugin:notification|" prefix and the label "vanu" to the same
        // plug-in object.
        auto answer = run_now(plugin, std::string("plugin:notification|") + c.command, json::parse(c.args));
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->ok()) << answer->error();
        EXPECT_EQ(answer->value(), c.answer);
    }
}

// Errors name the argument path down to the failing member, with dots for keys and brackets for
// list positions, as in "notifications[1].body". The plain string at position 0 of the batch
// passes.
TEST(NotificationPluginCommands, RefusesBadArgumentsBeforeShowingAnything) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"notify", "{}", "Invalid argument `options` for command plugin:notification|notify: missing required key"},
        {"notify", R"({"options": {"title": 1}})",
         "Invalid argument `options.title` for command plugin:notification|notify: expected a text"},
        {"show", R"({"title": "T", "id": "x"})",
         "Invalid argument `notification.id` for command plugin:notification|show: expected a whole number of 32 bits"},
        {"batch", "{}",
         "Invalid argument `notifications` for command plugin:notification|batch: expected a list of notifications"},
        {"batch", R"({"notifications": ["fine", {"body": 2}]})",
         "Invalid argument `notifications[1].body` for command plugin:notification|batch: expected a text"},
        {"remove_active", R"({"notifications": 3})",
         "Invalid argument `notifications` for command plugin:notification|remove_active: expected a list of ids"},
        {"remove_active", R"({"notifications": [{"tag": "t"}]})",
         "Invalid argument `notifications` for command plugin:notification|remove_active: expected ids of 32 bits, or "
         "{id} records"},
    };
    NotificationPlugin plugin = make_plugin();
    // show reads its notification from the top-level arguments yet names it `notification` in the
    // message. remove_active takes numbers or records carrying an id.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto answer = run_now(plugin, std::string("plugin:notification|") + c.command, json::parse(c.args));
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error(), c.error);
    }
}

TEST(NotificationPluginCommands, OtherCommandsAreNotItsOwn) {
    NotificationPlugin plugin = make_plugin();
    // Matching is exact and case-sensitive. A capitalised name, an empty name, another plug-in's
    // command, an unprefixed name and a longer name are all declined, and the callback must never
    // fire.
    for (const char* command : {"plugin:notification|Notify", "plugin:notification|", "plugin:window|close",
                                "send_notification", "plugin:notification|notify_all"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(
            plugin.run(command, "vanu", json::object(), [](vanu::Result<json>) { ADD_FAILURE() << "answered"; }));
    }
}

}  // namespace
}  // namespace vanu::notification
