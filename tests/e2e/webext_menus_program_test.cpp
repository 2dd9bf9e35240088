// Extension context-menu items in the real program: a right-click (a real button-3 press) on the
// page shows them after WebKit's own items, grouped under the extension's name when it has more
// than one there; choosing one calls onClicked with what was clicked; items an event page made at
// install are there again after a restart.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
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
using vanu::test::run_command;
using vanu::test::test_config;

constexpr const char* page =
    "<!doctype html><title>Main</title><body style='margin:0;height:100vh'>"
    "<p id=words style='position:fixed;top:45%;left:0;right:0;margin:0;text-align:center;font:48px sans-serif'>"
    "Pick these words</p></body>";

// Right-clicks the window at a point of its page, then walks the menu that opens with the keys.
void right_click_and_choose(const std::string& window, int x, int y, const std::vector<std::string>& keys) {
    ASSERT_TRUE(desktop_test::press_in(window, {}));
    // The menu is one more window of the program on screen, and has the keyboard once it is there.
    const std::string program = desktop_test::trimmed(run_command("xdotool getwindowpid " + window + " 2>/dev/null"));
    auto windows = [&] {
        std::string ids = run_command("xdotool search --onlyvisible --pid " + program + " 2>/dev/null");
        return std::count(ids.begin(), ids.end(), '\n');
    };
    const auto before = windows();
    run_command("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 3");
    ASSERT_TRUE(vanu::test::wait_until([&] { return windows() > before; }, 20s)) << "no menu came up";
    for (const std::string& key : keys) {
        run_command("xdotool key " + key);
        std::this_thread::sleep_for(150ms);  // a submenu opens after its own delay
    }
}

json clicked(const HttpServer& server, std::size_t index) {
    auto all = server.requests_for("/clicked");
    return index < all.size() ? json{{"info", json::parse(all[index].param("info"))}, {"tab", all[index].param("tab")}}
                              : json();
}

TEST(ExtensionMenusProgram, ItemsShowWhereTheyMatchAndClicksReachTheExtensionAcrossARestart) {
    HttpServer server;
    server.page("/", page);
    ExtensionsFolder extensions;
    extensions.add("menus", "menus", server.base_url());
    vanu::test::TempDir home_dir("vanu-menus-home");
    {
        AppProcess app(test_config(server.url("/")), home_dir.path());
        app.set_runtime_members({{"extensions_dir", extensions.path()}});
        app.start();
        ASSERT_TRUE(server.wait_for("/installed")) << app.stderr_text();
        auto installed = server.requests_for("/installed").front();
        // create answers with the id at once; bad input gets the browsers' texts.
        EXPECT_EQ(installed.param("made"), "page-item");
        EXPECT_EQ(installed.param("duplicate"), "Cannot create item with duplicate id page-item");
        EXPECT_EQ(installed.param("parent"), "Cannot find menu item with id nobody");
        EXPECT_EQ(installed.param("pattern"), "Invalid url pattern 'nonsense'");
        ASSERT_TRUE(app.wait_visible(6s));
        const std::string main = app.visible_windows().front();
        auto geometry = app.geometry();
        ASSERT_TRUE(geometry);

        // On the bare page two items match (the page one and the one for all): they sit in a
        // submenu named after the extension, the last entry of the menu.
        right_click_and_choose(main, 30, geometry->height - 30, {"Up", "Right", "Return"});
        ASSERT_TRUE(server.wait_for("/clicked")) << app.stderr_text();
        json first = clicked(server, 0);
        EXPECT_EQ(first["info"]["menuItemId"], "page-item") << first.dump();
        EXPECT_EQ(first["info"]["pageUrl"], server.url("/"));
        EXPECT_EQ(first["info"]["frameId"], 0);
        EXPECT_EQ(first["info"]["editable"], false);
        EXPECT_FALSE(first["info"].contains("selectionText"));
        EXPECT_EQ(first["tab"], server.url("/"));

        // Words selected with a triple click: only the item for all contexts matches, so it stands
        // alone, its title carrying the selection, and the click tells the selected text.
        run_command("xdotool mousemove --window " + main + " " + std::to_string(geometry->width / 2) + " " +
                    std::to_string(geometry->height / 2) + " click --repeat 3 1");
        right_click_and_choose(main, geometry->width / 2, geometry->height / 2, {"Up", "Return"});
        ASSERT_TRUE(server.wait_for("/clicked", 2)) << app.stderr_text();
        json second = clicked(server, 1);
        EXPECT_EQ(second["info"]["menuItemId"], "everywhere") << second.dump();
        EXPECT_EQ(second["info"]["selectionText"], "Pick these words");
        EXPECT_FALSE(second["info"].contains("parentMenuItemId"));
        app.kill_now();
    }

    // Started again: no install, so no item is made, yet the menu has them.
    AppProcess again(test_config(server.url("/")), home_dir.path());
    again.set_runtime_members({{"extensions_dir", extensions.path()}});
    again.start();
    ASSERT_TRUE(again.wait_visible(6s));
    ASSERT_TRUE(server.wait_for("/", 2));
    std::this_thread::sleep_for(500ms);  // the extensions come up beside the page, and say nothing of it
    auto geometry = again.geometry();
    ASSERT_TRUE(geometry);
    right_click_and_choose(again.visible_windows().front(), 30, geometry->height - 30, {"Up", "Right", "Return"});
    ASSERT_TRUE(server.wait_for("/clicked", 3)) << again.stderr_text();
    EXPECT_EQ(clicked(server, 2)["info"]["menuItemId"], "page-item");
    EXPECT_EQ(server.count("/installed"), 1u);
}

