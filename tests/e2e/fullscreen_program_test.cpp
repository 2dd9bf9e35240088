// Page fullscreen in the real program under a real window manager: a nested video requested into
// fullscreen covers the window and the window really is full screen; leaving through the window
// manager, with Escape or with the menu's Toggle Full Screen ends it; a refused request changes nothing; and a widely
// used video player's own fullscreen button, clicked with the mouse, goes fullscreen and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "menu_popup_support.h"
#include "page_scripts_support.h"

// Last: the X headers define names (None, Bool...) that clash with the test framework.
#include <gdk/gdkx.h>

namespace vanu::test::page_scripts {
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool wm_fullscreen(const std::string& window) {
    return run_command("xprop -id " + window + " _NET_WM_STATE 2>/dev/null").find("_NET_WM_STATE_FULLSCREEN") !=
           std::string::npos;
}

// Asks the window manager to take the window out of full screen, as a desktop's own control does
// (a _NET_WM_STATE message to the root window).
void wm_leave_fullscreen(const std::string& window) {
    static bool ready = gdk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(window));
    ASSERT_NE(foreign, nullptr);
    gdk_window_unfullscreen(foreign);
    gdk_display_flush(display);
    g_object_unref(foreign);
}

bool fills_screen(const nlohmann::json& resize) {
    return resize["innerWidth"] == resize["screenWidth"] && resize["innerHeight"] == resize["screenHeight"];
}

struct FullscreenApp {
    explicit FullscreenApp(const std::string& page)
        : site("127.0.0.1"), app(test_config(site.url(page))), desktop(app) {
        const std::string fixtures = std::string(VANU_SOURCE_DIR) + "/tests/fixtures/";
        site.server().page("/fullscreen.html", read_file(fixtures + "content/fullscreen.html"));
        site.server().page("/player.html", read_file(fixtures + "content/player.html"));
        for (const char* file : {"video.min.js", "video-js.min.css"}) {
            std::string path = fixtures + "video-player/node_modules/video.js/dist/" + file;
            site.server().route(std::string("/video-player/") + file, [path](const HttpRequest&) {
                HttpResponse response;
                response.content_type = path.ends_with(".js") ? "text/javascript" : "text/css";
                response.body = read_file(path);
                return response;
            });
        }
    }

    std::optional<nlohmann::json> start() {
        app.start();
        auto loaded = site.next_report("loaded");
        EXPECT_TRUE(loaded) << app.stderr_text();
        EXPECT_TRUE(desktop.focus());
        window = app.visible_windows().front();
        std::this_thread::sleep_for(300ms);  // the window's focus reaches the page, which reports nothing of it
        return loaded;
    }

    // The next change report for which `holds` is true (others are passed over).
    std::optional<nlohmann::json> report_where(const std::string& name,
                                               const std::function<bool(const nlohmann::json&)>& holds,
                                               std::chrono::milliseconds limit = 8s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto report = site.next_report(name, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     deadline - std::chrono::steady_clock::now()));
            if (!report) break;
            if (holds(*report)) return report;
        }
        return std::nullopt;
    }

    FixtureSite site;
    AppProcess app;
    Desktop desktop;
    std::string window;
};

