// A page loading in a window that is not shown yet (the main window before its reveal, an
// additional window, a popup before its geometry is known) sees the viewport it will have once
// shown: from its first script on, innerWidth, innerHeight and media queries read the same.
#include <gtest/gtest.h>

#include <map>

#include "menu_popup_support.h"

namespace {

using namespace menu_test;
using vanu::test::HttpRequest;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

// Reports the viewport at the first inline script, at DOMContentLoaded, at load, and a second
// after the window has become visible.
std::string sizes_page(const std::string& extra = "") {
    return "<!doctype html><html><head><script>"
           "function snap(when) { fetch('/size?' + new URLSearchParams({when, w: innerWidth, h: innerHeight,"
           "  wide: matchMedia('(min-width: 800px)').matches, visibility: document.visibilityState,"
           "  label: window.__VANU_INTERNALS__ ? window.__VANU_INTERNALS__.label : ''})); }"
           "snap('start');"
           "addEventListener('DOMContentLoaded', () => snap('ready'));"
           "addEventListener('load', () => snap('load'));"
           "function whenShown() { setTimeout(() => snap('shown'), 1000); }"
           "if (document.visibilityState === 'visible') whenShown();"
           "else document.addEventListener('visibilitychange', () => {"
           "  if (document.visibilityState === 'visible') whenShown(); });" +
           extra + "</script></head><body>Sizes</body></html>";
}

// The snapshots of one window, by moment.
std::map<std::string, HttpRequest> snapshots(const HttpServer& server, const std::string& label) {
    std::map<std::string, HttpRequest> seen;
    for (const HttpRequest& r : server.requests_for("/size"))
        if (r.param("label") == label) seen.emplace(r.param("when"), r);
    return seen;
}

void expect_same_viewport_throughout(const HttpServer& server, const std::string& label, bool wide) {
    ASSERT_TRUE(wait_until([&] { return snapshots(server, label).count("shown") > 0; }, 10s)) << label;
    auto seen = snapshots(server, label);
    const HttpRequest& shown = seen.at("shown");
    EXPECT_GT(std::stoi(shown.param("w")), 0) << label;
    EXPECT_EQ(shown.param("wide"), wide ? "true" : "false") << label;
    for (const char* when : {"start", "ready", "load"}) {
        ASSERT_TRUE(seen.count(when)) << label << " " << when;
        const HttpRequest& r = seen.at(when);
        EXPECT_EQ(r.param("w"), shown.param("w")) << label << " innerWidth at " << when;
        EXPECT_EQ(r.param("h"), shown.param("h")) << label << " innerHeight at " << when;
        EXPECT_EQ(r.param("wide"), shown.param("wide")) << label << " (min-width: 800px) at " << when;
    }
}

TEST(HiddenViewport, HiddenMainWindowReportsItsShownSize) {
    HttpServer server;
    server.page("/", sizes_page());
    AppProcess app(test_config(server.url("/"), {{"width", 900}, {"height", 700}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(6s));
    ASSERT_TRUE(wait_until([&] { return snapshots(server, "vanu").count("start") > 0; }, 5s));
    EXPECT_EQ(snapshots(server, "vanu").at("start").param("visibility"), "hidden") << "the window was not shown yet";
    expect_same_viewport_throughout(server, "vanu", true);
}

TEST(HiddenViewport, AdditionalWindowsAndPopupsToo) {
    HttpServer server;
    // The main window opens a sized popup once it has loaded.
    server.page("/", sizes_page("if (window.__VANU_INTERNALS__ && window.__VANU_INTERNALS__.label === 'vanu') {"
                                "  const engineOpen = window.open.bind(window);"
                                "  addEventListener('load', () => engineOpen('/popup', 'x', 'width=500,height=400'));"
                                "}"));
    server.page("/popup", sizes_page());
    vanu::test::TempDir home;
    auto config = test_config(server.url("/"), {{"width", 900}, {"height", 700}}, {{"multi_window", true}});
    AppProcess first(config, home.path());
    first.start();
    expect_same_viewport_throughout(server, "vanu-popup-1", false);
    EXPECT_EQ(snapshots(server, "vanu-popup-1").at("shown").param("w"), "500");

    AppProcess second(config, home.path());
    second.start();
    EXPECT_EQ(second.wait_exit(10s), 0);
    expect_same_viewport_throughout(server, "vanu-2", true);
}

}  // namespace