TEST(ExtensionMenusProgram, EachRunOfRadioItemsHasOneChecked) {
    HttpServer server;
    server.page("/", page);
    ExtensionsFolder extensions;
    extensions.add("radios", "radios", server.base_url());
    vanu::test::TempDir home_dir("vanu-radios-home");
    auto app = std::make_unique<AppProcess>(test_config(server.url("/")), home_dir.path());
    app->set_runtime_members({{"extensions_dir", extensions.path()}});
    app->start();
    ASSERT_TRUE(server.wait_for("/installed", 1, 30s)) << app->stderr_text();
    ASSERT_TRUE(app->wait_visible(20s));
    auto geometry = app->geometry();
    ASSERT_TRUE(geometry);

    // The items sit in the extension's submenu in the order made: A one, A two, Split, B one, B two.
    struct Click {
        std::vector<std::string> keys;
        const char* id;
        const char* was_checked;
    };
    const Click clicks[] = {
        // Made with none checked, the run has its first item checked.
        {{"Up", "Right", "Return"}, "a1", "true"},
        // Both asked checked: the later one holds.
        {{"Up", "Right", "Down", "Down", "Down", "Return"}, "b1", "false"},
        // Choosing one unchecks the rest of its run only.
        {{"Up", "Right", "Down", "Down", "Down", "Down", "Return"}, "b2", "false"},
        {{"Up", "Right", "Return"}, "a1", "true"},
    };
    std::size_t seen = 0;
    auto choose = [&](const Click& click) {
        right_click_and_choose(app->visible_windows().front(), 30, geometry->height - 30, click.keys);
        auto reported = server.wait_for_next("/clicked", seen++, 20s);
        ASSERT_TRUE(reported) << click.id << " " << app->stderr_text();
        EXPECT_EQ(reported->param("id"), click.id);
        EXPECT_EQ(reported->param("was"), click.was_checked) << click.id;
        EXPECT_EQ(reported->param("now"), "true") << click.id;
    };
    for (const Click& click : clicks) choose(click);

    // A kept list with no radio checked (as an older build wrote it) comes back with the first of
    // each run checked.
    app->kill_now();
    std::string kept;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_dir.path()))
        if (entry.path().filename().string().ends_with(".menus.json")) kept = entry.path().string();
    ASSERT_FALSE(kept.empty());
    json record = json::parse(vanu::test::read_file(kept));
    for (json& item : record["items"])
        if (item.contains("checked")) item["checked"] = false;
    vanu::test::write_file(kept, record.dump());
    app = std::make_unique<AppProcess>(test_config(server.url("/")), home_dir.path());
    app->set_runtime_members({{"extensions_dir", extensions.path()}});
    app->start();
    ASSERT_TRUE(app->wait_visible(20s));
    ASSERT_TRUE(server.wait_for("/", 2, 20s));
    std::this_thread::sleep_for(500ms);  // the extensions come up beside the page, and say nothing of it
    choose({{"Up", "Right", "Down", "Down", "Down", "Return"}, "b1", "true"});
    EXPECT_EQ(server.count("/installed"), 1u);
}

}  // namespace
