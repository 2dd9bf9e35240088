// Windows a page asks for (window.open, links with a target) and additional main windows, seen
// from outside: which open, their size, title, label and focus, and what they can say to their opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "menu_popup_support.h"

namespace {

using namespace menu_test;
using vanu::test::HttpRequest;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

// Opener pages call the engine's own window.open, kept before any page script replaces it, so
// what they ask for reaches the native side unchanged.
std::string opener_page(const std::string& action) {
    // The page relays every message it receives to /from-popup with the data URL-encoded, so a
    // test reads what a popup posted from the server's log. `action` becomes the body of an arrow
    // function run 300 ms after load, so it must be statements; several can be joined in one
    // string.
    return "<!doctype html><html><head><title>Opener</title></head><body><script>"
           "const engineOpen = window.open.bind(window);"
           "addEventListener('message', e => fetch('/from-popup?data=' + encodeURIComponent(e.data)));"
           "addEventListener('load', () => setTimeout(() => {" +
           action + "}, 300));</script>" + report_script("/opener-loaded") + "</body></html>";
}

// `extra` follows the report script in the body, so any script in it runs after that report has
// been started.
std::string child_page(const std::string& title, const std::string& extra = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + report_script("/child-loaded") +
           extra + "</body></html>";
}

// Gives the most recent request for `path`, or nullopt if none came. Callers dereference it
// straight away, so each first waits for that path.
std::optional<HttpRequest> last(const HttpServer& server, const std::string& path) {
    auto seen = server.requests_for(path);
    if (seen.empty()) return std::nullopt;
    return seen.back();
}

TEST(PagePopups, SizedSignInPopupTalksToItsOpener) {
    HttpServer server;
    server.page("/", opener_page("const w = engineOpen('/signin/popup', 'signin', 'width=500,height=400');"
                                 "fetch('/opened?got=' + (w ? 'window' : 'null'));"));
    // The string stops right after `label: ` so that each use appends the label expression and the
    // closing `})`. For example, adding `'vanu'})` gives `invoke('plugin:window|is_fullscreen',
    // {label: 'vanu'})`.
    const std::string invoke = "window.__VANU_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: ";
    // The popup posts its own label to its opener. It asks is_fullscreen once for itself, reported
    // at /own, and once for the main window 'vanu', reported at /other. After 300 ms it sets a
    // title of only spaces.
    server.page("/signin/popup",
                child_page("Sign in",
                           "<script>window.opener.postMessage('hello from ' + window.__VANU_INTERNALS__.label, '*');" +
                               invoke + "window.__VANU_INTERNALS__.label})" +
                               ".then(v => fetch('/own?ok=1'), e => fetch('/own?ok=0&e=' + encodeURIComponent(e)));" +
                               invoke + "'vanu'})" +
                               ".then(v => fetch('/other?ok=1'), e => fetch('/other?ok=0&e=' + encodeURIComponent(e)));"
                               "setTimeout(() => { document.title = '   '; fetch('/blank-title'); }, 300);</script>"));
    AppProcess app(test_config(server.url("/")));
    app.start();
    // The opener's report of what window.open returned comes before any check of the popup, so a
    // null result fails here first.
    ASSERT_TRUE(server.wait_for("/opened"));
    EXPECT_EQ(last(server, "/opened")->param("got"), "window");
    ASSERT_TRUE(server.wait_for("/child-loaded"));
    ASSERT_TRUE(wait_windows(app, 2));

    // The popup's numbering starts at 1, and its size follows the 500 by 400 features string of
    // the request.
    auto popup = *last(server, "/child-loaded");
    EXPECT_EQ(popup.param("label"), "vanu-popup-1");
    EXPECT_EQ(popup.param("popup"), "true") << "window.vanuConfig.page_popup";
    EXPECT_EQ(popup.param("width"), "500");
    EXPECT_EQ(popup.param("height"), "400");
    EXPECT_EQ(last(server, "/opener-loaded")->param("popup"), "false");

    ASSERT_TRUE(server.wait_for("/from-popup"));
    EXPECT_EQ(last(server, "/from-popup")->param("data"), "hello from vanu-popup-1") << "window.opener works";
    ASSERT_TRUE(server.wait_for("/own"));
    // On failure the streamed `e` shows the rejection text.
    EXPECT_EQ(last(server, "/own")->param("ok"), "1") << last(server, "/own")->param("e");
    ASSERT_TRUE(server.wait_for("/other"));
    EXPECT_EQ(last(server, "/other")->param("ok"), "0") << "the popup's commands are answered as its own";
    EXPECT_NE(last(server, "/other")->param("e").find("window commands act on the calling window only"),
              std::string::npos);

    ASSERT_TRUE(server.wait_for("/blank-title"));
    std::this_thread::sleep_for(300ms);  // a fixed wait: the blank title must change nothing
    // The command's output ends with a newline, which is cut before the id is used. If the output
    // is only newlines, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole string is
    // erased.
    std::string window = run_command("xdotool getactivewindow");
    window.erase(window.find_last_not_of('\n') + 1);
    EXPECT_EQ(window_name(window), "Sign in") << "focused, titled by its document; a blank title changes nothing";
    // The popup's window object is kept from about:blank into its first document: one bridge, no complaint.
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

// `proof` is read only when `opens` is true; the cases that must not open leave it empty.
struct PolicyCase {
    const char* name;
    std::string action;
    bool opens;
    std::string proof;  // a path the popup or its opener requests when the window works
};

// Without new_window only sized requests and about:blank become windows.
TEST(PagePopups, WithoutNewWindowOnlySizedAndBlankRequestsOpen) {
    HttpServer other("127.0.0.2");
    other.page("/ext", child_page("Elsewhere"));
    const std::string ext = other.url("/ext");
    const PolicyCase cases[] = {
        {"unsized address", "engineOpen('/child');", false, ""},
        {"unsized address with features", "engineOpen('/child', '', 'noopener');", false, ""},
        {"link with a target",
         "const a = document.createElement('a'); a.href = '/child'; a.target = '_blank';"
         "document.body.append(a); a.click();",
         false, ""},
        {"sized address", "engineOpen('/child', '', 'width=420,height=300');", true, "/child-loaded"},
        // Another site's window is the system browser's, sized or not.
        {"sized address of another site", "engineOpen('" + ext + "', '', 'width=420,height=300');", false, ""},
        {"about:blank",
         "const w = engineOpen('about:blank'); w.document.write(\"<script>fetch('/written')<\\/script>\");", true,
         "/written"},
        {"empty address", "const w = engineOpen(''); w.document.write(\"<script>fetch('/written')<\\/script>\");", true,
         "/written"},
    };
    // Each case gets a fresh server and app, so a window left over from one case cannot be counted
    // in the next.
    for (const PolicyCase& c : cases) {
        HttpServer server;
        server.page("/child", child_page("Child"));
        server.page("/", opener_page(c.action));
        AppProcess app(test_config(server.url("/")));
        app.start();
        // Waiting for the opener's page first means the 300 ms action has at least been scheduled
        // before the window count is checked.
        ASSERT_TRUE(server.wait_for("/opener-loaded", 1)) << c.name;
        if (c.opens) {
            EXPECT_TRUE(wait_windows(app, 2)) << c.name;
            EXPECT_TRUE(server.wait_for(c.proof)) << c.name << ": the popup's page runs";
        } else {
            std::this_thread::sleep_for(3s);  // a fixed wait: the popup is what must not come
            EXPECT_EQ(app.visible_windows().size(), 1u) << c.name;
        }
        // The app is ended at once, before the next case starts its own.
        app.kill_now();
    }
}

// A refused request is refused where the page can see it: window.open gives null, and no popup
// number is spent on a window nobody sees.
TEST(PagePopups, RefusedScriptOpenGivesNullAndSpendsNoNumber) {
    // No new_window here, so the unsized window.open in the head is refused. The later request is
    // sized and named 'x', so it opens.
    HttpServer server;
    server.page("/child", child_page("Child"));
    server.page("/",
                "<!doctype html><html><head><script>"
                // The first script of the page, before the page scripts take window.open over.
                "const engineOpen = window.open.bind(window);"
                "const w = window.open('/child');"
                "fetch('/refused?got=' + (w === null ? 'null' : 'window'));"
                "</script></head><body><script>"
                "addEventListener('load', () => setTimeout(() => {"
                "  const sized = engineOpen('/child', 'x', 'width=420,height=300');"
                "  fetch('/sized?got=' + (sized ? 'window' : 'null'));"
                "}, 300));</script></body></html>");
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/refused"));
    EXPECT_EQ(last(server, "/refused")->param("got"), "null");
    ASSERT_TRUE(server.wait_for("/sized"));
    EXPECT_EQ(last(server, "/sized")->param("got"), "window");
    ASSERT_TRUE(server.wait_for("/child-loaded"));
    // Only one child load came, from the sized request. Because that popup is labelled
    // vanu-popup-1, the refused request did not use number 1.
    EXPECT_EQ(server.count("/child-loaded"), 1u) << "the refused request loaded nothing";
    EXPECT_EQ(last(server, "/child-loaded")->param("label"), "vanu-popup-1");
}

TEST(PagePopups, BlankTargetWithNewWindowOpensAnInAppPopup) {
    HttpServer server;
    server.page("/", opener_page("const a = document.createElement('a'); a.href = '/child'; a.target = '_blank';"
                                 "a.textContent = 'open'; document.body.append(a); a.click();"));
    server.page("/child", child_page("Child"));
    // new_window is set in the window configuration, so the _blank link becomes an in-app popup
    // instead of being refused.
    AppProcess app(test_config(server.url("/"), {{"new_window", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/child-loaded"));
    EXPECT_TRUE(wait_windows(app, 2));
    auto child = *last(server, "/child-loaded");
    EXPECT_EQ(child.param("label"), "vanu-popup-1");
    EXPECT_EQ(child.param("popup"), "true");
    // A single opener load shows the link did not navigate the opener itself.
    EXPECT_EQ(server.count("/opener-loaded"), 1u) << "the opener stays where it was";
}

TEST(AdditionalWindows, SecondLaunchOpensTheNextNumberedWindow) {
    HttpServer server;
    // Two popups first: popups and additional windows count from one shared counter.
    server.page(
        "/",
        opener_page("if (window.__VANU_INTERNALS__.label === 'vanu') { engineOpen('/child'); engineOpen('/child'); }"));
    server.page("/child", child_page("Child"));
    // Both launches run with the same home directory, so the second can hand over to the first.
    vanu::test::TempDir home;
    auto config = test_config(server.url("/"), {{"new_window", true}}, {{"multi_window", true}});
    AppProcess first(config, home.path());
    first.start();
    ASSERT_TRUE(server.wait_for("/child-loaded", 2));
    ASSERT_TRUE(wait_windows(first, 3));
    std::vector<std::string> labels;
    // The two popups may load in either order, so the labels are sorted before they are compared.
    for (const HttpRequest& r : server.requests_for("/child-loaded")) labels.push_back(r.param("label"));
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"vanu-popup-1", "vanu-popup-2"}));

    AppProcess second(config, home.path());
    second.start();
    EXPECT_EQ(second.wait_exit(10s), 0) << "the second launch hands over and ends";
    ASSERT_TRUE(server.wait_for("/opener-loaded", 2));
    // Numbers 1 and 2 went to the popups, so the additional window from the shared counter is
    // number 3.
    EXPECT_EQ(last(server, "/opener-loaded")->param("label"), "vanu-3");
    // Four windows in the first process: the main window, two popups, and the window handed over
    // from the second launch.
    EXPECT_TRUE(wait_windows(first, 4));
}

TEST(AdditionalWindows, ShownAfterThreeSecondsWhenThePageNeverFinishes) {
    HttpServer server;
    // The counter is atomic because the route handler is called from the server's side, not the
    // test's thread.
    std::atomic<int> served{0};
    server.route("/", [&](const HttpRequest&) {
        vanu::test::HttpResponse r;
        r.body = opener_page("");
        // Only the main window's page arrives; the additional window's hangs.
        if (served++ > 0) r.delay = 20s;
        return r;
    });
    vanu::test::TempDir home;
    // Only multi_window is set; the window configuration is left empty.
    auto config = test_config(server.url("/"), nlohmann::json::object(), {{"multi_window", true}});
    AppProcess first(config, home.path());
    first.start();
    ASSERT_TRUE(server.wait_for("/opener-loaded"));
    ASSERT_TRUE(wait_windows(first, 1));
    AppProcess second(config, home.path());
    // Timing starts before the second launch, so `waited` covers its start-up, the handover and
    // the reveal.
    auto started = std::chrono::steady_clock::now();
    second.start();
    ASSERT_TRUE(wait_windows(first, 2, 8s));
    auto waited = std::chrono::steady_clock::now() - started;
    // The window must not show before about three seconds, nor long after. The bounds of 2.5 s and
    // 5 s allow slack on both sides.
    EXPECT_GE(waited, 2500ms);
    EXPECT_LE(waited, 5s);
}

}  // namespace
