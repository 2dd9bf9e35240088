// Tab zoom is the app's own: tabs.setZoom goes through the page's zoom where the app's scripts are,
// the view's zoom changes either way, and every change, the app's included, is told to
// tabs.onZoomChange.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

using ExtensionTabZoom = FixtureExtensionTest;

TEST_F(ExtensionTabZoom, TheAppAndTheExtensionShareOneZoom) {
    // A page with the app's zoom function, which keeps the zoom for the site.
    server_.page("/app.html",
                 "<!doctype html><title>App</title><script>window.setZoom = (zoom) => {"
                 "localStorage.setItem('htmlZoom', zoom); window.zoomedTo = zoom; };</script>");
    WebKitWebView* background = load_fixture("tabzoom", "tab-view");
    ASSERT_TRUE(background);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const std::string id = tab_arg(tab);

    EXPECT_EQ(run(background, "return await chrome.tabs.getZoom(" + id + ");"), 1.0);
    EXPECT_EQ(run(background, "return await chrome.tabs.setZoom(" + id + ", 1.5) === undefined;"), true);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(tab), 1.5);
    EXPECT_EQ(run(background, "return await chrome.tabs.getZoom();"), 1.5) << "the active tab";

    // The app's zoom (its zoom keys end in the view's zoom level) is heard too.
    webkit_web_view_set_zoom_level(tab, 0.8);
    ASSERT_TRUE(wait_for(background, "self.zooms.length === 2"));
    EXPECT_EQ(run(background,
                  "return self.zooms.map((z) => [z.tabId, z.oldZoomFactor, z.newZoomFactor, "
                  "z.zoomSettings.scope]);"),
              json::parse("[[" + id + ", 1, 1.5, \"per-origin\"], [" + id + ", 1.5, 0.8, \"per-origin\"]]"));
    EXPECT_EQ(
        run(background, "await new Promise((done) => chrome.tabs.setZoom(0, done)); return chrome.tabs.getZoom();"),
        1.0)
        << "0 is the default";

    // Where the app's scripts are, the zoom goes through them, so the site keeps it.
    ASSERT_TRUE(load(tab, server_.url("/app.html")));
    run(background, "await chrome.tabs.setZoom(" + id + ", 1.25); return 0;");
    EXPECT_EQ(run(tab, "return [window.zoomedTo, localStorage.getItem('htmlZoom')];"), json::array({"125%", "125%"}));

    EXPECT_EQ(run(background, "return await chrome.tabs.getZoomSettings(" + id + ");"),
              json::parse(R"({"mode": "automatic", "scope": "per-origin", "defaultZoomFactor": 1})"));
    struct Case {
        std::string call;
        std::string error;
    };
    const Case bad[] = {
        {"chrome.tabs.setZoom(" + id + ", 9, cb)", "Zoom value is out of range."},
        {"chrome.tabs.setZoom(98765, 2, cb)", "No tab with id: 98765."},
        {"chrome.tabs.setZoomSettings({mode: 'manual'}, cb)",
         "Not supported: only the automatic mode with the per-origin scope"},
        {"chrome.tabs.setZoom('big', cb)",
         "threw Error in invocation of tabs.setZoom(optional integer tabId, number zoomFactor, optional function "
         "callback): No matching signature."},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(run(background,
                      "try { return await new Promise((done) => { const cb = () => "
                      "done(chrome.runtime.lastError && chrome.runtime.lastError.message); " +
                          c.call + "; }); } catch (e) { return 'threw ' + e.message; }"),
                  c.error);
    }
    EXPECT_EQ(run(background,
                  "return await chrome.tabs.setZoomSettings({mode: 'automatic', scope: 'per-origin'}) "
                  "=== undefined;"),
              true);
}

}  // namespace
}  // namespace ext_api_test
