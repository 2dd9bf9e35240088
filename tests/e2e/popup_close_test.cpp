// Popups that close themselves (window.close() in their page), seen as windows on the X server: the
// popup leaves the screen at once and is gone a moment later, while its opener, its sibling and the
// main windows carry on; main and additional windows ignore their own page's window.close().
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "desktop_windows_support.h"
#include "http_server.h"

namespace {

using namespace desktop_test;
using vanu::test::HttpServer;
using vanu::test::TempDir;
using vanu::test::test_config;

// Every window of the program, mapped or not.
std::vector<std::string> all_windows(const AppProcess& app) {
    std::vector<std::string> ids;
    std::istringstream out(run_command("xdotool search --pid " + std::to_string(app.pid()) + " 2>/dev/null"));
    std::string line;
    while (std::getline(out, line))
        if (!line.empty()) ids.push_back(line);
    return ids;
}

bool exists(const AppProcess& app, const std::string& window) {
    for (const std::string& id : all_windows(app))
        if (id == window) return true;
    return false;
}

std::string window_titled(AppProcess& app, const std::string& title) {
    std::string found;
    wait_until(
        [&] {
            for (const std::string& id : app.visible_windows())
                if (window_name(id) == title) found = id;
            return !found.empty();
        },
        15s);
    return found;
}

// Every page ticks to the server while it runs; a popup whose name the server has been told to
// close calls window.close(), and main windows try it too.
void serve(HttpServer& server) {
    server.page("/", R"(<!doctype html><html><head><title>Opener</title></head><body><script>
      const engineOpen = window.open.bind(window);
      const label = window.__VANU_INTERNALS__.label;
      setInterval(() => fetch('/tick?who=' + label), 200);
      addEventListener('load', () => setTimeout(() => {
        if (label === 'vanu') {
          engineOpen('/popup?who=A', 'a', 'width=420,height=300');
          engineOpen('/popup?who=B', 'b', 'width=420,height=300');
        }
        // Told first: once a page has asked to close, the engine may no longer start its requests.
        fetch('/closed-self?who=' + label);
        window.close();
      }, 300));
    </script></body></html>)");
    server.page("/popup", R"(<!doctype html><html><head><script>
      const who = new URLSearchParams(location.search).get('who');
      document.title = 'Popup ' + who;
      setInterval(async () => {
        fetch('/tick?who=' + who);
        const order = await (await fetch('/order?who=' + who)).text();
        if (order === 'close') window.close();
      }, 200);
    </script></head><body>popup</body></html>)");
}

TEST(PopupSelfClose, TheClosedPopupGoesTheOthersStay) {
    HttpServer server;
    std::atomic<bool> close_a{false};
    serve(server);
    server.route("/order", [&](const vanu::test::HttpRequest& r) {
        vanu::test::HttpResponse response;
        response.content_type = "text/plain";
        response.body = r.param("who") == "A" && close_a ? "close" : "stay";
        return response;
    });
    TempDir home;
    auto config = test_config(server.url("/"), {}, {{"multi_window", true}});
    AppProcess app(config, home.path());
    app.start();
    std::string a = window_titled(app, "Popup A");
    std::string b = window_titled(app, "Popup B");
    ASSERT_FALSE(a.empty()) << app.stderr_text();
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(server.wait_for("/closed-self")) << "the main window's page called window.close()";

    // An additional window tries it too.
    AppProcess second(config, home.path());
    second.start();
    EXPECT_EQ(second.wait_exit(10s), 0);
    ASSERT_TRUE(server.wait_for("/closed-self", 2));
    EXPECT_EQ(server.requests_for("/closed-self").back().param("who"), "vanu-3");

    close_a = true;
    // Off the screen at once, while the window still exists; then gone.
    ASSERT_TRUE(wait_until([&] { return !is_visible(app, a); }, 5s));
    EXPECT_TRUE(exists(app, a)) << "hidden first, closed a second later";
    EXPECT_TRUE(wait_until([&] { return !exists(app, a); }, 5s)) << "the popup was never closed";

    std::size_t ticks_b = 0, ticks_main = 0, ticks_additional = 0;
    for (const auto& r : server.requests_for("/tick")) {
        ticks_b += r.param("who") == "B";
        ticks_main += r.param("who") == "vanu";
        ticks_additional += r.param("who") == "vanu-3";
    }
    std::this_thread::sleep_for(1500ms);  // a fixed wait: ticks of the closed popup are what must not come
    std::size_t later_b = 0, later_main = 0, later_additional = 0;
    for (const auto& r : server.requests_for("/tick")) {
        later_b += r.param("who") == "B";
        later_main += r.param("who") == "vanu";
        later_additional += r.param("who") == "vanu-3";
    }
    EXPECT_GT(later_b, ticks_b) << "the other popup runs on";
    EXPECT_GT(later_main, ticks_main) << "the opener runs on";
    EXPECT_GT(later_additional, ticks_additional) << "the additional window runs on";
    EXPECT_TRUE(is_visible(app, b));
    EXPECT_EQ(app.visible_windows().size(), 3u) << "main, additional window and popup B stay";
}

}  // namespace
