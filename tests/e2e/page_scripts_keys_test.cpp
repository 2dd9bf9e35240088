// Keyboard shortcuts of the page scripts in the real program, pressed as real keys: zoom steps and
// their memory per site, reload, history, closing and quitting, a page that keeps a key for
// itself, and a configuration that turns the shortcuts off.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

// The program on a keys page of the site, focused and ready for keys.
struct KeysApp {
    explicit KeysApp(const std::string& page, const nlohmann::json& window = nlohmann::json::object())
        : site("127.0.0.1"), app(test_config(site.url(page), window)), desktop(app) {}

    // Starts the program and waits for the page's load report.
    nlohmann::json start() {
        app.start();
        auto loaded = site.next_report("loaded");
        EXPECT_TRUE(loaded) << app.stderr_text();
        EXPECT_TRUE(desktop.focus());
        std::this_thread::sleep_for(300ms);  // the window's focus reaches the page, which reports nothing of it
        return loaded.value_or(nlohmann::json());
    }

    // Presses keys and returns what the page reported for them.
    nlohmann::json press(const std::string& keys) {
        desktop.key(keys);
        auto report = site.next_report("key", 5s);
        EXPECT_TRUE(report) << "no report after " << keys;
        return report.value_or(nlohmann::json());
    }

    FixtureSite site;
    AppProcess app;
    Desktop desktop;
};

TEST(PageScriptsKeys, ZoomStepsByTenWithinThirtyAndTwoHundredAndPersistsAcrossReload) {
    KeysApp k("/keys.html");
    nlohmann::json first = k.start();
    EXPECT_TRUE(first["zoom"].is_null());
    // The window may still be on its way to the screen at load: widths are taken after keys.
    const double width_at_100 = k.press("x")["width"].get<double>();

    struct Step {
        const char* keys;
        const char* zoom;
    };
    const Step steps[] = {
        {"ctrl+equal", "110%"}, {"ctrl+equal", "120%"}, {"ctrl+plus", "130%"}, {"ctrl+minus", "120%"},
        {"ctrl+0", "100%"},     {"ctrl+minus", "90%"},  {"ctrl+minus", "80%"}, {"ctrl+minus", "70%"},
        {"ctrl+minus", "60%"},  {"ctrl+minus", "50%"},  {"ctrl+minus", "40%"}, {"ctrl+minus", "30%"},
        {"ctrl+minus", "30%"},  {"ctrl+0", "100%"},
    };
    for (const Step& step : steps) EXPECT_EQ(k.press(step.keys)["zoom"], step.zoom) << step.keys;
    for (int i = 0; i < 9; ++i) k.press("ctrl+equal");
    EXPECT_EQ(k.press("ctrl+equal")["zoom"], "200%");
    EXPECT_EQ(k.press("ctrl+equal")["zoom"], "200%");
    k.press("ctrl+0");
    k.press("ctrl+equal");
    k.press("ctrl+equal");

    // A reload of the same site finds the stored zoom and the view really is zoomed.
    k.desktop.key("ctrl+r");
    auto reloaded = k.site.next_report("loaded");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)["zoom"], "120%");
    EXPECT_NEAR(width_at_100 / k.press("x")["width"].get<double>(), 1.2, 0.03);
    EXPECT_EQ(k.site.count("/keys.html"), 2u);
}

TEST(PageScriptsKeys, ConfiguredZoomIsAppliedOnFirstLoad) {
    KeysApp k("/keys.html", {{"zoom", 120}});
    nlohmann::json first = k.start();
    EXPECT_EQ(first["zoom"], "120%");
    const double width_at_120 = k.press("x")["width"].get<double>();
    nlohmann::json reset = k.press("ctrl+0");
    EXPECT_EQ(reset["zoom"], "100%");
    EXPECT_NEAR(reset["width"].get<double>() / width_at_120, 1.2, 0.03);
}

TEST(PageScriptsKeys, HistoryKeysGoBackAndForward) {
    // Page a moves on to page b by itself; the keys then walk the history between them.
    KeysApp k("/keys.html?page=a&go=" + url_encode("/keys.html?page=b"));
    k.start();
    auto on_b = k.site.next_report("loaded");
    ASSERT_TRUE(on_b);
    k.site.skip_reports("shown");

    struct Step {
        const char* keys;
        const char* page;
    };
    for (const Step& step : {Step{"alt+Left", "a"}, Step{"alt+Right", "b"}, Step{"ctrl+bracketleft", "a"},
                             Step{"ctrl+bracketright", "b"}}) {
        k.desktop.key(step.keys);
        auto shown = k.site.next_report("shown", 5s);
        ASSERT_TRUE(shown) << step.keys;
        EXPECT_NE(shown->get<std::string>().find(std::string("page=") + step.page), std::string::npos) << step.keys;
        std::this_thread::sleep_for(300ms);  // the page shown takes the keys before the next press
    }
}

TEST(PageScriptsKeys, PageThatHandlesCtrlBracketKeepsIt) {
    KeysApp k("/keys.html?page=a&go=" + url_encode("/keys.html?page=b&keep=1"));
    k.start();
    ASSERT_TRUE(k.site.next_report("loaded"));
    k.site.skip_reports("shown");
    std::this_thread::sleep_for(300ms);  // the page's listeners take the keys before the press

    k.desktop.key("ctrl+bracketleft");
    auto kept = k.site.next_report("editor-kept", 5s);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "[");
    k.desktop.key("ctrl+r");
    EXPECT_TRUE(k.site.next_report("editor-kept", 5s));
    // Neither the history step nor the reload happened.
    EXPECT_FALSE(k.site.next_report("shown", 2s));
    EXPECT_EQ(k.site.count("/keys.html"), 2u);
}

TEST(PageScriptsKeys, CtrlRReloads) {
    KeysApp k("/keys.html");
    k.start();
    k.desktop.key("ctrl+r");
    EXPECT_TRUE(k.site.next_report("loaded"));
    EXPECT_EQ(k.site.count("/keys.html"), 2u);
}

TEST(PageScriptsKeys, CtrlWClosesTheWindow) {
    KeysApp k("/keys.html");
    k.start();
    k.desktop.key("ctrl+w");
    EXPECT_TRUE(k.app.wait_hidden(5s)) << k.app.stderr_text();
}

TEST(PageScriptsKeys, CtrlQQuits) {
    KeysApp k("/keys.html");
    k.start();
    k.desktop.key("ctrl+q");
    auto status = k.app.wait_exit(10s);
    ASSERT_TRUE(status) << k.app.stderr_text();
    EXPECT_EQ(*status, 0);
}

// With the shortcuts off the page scripts add none of their own; the menu owns those keys then,
// and each press acts once.
TEST(PageScriptsKeys, DisabledWebShortcutsLeaveTheKeysToTheMenu) {
    KeysApp k("/keys.html", {{"disabled_web_shortcuts", true}});
    k.start();
    k.press("ctrl+equal");
    std::this_thread::sleep_for(500ms);  // a fixed wait: a second step is what must not come
    EXPECT_EQ(k.press("x")["zoom"], "110%") << "one step, not two";
    k.desktop.key("ctrl+r");  // the page goes away at once: its keyup reports nothing
    EXPECT_TRUE(k.site.next_report("loaded", 5s));
    EXPECT_FALSE(k.site.next_report("loaded", 1s));
    EXPECT_EQ(k.site.count("/keys.html"), 2u);
    k.desktop.key("ctrl+w");
    auto status = k.app.wait_exit(10s);
    ASSERT_TRUE(status) << k.app.stderr_text();
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace vanu::test::page_scripts
