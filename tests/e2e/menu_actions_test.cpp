// The application menu as a user meets it: items chosen from the menu bar with the keyboard and
// through their keys, each acting once on the window the user is in.
#include <gtest/gtest.h>

#include <functional>

#include "menu_popup_support.h"

namespace {

using namespace menu_test;
using vanu::test::HttpRequest;
using vanu::test::HttpServer;
using vanu::test::test_config;
using vanu::test::wait_until;

std::string page(const std::string& body = "") {
    return "<!doctype html><html><head><title>Menu page</title></head><body>" + body + report_script("/loaded") +
           "</body></html>";
}

// Reports the page's stored zoom whenever it changes.
const char* zoom_watch =
    "<script>let seen = null; setInterval(() => { const z = localStorage.getItem('htmlZoom');"
    " if (z !== seen) { seen = z; fetch('/zoom?z=' + encodeURIComponent(z)); } }, 50);</script>";

std::string last_zoom(const HttpServer& server) {
    auto seen = server.requests_for("/zoom");
    return seen.empty() ? "" : seen.back().param("z");
}

bool wait_zoom(const HttpServer& server, const std::string& value) {
    return wait_until([&] { return last_zoom(server) == value; }, 5s);
}

std::size_t loads_in(const HttpServer& server, const std::string& label) {
    std::size_t n = 0;
    for (const HttpRequest& r : server.requests_for("/loaded")) n += r.param("label") == label;
    return n;
}

struct Started {
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<AppProcess> app;
    std::string window;
};

Started start(const std::string& body, const nlohmann::json& window = nlohmann::json::object(),
              const nlohmann::json& top = nlohmann::json::object()) {
    Started s;
    s.server = std::make_unique<HttpServer>();
    s.server->page("/", page(body));
    s.app = std::make_unique<AppProcess>(test_config(s.server->url("/"), window, top));
    s.app->start();
    EXPECT_TRUE(s.server->wait_for("/loaded"));
    EXPECT_TRUE(s.app->wait_visible(6s));
    auto windows = s.app->visible_windows();
    if (!windows.empty()) s.window = windows.front();
    return s;
}

TEST(MenuBar, EachItemActsOnTheFocusedWindow) {
    auto s = start("<input id=field value='menu copy text'><script>field.focus(); field.select();</script>");
    ASSERT_FALSE(s.window.empty());
    HttpServer& server = *s.server;

    struct Case {
        const char* name;
        Bar menu;
        int item;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Reload", Bar::View, 1, [&] { return server.count("/") == 2; }},
        {"Copy URL", Bar::Edit, 8, [&] { return clipboard() == server.url("/"); }},
        {"Toggle Always on Top", Bar::Window, 3, [&] { return keeps_above(s.window); }},
        {"Toggle Always on Top again", Bar::Window, 3, [&] { return !keeps_above(s.window); }},
        {"Toggle Full Screen", Bar::View, 5,
         [&] {
             return run_command("xprop -id " + s.window + " _NET_WM_STATE").find("FULLSCREEN") != std::string::npos;
         }},
        {"Toggle Full Screen again", Bar::View, 5,
         [&] {
             return run_command("xprop -id " + s.window + " _NET_WM_STATE").find("FULLSCREEN") == std::string::npos;
         }},
    };
    for (const Case& c : cases) {
        choose(s.window, c.menu, c.item);
        EXPECT_TRUE(wait_until(c.done, 5s)) << c.name;
    }
    EXPECT_EQ(server.count("/"), 2u) << "nothing else reloaded the page";

    // The editing items act on the page's focused field: Select All, then Copy (again, should the
    // window have been busy leaving full screen the first time).
    ASSERT_TRUE(server.wait_for("/loaded", 2));
    set_clipboard("other");
    EXPECT_TRUE(wait_until(
        [&] {
            choose(s.window, Bar::Edit, 7);
            choose(s.window, Bar::Edit, 4);
            return wait_until([] { return clipboard() == "menu copy text"; }, 3s);
        },
        30s))
        << clipboard();

    // Close Window closes it, and with it the program.
    choose(s.window, Bar::Window, 4);
    EXPECT_EQ(s.app->wait_exit(5s), 0);
}

TEST(MenuBar, CopyUrlPutsExactlyTheAddress) {
    HttpServer server;
    server.page("/deep/page", page());
    const std::string address = server.url("/deep/page?q=a%20b&x=1#frag");
    AppProcess app(test_config(address));
    app.start();
    ASSERT_TRUE(server.wait_for("/loaded"));
    ASSERT_TRUE(app.wait_visible(6s));
    set_clipboard("before");
    choose(app.visible_windows().front(), Bar::Edit, 8);
    EXPECT_TRUE(wait_until([&] { return clipboard() == address; }, 5s)) << "[" << clipboard() << "]";
}

TEST(MenuBar, ZoomItemsStepThePageZoom) {
    auto s = start(zoom_watch);
    ASSERT_FALSE(s.window.empty());
    struct Case {
        const char* name;
        int item;
        const char* zoom;
    };
    const Case cases[] = {
        {"Zoom In", 2, "110%"},
        {"Zoom In", 2, "120%"},
        {"Zoom Out", 3, "110%"},
        {"Actual Size", 4, "100%"},
    };
    for (const Case& c : cases) {
        choose(s.window, Bar::View, c.item);
        EXPECT_TRUE(wait_zoom(*s.server, c.zoom)) << c.name << " gave " << last_zoom(*s.server);
    }
}

// Keys the page scripts act on are only shown in the menu: one press acts once, not twice.
TEST(MenuKeys, OnePressActsOnce) {
    auto s = start(zoom_watch);
    ASSERT_FALSE(s.window.empty());
    press(s.window, "ctrl+equal");
    EXPECT_TRUE(wait_zoom(*s.server, "110%")) << last_zoom(*s.server);
    std::this_thread::sleep_for(1s);  // a fixed wait: a second step is what must not come
    EXPECT_EQ(last_zoom(*s.server), "110%") << "one press of Ctrl+= zooms one step";

    press(s.window, "ctrl+r");
    EXPECT_TRUE(s.server->wait_for("/", 2));
    std::this_thread::sleep_for(1500ms);  // a fixed wait: a second reload is what must not come
    EXPECT_EQ(s.server->count("/"), 2u) << "one press of Ctrl+R reloads once";
}

// With the page's shortcuts switched off the menu owns their keys: each acts once, after the page
// had the key and left it; a key the site takes for itself stays the site's.
TEST(MenuKeys, DisabledWebShortcutsLeaveTheKeysToTheMenu) {
    auto s = start(std::string(zoom_watch) +
                       "<script>addEventListener('keydown', e => { if (e.ctrlKey && e.key.toLowerCase() === 'h') {"
                       " e.preventDefault(); fetch('/site-took-it'); } });</script>",
                   {{"disabled_web_shortcuts", true}});
    ASSERT_FALSE(s.window.empty());
    HttpServer& server = *s.server;

    press(s.window, "ctrl+r");
    EXPECT_TRUE(server.wait_for("/", 2));
    ASSERT_TRUE(server.wait_for("/loaded", 2));
    std::this_thread::sleep_for(1s);  // a fixed wait: a second reload is what must not come
    EXPECT_EQ(server.count("/"), 2u) << "one press of Ctrl+R reloads once";

    press(s.window, "ctrl+equal");
    EXPECT_TRUE(wait_zoom(server, "110%")) << last_zoom(server);
    std::this_thread::sleep_for(1s);  // a fixed wait: a second step is what must not come
    EXPECT_EQ(last_zoom(server), "110%") << "one press of Ctrl+= zooms one step";

    set_clipboard("before");
    press(s.window, "ctrl+l");
    EXPECT_TRUE(wait_until([&] { return clipboard() == server.url("/"); }, 5s)) << clipboard();

    // Ctrl+Shift+H is the menu's Go Home, but this site keeps it.
    press(s.window, "ctrl+shift+h");
    EXPECT_TRUE(server.wait_for("/site-took-it"));
    std::this_thread::sleep_for(1s);  // a fixed wait: the home page is what must not load
    EXPECT_EQ(server.count("/"), 2u) << "Go Home did not run";

    press(s.window, "F11");
    EXPECT_TRUE(wait_until(
        [&] { return run_command("xprop -id " + s.window + " _NET_WM_STATE").find("FULLSCREEN") != std::string::npos; },
        5s));

    press(s.window, "ctrl+w");
    EXPECT_EQ(s.app->wait_exit(5s), 0);
}

// A key the page takes for itself (it prevents the key press) never reaches the menu.
TEST(MenuKeys, ThePageHasTheKeysFirst) {
    auto s = start(
        "<script>addEventListener('keydown', e => { if (e.ctrlKey && e.key === 'n') {"
        " e.preventDefault(); fetch('/page-took-it'); } });</script>",
        nlohmann::json::object(), {{"multi_window", true}});
    ASSERT_FALSE(s.window.empty());
    press(s.window, "ctrl+n");
    EXPECT_TRUE(s.server->wait_for("/page-took-it"));
    std::this_thread::sleep_for(4s);  // a fixed wait: the new window is what must not come
    EXPECT_EQ(s.app->visible_windows().size(), 1u) << "New Window did not run";
}

TEST(MenuKeys, NewWindowOpensNumberedMainWindows) {
    for (bool hidden_title_bar : {false, true}) {
        auto s = start("", {{"hide_title_bar", hidden_title_bar}}, {{"multi_window", true}});
        ASSERT_FALSE(s.window.empty());
        press(s.window, "ctrl+n");
        ASSERT_TRUE(wait_windows(*s.app, 2)) << hidden_title_bar;
        EXPECT_TRUE(wait_until([&] { return loads_in(*s.server, "vanu-1") == 1; }, 5s)) << hidden_title_bar;
        std::string second = new_window(*s.app, {s.window});
        ASSERT_FALSE(second.empty());

        // The new window is the focused one: the menu's Reload acts on it, not on "vanu".
        choose(second, Bar::View, 1, hidden_title_bar);
        EXPECT_TRUE(wait_until([&] { return loads_in(*s.server, "vanu-1") == 2; }, 5s)) << hidden_title_bar;
        choose(s.window, Bar::File, 1, hidden_title_bar);
        EXPECT_TRUE(wait_until([&] { return loads_in(*s.server, "vanu-2") == 1; }, 8s)) << hidden_title_bar;
        EXPECT_EQ(loads_in(*s.server, "vanu"), 1u);
    }
}

TEST(MenuKeys, PasteAndMatchStyleDropsTheFormatting) {
    // Rich text copied with the menu's Copy, then pasted with the item's keys into an editable box.
    auto s = start(
        "<div id=src><b>bold words</b> <i>and more</i></div>"
        "<div id=box contenteditable style='min-height:50px'></div><script>"
        "const range = document.createRange(); range.selectNodeContents(src);"
        "getSelection().removeAllRanges(); getSelection().addRange(range);"
        "document.addEventListener('copy', () => setTimeout(() => { box.focus(); fetch('/copied'); }, 0));"
        "box.addEventListener('input', () => fetch('/typed?html=' + encodeURIComponent(box.innerHTML)));"
        "</script>");
    ASSERT_FALSE(s.window.empty());
    choose(s.window, Bar::Edit, 4);
    ASSERT_TRUE(s.server->wait_for("/copied"));
    EXPECT_NE(run_command("xclip -o -selection clipboard -t TARGETS").find("text/html"), std::string::npos)
        << "the clipboard holds the formatting";
    press(s.window, "ctrl+shift+alt+v");
    ASSERT_TRUE(s.server->wait_for("/typed"));
    std::string html = s.server->requests_for("/typed").back().param("html");
    EXPECT_NE(html.find("bold words"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<i>"), std::string::npos) << html;
}

}  // namespace

namespace {

TEST(MenuKeys, ClearCacheAndRestartStartsAfreshWithoutStoredData) {
    auto s = start(
        "<script>fetch('/stored?value=' + localStorage.getItem('mark')); localStorage.setItem('mark', 'kept');"
        "</script>");
    ASSERT_FALSE(s.window.empty());
    ASSERT_TRUE(s.server->wait_for("/stored"));
    EXPECT_EQ(s.server->requests_for("/stored")[0].param("value"), "null");
    vanu::test::run_command("xdotool windowactivate --sync " + s.window +
                            " 2>/dev/null; xdotool key ctrl+shift+BackSpace");
    // The same process comes back as a new program on the same page, with the page's data gone.
    ASSERT_TRUE(s.server->wait_for("/stored", 2, 20s));
    EXPECT_EQ(s.server->requests_for("/stored")[1].param("value"), "null");
    EXPECT_TRUE(s.app->running());
    EXPECT_TRUE(s.app->wait_visible(6s));
}

}  // namespace
