// The compiled-in context built from the shipped documents: exactly the page permissions the
// product grants, for local content and, once added, for the configured web site.
#include <gtest/gtest.h>

#include "app/context/app_context.h"
#include "app/context/app_permissions.h"
#include "vanu_config_documents.h"

using vanu::platform::Caller;
using vanu::platform::FrameOrigin;

namespace {

// Each test calls this and gets a freshly built context. A runtime capability added in one test
// therefore never reaches another.
vanu::AppContext shipped_context() {
    auto context = vanu::build_app_context(vanu::documents::framework_json, vanu::documents::vanu_capability_json);
    EXPECT_TRUE(context) << context.error();
    return std::move(*context);
}

// This is the origin of locally served app content: scheme "vanu-app", host localhost, port 0.
const FrameOrigin kLocal{"vanu-app", "localhost", 0};

// The set holds 13 application commands plus 37 plug-in commands, 50 in all. The capability names
// only five notification permissions plus "notification:default", and only "core:path:default" for
// paths. So most notification commands and all eight path commands come from those default sets.
const std::set<std::string> kExpected = {
    // application
    "download_file",
    "send_notification",
    "close_notification",
    "increment_dock_badge",
    "set_dock_badge",
    "set_dock_badge_label",
    "clear_dock_badge",
    "update_theme_mode",
    "set_zoom",
    "webview_navigate",
    "set_title_bar_color",
    "quit_app",
    "reveal_download",
    // shell
    "plugin:shell|open",
    // window
    "plugin:window|close",
    "plugin:window|is_fullscreen",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|set_fullscreen",
    "plugin:window|set_resizable",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|toggle_maximize",
    // web view
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|print",
    // notification
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
};

}  // namespace

// "vanu-popup-3" gets the same set as "vanu" because the capability's webview patterns are "vanu"
// and "vanu-*". There are 32 permission entries against 50 commands because a default set expands
// to several commands.
TEST(AppContextPermissions, TheCapabilityResolvesToExactlyFiftyCommands) {
    auto context = shipped_context();
    ASSERT_TRUE(context.authority);
    EXPECT_EQ(kExpected.size(), 50u);
    EXPECT_EQ(context.authority->allowed_commands({"vanu", kLocal}), kExpected);
    EXPECT_EQ(context.authority->allowed_commands({"vanu-popup-3", kLocal}), kExpected);
    EXPECT_EQ(context.capability.permissions.size(), 32u);
    EXPECT_EQ(context.capability.identifier, "vanu-capability");

    // Nothing of the plug-ins that are registered but not granted, for any page.
    for (const auto& command : context.authority->allowed_commands({"vanu", kLocal}))
        for (const char* plugin :
             {"plugin:opener|", "plugin:http|", "plugin:oauth|", "plugin:global-shortcut|", "plugin:window-state|"})
            EXPECT_NE(command.rfind(plugin, 0), 0u) << command;
    // A registered plug-in's command is refused even though its name is well formed.
    EXPECT_FALSE(context.authority->allows("plugin:opener|open_url", {"vanu", kLocal}));
    // "extension-page" matches neither webview pattern, so even local content there gets no
    // command.
    EXPECT_TRUE(context.authority->allowed_commands({"extension-page", kLocal}).empty());
}

TEST(AppContextPermissions, TheWebSiteGetsThemOnlyThroughTheConfiguredOrigins) {
    auto context = shipped_context();
    const FrameOrigin site{"https", "app.quor.example", 0};
    EXPECT_FALSE(context.authority->allows("download_file", {"vanu", site}));
    EXPECT_TRUE(context.authority->allowed_commands({"vanu", site}).empty());

    ASSERT_TRUE(context.authority->add_runtime_capability("vanu-configured-origins", {"https://app.quor.example/*"}));
    EXPECT_TRUE(context.authority->allows("download_file", {"vanu", site}));
    // "vanu-1" passes through the "vanu-*" webview pattern once the origin matches.
    EXPECT_EQ(context.authority->allowed_commands({"vanu-1", site}), kExpected);
    // The added pattern fixes host and port. The same host on 8443 and the bare parent domain
    // quor.example still get nothing.
    EXPECT_TRUE(context.authority->allowed_commands({"vanu", {"https", "app.quor.example", 8443}}).empty());
    EXPECT_TRUE(context.authority->allowed_commands({"vanu", {"https", "quor.example", 0}}).empty());
    // Adding origins does not widen the command set. The opener command stays refused, and a
    // webview outside the patterns stays refused even for the configured site.
    EXPECT_FALSE(context.authority->allows("plugin:opener|open_url", {"vanu", site}));
    EXPECT_FALSE(context.authority->allows("download_file", {"extension-page", site}));
}

// There are 26 entries, one allow and one deny permission for each of the 13 application commands,
// and no default set. deny-quit-app denies quit_app and allows nothing; the loop checks this only
// if that entry is present.
TEST(AppContextPermissions, AppManifestHasAllowAndDenyForEachCommand) {
    auto manifest = vanu::app_permission_manifest();
    EXPECT_EQ(manifest.name, "__app-acl__");
    EXPECT_TRUE(manifest.default_permissions.empty());
    ASSERT_EQ(manifest.permissions.size(), 26u);
    std::set<std::string> names;
    for (const auto& p : manifest.permissions) names.insert(p.identifier);
    EXPECT_TRUE(names.count("allow-set-dock-badge-label"));
    EXPECT_TRUE(names.count("deny-set-dock-badge-label"));
    EXPECT_TRUE(names.count("allow-webview-navigate"));
    for (const auto& p : manifest.permissions)
        if (p.identifier == "deny-quit-app") {
            EXPECT_TRUE(p.allow.empty());
            EXPECT_EQ(p.deny, std::vector<std::string>{"quit_app"});
        }
}