TEST(FullscreenProgram, NestedVideoFillsTheFullScreenWindowAndLeavesWithTheWindowManagerOrEscape) {
    FullscreenApp f("/fullscreen.html");
    f.start();
    ASSERT_FALSE(wm_fullscreen(f.window));

    f.desktop.click_middle();
    ASSERT_TRUE(f.site.next_report("requested"));
    auto entered = f.site.next_report("change");
    ASSERT_TRUE(entered);
    EXPECT_EQ((*entered)["element"], "v");
    EXPECT_TRUE(wait_until([&] { return wm_fullscreen(f.window); }, 5s));
    auto filled = f.report_where("resize", fills_screen);
    ASSERT_TRUE(filled) << "the page never filled the screen";
    EXPECT_EQ((*filled)["element"], "v");
    EXPECT_EQ((*filled)["covers"], true);
    f.site.skip_reports("change");

    // The window manager takes the window out of full screen: the page follows within 500 ms.
    // (A message the window manager drops while it is still busy with the window is sent again.)
    std::int64_t sent = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        sent = now_ms();
        wm_leave_fullscreen(f.window);
        if (wait_until([&] { return !wm_fullscreen(f.window); }, 1s)) break;
    }
    auto left = f.site.next_report("change", 5s);
    ASSERT_TRUE(left) << "window manager state: " << (wm_fullscreen(f.window) ? "full screen" : "normal");
    EXPECT_TRUE((*left)["element"].is_null());
    EXPECT_EQ((*left)["home"], true);
    EXPECT_LT((*left)["at"].get<std::int64_t>() - sent, 500);
    // Both events, each once (reports may reach the server in either order).
    auto second = f.site.next_report("change", 2s);
    ASSERT_TRUE(second);
    EXPECT_NE((*second)["kind"], (*left)["kind"]);
    EXPECT_LT((*second)["at"].get<std::int64_t>() - sent, 500);
    EXPECT_FALSE(f.site.next_report("change", 700ms));
    EXPECT_FALSE(wm_fullscreen(f.window));

    // Again, and out with Escape: the page and the window both leave.
    f.site.skip_reports("resize");
    f.desktop.click_middle();
    ASSERT_TRUE(f.site.next_report("requested"));
    ASSERT_TRUE(wait_until([&] { return wm_fullscreen(f.window); }, 20s));
    ASSERT_TRUE(f.report_where("resize", fills_screen, 20s)) << "the page never filled the screen again";
    f.site.skip_reports("change");
    f.desktop.key("Escape");
    auto escaped = f.site.next_report("change", 5s);
    ASSERT_TRUE(escaped);
    EXPECT_TRUE((*escaped)["element"].is_null());
    EXPECT_EQ((*escaped)["home"], true);
    EXPECT_TRUE(wait_until([&] { return !wm_fullscreen(f.window); }, 5s));

    // And once more, out through the menu's Toggle Full Screen (F10 brings the hidden bar back).
    f.site.skip_reports("resize");
    f.desktop.click_middle();
    ASSERT_TRUE(f.site.next_report("requested"));
    ASSERT_TRUE(wait_until([&] { return wm_fullscreen(f.window); }, 20s));
    ASSERT_TRUE(f.report_where("resize", fills_screen, 20s)) << "the page never filled the screen again";
    f.site.skip_reports("change");
    menu_test::choose(f.window, menu_test::Bar::View, 5);
    auto by_menu = f.site.next_report("change", 5s);
    ASSERT_TRUE(by_menu);
    EXPECT_TRUE((*by_menu)["element"].is_null());
    EXPECT_TRUE(wait_until([&] { return !wm_fullscreen(f.window); }, 5s));
}

TEST(FullscreenProgram, RefusedRequestRejectsAndChangesNothing) {
    FullscreenApp f("/fullscreen.html");
    // A capability without the window's full-screen permission: the native request is refused.
    nlohmann::json capability =
        nlohmann::json::parse(read_file(std::string(VANU_SOURCE_DIR) + "/config/capabilities/vanu-capability.json"));
    auto& permissions = capability["permissions"];
    permissions.erase(std::remove(permissions.begin(), permissions.end(), "core:window:allow-set-fullscreen"),
                      permissions.end());
    f.app.set_document("capabilities/vanu-capability.json", capability.dump());
    f.start();
    f.desktop.click_middle();
    auto requested = f.site.next_report("requested");
    ASSERT_TRUE(requested);
    EXPECT_NE((*requested)["error"].get<std::string>().find("not allowed"), std::string::npos) << *requested;
    EXPECT_EQ((*requested)["same"], true);
    EXPECT_TRUE((*requested)["element"].is_null());
    EXPECT_FALSE(f.site.next_report("change", 1s));
    EXPECT_FALSE(wm_fullscreen(f.window));
}

TEST(FullscreenProgram, VideoPlayerLibrarysOwnButtonGoesFullscreenAndBack) {
    FullscreenApp f("/player.html");
    auto loaded = f.start();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["disabled"], false);
    // Where the page's (0, 0) is in the window, from a click in the middle of the window.
    f.desktop.click_middle();
    auto calibrate = f.site.next_report("calibrate");
    ASSERT_TRUE(calibrate);
    auto geometry = f.app.geometry();
    ASSERT_TRUE(geometry);
    int dx = geometry->width / 2 - (*calibrate)["x"].get<int>();
    int dy = geometry->height / 2 - (*calibrate)["y"].get<int>();
    auto click_at = [&](int x, int y) {
        run_command("xdotool mousemove --window " + f.window + " " + std::to_string(x) + " " + std::to_string(y) +
                    " click 1");
    };

    click_at((*loaded)["x"].get<int>() + dx, (*loaded)["y"].get<int>() + dy);
    auto entered = f.site.next_report("player");
    ASSERT_TRUE(entered) << f.app.stderr_text();
    EXPECT_EQ((*entered)["fullscreen"], true);
    EXPECT_EQ((*entered)["element"], true);
    EXPECT_EQ((*entered)["covers"], true);
    EXPECT_TRUE(wait_until([&] { return wm_fullscreen(f.window); }, 5s));

    // In full screen the page is the whole window.
    click_at((*entered)["button"]["x"].get<int>(), (*entered)["button"]["y"].get<int>());
    auto left = f.site.next_report("player");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["fullscreen"], false);
    EXPECT_EQ((*left)["element"], false);
    EXPECT_TRUE(wait_until([&] { return !wm_fullscreen(f.window); }, 5s));
}

}  // namespace
}  // namespace vanu::test::page_scripts
