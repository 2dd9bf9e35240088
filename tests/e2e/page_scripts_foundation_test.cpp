// The page scripts' foundation in the real program: the native handle a page cannot replace,
// style injection under a strict Content-Security-Policy, and pages whose own top-level names
// are the ones the scripts use.
#include <gtest/gtest.h>

#include <thread>

#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

TEST(PageScriptsFoundation, NativeHandleCannotBeReplacedOrRemoved) {
    FixtureSite site("127.0.0.1");
    AppProcess app(test_config(site.url("/foundation.html")));
    app.start();
    auto report = site.next_report("foundation");
    ASSERT_TRUE(report) << app.stderr_text();
    for (const char* fact : {"present", "unchanged", "frozen", "windowFrozen", "sameWindow", "invokeKept"})
        EXPECT_EQ((*report)[fact], true) << fact;
    EXPECT_EQ((*report)["toast"], "function");
}

TEST(PageScriptsFoundation, StyleInjectionUnderStrictContentSecurityPolicy) {
    FixtureSite site("127.0.0.1");
    AppProcess app(test_config(site.url("/style.html")));
    app.start();
    auto report = site.next_report("style");
    ASSERT_TRUE(report) << app.stderr_text();
    const nlohmann::json& r = *report;
    ASSERT_FALSE(r.contains("injector"));

    // The policy blocks the style element; the CSS lands in an adopted sheet and applies.
    EXPECT_EQ(r["plain"]["kind"], "adopted");
    EXPECT_EQ(r["plain"]["color"], "rgb(1, 2, 3)");
    EXPECT_EQ(r["plain"]["element"], false);
    // The same id again keeps the first CSS.
    EXPECT_EQ(r["again"]["same"], true);
    EXPECT_EQ(r["again"]["color"], "rgb(1, 2, 3)");

    // An import rule would be dropped by a constructable sheet: such CSS stays a style element,
    // however the rule is spelled.
    struct Case {
        const char* name;
        const char* kind;
    };
    for (const Case& c : {Case{"upper", "style"}, Case{"escaped", "style"}, Case{"escapedNoSpace", "style"},
                          Case{"inComment", "adopted"}, Case{"inString", "adopted"}, Case{"otherRule", "adopted"}})
        EXPECT_EQ(r[c.name], c.kind) << c.name;
    EXPECT_EQ(r["imported"]["kind"], "style");
    EXPECT_EQ(r["imported"]["element"], true);
    EXPECT_EQ(r["adoptedCount"], 4);
}

TEST(PageScriptsFoundation, PageDeclaringTheScriptsNamesLoadsAndTheScriptsStillWork) {
    FixtureSite site("127.0.0.1");
    FixtureSite other("127.0.0.2");
    AppProcess app(test_config(site.url("/names.html?href=" + url_encode(other.url("/dest")))));
    RecordingBrowser browser(app.home());
    app.start();
    auto names = site.next_report("names");
    ASSERT_TRUE(names) << app.stderr_text();
    EXPECT_EQ((*names)["declared"], true);
    EXPECT_EQ((*names)["lexical"], "page");
    EXPECT_EQ((*names)["exported"], "function");
    EXPECT_EQ((*names)["native"], "object");

    Desktop desktop(app);
    ASSERT_TRUE(desktop.focus());
    std::this_thread::sleep_for(300ms);  // the window's focus reaches the page, which reports nothing of it
    desktop.key("ctrl+equal");
    auto key = site.next_report("key");
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["zoom"], "110%");

    desktop.click_middle();
    EXPECT_TRUE(browser.wait_opened(other.url("/dest"))) << app.stderr_text();
    EXPECT_EQ(other.count("/dest"), 0u);
}

}  // namespace
}  // namespace vanu::test::page_scripts
