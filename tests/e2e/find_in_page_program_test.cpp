// Find in page in the real program, with real keys and the menu: Ctrl+F, Ctrl+G, Ctrl+Shift+G and
// Escape, what stays on screen and where the focus goes after, the menu's Find items acting once, a
// page that keeps Ctrl+F, and find switched off.
#include <gtest/gtest.h>

#include <thread>

#include "menu_popup_support.h"
#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

struct FindApp {
    explicit FindApp(const std::string& query, nlohmann::json window = {{"enable_find", true}})
        : site("127.0.0.1"), app(test_config(site.url("/find_keys.html" + query), window)), desktop(app) {
        site.server().page("/find_keys.html",
                           read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/find_keys.html"));
    }

    void start() {
        app.start();
        EXPECT_TRUE(site.next_report("loaded")) << app.stderr_text();
        EXPECT_TRUE(desktop.focus());
        std::this_thread::sleep_for(300ms);  // the window's focus reaches the page, which reports nothing of it
    }

    // Presses keys and returns the page's report of the last key released.
    nlohmann::json press(const std::string& keys) {
        site.skip_reports("key");
        desktop.key(keys);
        // Every key's release has its report before they are read.
        std::this_thread::sleep_for(250ms);
        std::optional<nlohmann::json> last;
        while (auto report = site.next_report("key", last ? 300ms : 5s)) last = report;
        EXPECT_TRUE(last) << "no report after " << keys;
        return last.value_or(nlohmann::json());
    }

    // The page's report once it shows what a key or menu item did; a harmless key asks for it.
    nlohmann::json report_once(const std::function<bool(const nlohmann::json&)>& shows) {
        nlohmann::json report;
        wait_until(
            [&] {
                report = press("shift");
                return shows(report);
            },
            30s);
        return report;
    }

    // Once the find field has the focus, which it takes a frame after the panel opens.
    bool field_focused() {
        return report_once([](const nlohmann::json& r) { return r["focused"] == true; })["focused"] == true;
    }

    FixtureSite site;
    AppProcess app;
    Desktop desktop;
};

TEST(FindInPageProgram, KeysOpenStepAndCloseThePanel) {
    FindApp f("");
    f.start();
    nlohmann::json opened = f.press("ctrl+f");
    EXPECT_EQ(opened["visible"], true);
    EXPECT_TRUE(f.field_focused());

    f.press("n e e d l e");
    nlohmann::json typed = f.press("shift");
    EXPECT_EQ(typed["state"]["matchCount"], 3);
    EXPECT_EQ(typed["state"]["activeIndex"], 0);

    struct Step {
        const char* keys;
        int active;
    };
    // One press, one step: the menu only shows these keys, so they are not acted on twice.
    for (const Step& step : {Step{"ctrl+g", 1}, Step{"ctrl+g", 2}, Step{"ctrl+g", 0}, Step{"ctrl+shift+g", 2},
                             Step{"Return", 0}, Step{"shift+Return", 2}})
        EXPECT_EQ(f.press(step.keys)["state"]["activeIndex"], step.active) << step.keys;

    nlohmann::json closed = f.press("Escape");
    EXPECT_EQ(closed["visible"], false);
    EXPECT_EQ(closed["state"]["isOpen"], false);
    EXPECT_EQ(closed["state"]["matchCount"], 0);
}

TEST(FindInPageProgram, ClosingGivesTheFocusBackToWhereTheUserWas) {
    FindApp f("?field=1");
    f.start();
    f.press("a b");
    f.press("ctrl+f");
    ASSERT_TRUE(f.field_focused());
    f.press("n e e d l e");
    EXPECT_EQ(f.press("shift")["focused"], true);
    nlohmann::json closed = f.press("Escape");
    EXPECT_EQ(closed["visible"], false);
    EXPECT_EQ(closed["active"], "field");
    // Typing goes on in the field.
    EXPECT_EQ(f.press("c")["field"], "abc");
}

// The least blue on screen (0 none, 1 full) around the white-on-white word at the page's bottom left.
double least_blue_at_bottom_left(AppProcess& app) {
    auto g = app.geometry();
    if (!g) return -1;
    std::string out = run_command("import -window root png:- 2>/dev/null | convert - -crop 200x50+" +
                                  std::to_string(g->x + 45) + "+" + std::to_string(g->y + g->height - 95) +
                                  " +repage -channel B -separate -format '%[fx:minima]' info: 2>/dev/null");
    return out.empty() ? -1 : std::stod(out);
}

TEST(FindInPageProgram, MatchesOfAnEarlierSearchLeaveTheScreen) {
    FindApp f("");
    f.start();
    auto painted = [&] { return least_blue_at_bottom_left(f.app) < 0.8; };
    auto clean = [&] { return least_blue_at_bottom_left(f.app) > 0.97; };
    EXPECT_TRUE(wait_until(clean, 5s));
    f.press("ctrl+f");
    ASSERT_TRUE(f.field_focused());
    f.press("h a y");
    EXPECT_TRUE(wait_until(painted, 5s));
    // No match any more: the earlier one must not stay painted.
    f.press("x");
    EXPECT_EQ(f.press("shift")["state"]["matchCount"], 0);
    EXPECT_TRUE(wait_until(clean, 5s)) << least_blue_at_bottom_left(f.app);
    f.press("BackSpace");
    EXPECT_TRUE(wait_until(painted, 5s));
    f.press("Escape");
    EXPECT_TRUE(wait_until(clean, 5s)) << least_blue_at_bottom_left(f.app);
}

TEST(FindInPageProgram, MenuItemsActOnce) {
    FindApp f("");
    f.start();
    std::string window = f.app.visible_windows().front();
    menu_test::choose(window, menu_test::Bar::Edit, 8);
    EXPECT_TRUE(f.field_focused());
    f.press("n e e d l e");
    EXPECT_EQ(f.press("shift")["state"]["matchCount"], 3);
    menu_test::choose(window, menu_test::Bar::Edit, 9);
    EXPECT_EQ(
        f.report_once([](const nlohmann::json& r) { return r["state"]["activeIndex"] != 0; })["state"]["activeIndex"],
        1);
    menu_test::choose(window, menu_test::Bar::Edit, 10);
    EXPECT_EQ(
        f.report_once([](const nlohmann::json& r) { return r["state"]["activeIndex"] != 1; })["state"]["activeIndex"],
        0);
}

TEST(FindInPageProgram, FindKeysStayTheScriptsWithTheWebShortcutsOff) {
    // The menu binds the browser shortcuts then, but the find keys are still the find script's:
    // one press, one step.
    FindApp f("", {{"enable_find", true}, {"disabled_web_shortcuts", true}});
    f.start();
    f.press("ctrl+f");
    ASSERT_TRUE(f.field_focused());
    f.press("n e e d l e");
    EXPECT_EQ(f.press("shift")["state"]["matchCount"], 3);
    EXPECT_EQ(f.press("ctrl+g")["state"]["activeIndex"], 1);
    EXPECT_EQ(f.press("ctrl+shift+g")["state"]["activeIndex"], 0);
}

TEST(FindInPageProgram, PageThatKeepsCtrlFGetsIt) {
    FindApp f("?keep=1");
    f.start();
    nlohmann::json report = f.press("ctrl+f");
    EXPECT_TRUE(f.site.next_report("kept", 5s));
    EXPECT_EQ(report["visible"], false);
    EXPECT_EQ(report["state"]["isOpen"], false);
}

TEST(FindInPageProgram, SwitchedOffThereIsNoFind) {
    FindApp f("", {{"enable_find", false}});
    f.start();
    nlohmann::json report = f.press("ctrl+f");
    EXPECT_EQ(report["find"], "undefined");
    EXPECT_EQ(report["visible"], false);
}

}  // namespace
}  // namespace vanu::test::page_scripts
