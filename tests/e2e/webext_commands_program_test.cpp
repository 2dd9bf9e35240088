// Extension keyboard commands in the real program: keys pressed as real key events in the main
// window reach the extension that owns them, a key the app's menu or an earlier extension has is
// left unbound with one line on standard error, and a malformed key refuses only its extension.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "desktop_windows_support.h"
#include "extension_support.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using extension_test::ExtensionsFolder;
using nlohmann::json;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

std::size_t lines_matching(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(ExtensionCommandsProgram, KeysReachTheirOwnerOnlyAndTakenOrMalformedKeysAreRefused) {
    HttpServer server;
    server.page("/", "<!doctype html><title>Main</title><p>main</p>");
    ExtensionsFolder extensions;
    // Two copies with the same keys: whichever loads second finds each of them taken.
    extensions.add("shortcuts", "keys-a", server.base_url());
    extensions.add("shortcuts", "keys-b", server.base_url());
    extensions.add_manifest("bad-keys", R"({"manifest_version": 3, "name": "Bad keys", "version": "1",
        "commands": {"ok": {"suggested_key": "Alt+Shift+K", "description": "fine"},
                     "twisted": {"suggested_key": "Ctrl+Alt+X", "description": "AltGr"}}})");
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();
    ASSERT_TRUE(server.wait_for("/commands", 2)) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(6s));
    const std::string main = app.visible_windows().front();

    // getAll: the first to load has its keys as browsers print them, the second has none.
    std::map<std::string, json> listed;
    for (const auto& request : server.requests_for("/commands"))
        listed[request.param("id")] = json::parse(request.param("all"));
    ASSERT_EQ(listed.size(), 2u);
    auto shortcut_of = [](const json& all, const std::string& name) {
        for (const auto& command : all)
            if (command["name"] == name) return command["shortcut"].get<std::string>();
        return std::string("missing");
    };
    std::string owner, other;
    for (const auto& [id, all] : listed) (shortcut_of(all, "say-hello").empty() ? other : owner) = id;
    ASSERT_FALSE(owner.empty()) << json(listed).dump();
    ASSERT_FALSE(other.empty()) << json(listed).dump();
    EXPECT_EQ(shortcut_of(listed[owner], "say-hello"), "Alt+Shift+Y");
    EXPECT_EQ(shortcut_of(listed[owner], "_execute_browser_action"), "Alt+Shift+U");
    EXPECT_EQ(shortcut_of(listed[owner], "no-key"), "");
    EXPECT_EQ(shortcut_of(listed[owner], "go-home"), "") << "the menu's Go Home has Ctrl+Shift+H";
    EXPECT_EQ(shortcut_of(listed[other], "_execute_browser_action"), "");
    for (const auto& command : listed[owner]) {
        if (command["name"] == "say-hello") {
            EXPECT_EQ(command["description"], "Say hello");
        }
    }

    // One line for each key refused, naming the key, the command and who has it.
    const std::string err = app.stderr_text();
    EXPECT_EQ(lines_matching(err, R"(Ctrl\+Shift\+H to its command "go-home": the app's menu item "Go Home" has it)"),
              2u)
        << err;
    EXPECT_EQ(lines_matching(err, "\\(" + other +
                                      "\\) cannot bind Alt\\+Shift\\+Y to its command \"say-hello\": "
                                      "the command \"say-hello\" of the extension \"Shortcuts\" has it"),
              1u)
        << err;
    EXPECT_EQ(lines_matching(err, "cannot bind"), 4u) << err;
    // The malformed key refuses its extension with the browsers' text; the others run.
    EXPECT_EQ(lines_matching(err, R"(bad-keys: Invalid value for 'commands\[2\]\.default': Ctrl\+Alt\+X\.)"), 1u)
        << err;

    // A real key press in the main window: onCommand once, in the owner, with the main page's tab,
    // whose address the extension sees through activeTab alone: the key is a user gesture.
    ASSERT_TRUE(desktop_test::press_in(main, {"key alt+shift+y"}));
    ASSERT_TRUE(server.wait_for("/command")) << app.stderr_text();
    auto command = server.requests_for("/command").front();
    EXPECT_EQ(command.param("id"), owner);
    EXPECT_EQ(command.param("name"), "say-hello");
    EXPECT_EQ(command.param("tab"), server.url("/"));

    // The action command opens the owner's popup in its page window.
    ASSERT_TRUE(desktop_test::press_in(main, {"key alt+shift+u"}));
    ASSERT_TRUE(server.wait_for("/popup-open")) << app.stderr_text();
    EXPECT_EQ(server.requests_for("/popup-open").front().param("id"), owner);
    EXPECT_TRUE(wait_until(
        [] {
            return !vanu::test::run_command(
                        "xdotool search --onlyvisible --name "
                        "'^Shortcuts$' 2>/dev/null")
                        .empty();
        },
        5s));

    // Each press acted once, in the owner only (a fixed wait: a second act is what must not come).
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.count("/command"), 1u);
    EXPECT_EQ(server.count("/popup-open"), 1u);
}

}  // namespace
