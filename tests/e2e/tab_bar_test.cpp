// Window tabs as this desktop has them: each main window's title follows its page, and the "New
// Window" button at the end of its title bar, clicked with the real pointer, opens another one.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "desktop_windows_support.h"
#include "http_server.h"

namespace {

using namespace desktop_test;
using vanu::test::HttpRequest;
using vanu::test::HttpServer;
using vanu::test::test_config;

int window_width(const std::string& window) {
    std::istringstream out(run_command("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
    std::string line;
    while (std::getline(out, line))
        if (line.rfind("WIDTH=", 0) == 0) return std::stoi(line.substr(6));
    return 0;
}

// Where the plus button sits: left of the three window buttons (window coordinates, frame included).
Box plus_box(const std::string& window) { return Box{window_width(window) - 175, 6, 40, 42}; }

// Each page names itself after its window and then shows the titles the server hands it, one at a
// time, saying when each is set.
void serve(HttpServer& server, std::atomic<int>& step) {
    server.page("/", R"(<!doctype html><html><head><title>Start</title></head><body><script>
      const label = window.__VANU_INTERNALS__.label;
      fetch('/loaded?label=' + label);
      let shown = -1;
      setInterval(async () => {
        const order = JSON.parse(await (await fetch('/title?label=' + label)).text());
        if (order.step === shown) return;
        shown = order.step;
        document.title = order.title;
        fetch('/titled?label=' + label + '&step=' + order.step);
      }, 150);
    </script></body></html>)");
    server.route("/title", [&step](const HttpRequest& r) {
        static const char* titles[] = {"Inbox", "   ", "Sent"};
        vanu::test::HttpResponse response;
        response.content_type = "application/json";
        int now = step.load();
        std::string title = now == 1 ? titles[now] : std::string(titles[now]) + " " + r.param("label");
        response.body = nlohmann::json{{"step", now}, {"title", title}}.dump();
        return response;
    });
}

bool titled(const HttpServer& server, const std::string& label, int step) {
    for (const HttpRequest& r : server.requests_for("/titled"))
        if (r.param("label") == label && r.param("step") == std::to_string(step)) return true;
    return false;
}

TEST(WindowTabs, PlusOpensAWindowAndTitlesFollowTheirPages) {
    HttpServer server;
    std::atomic<int> step{0};
    serve(server, step);
    AppProcess app(test_config(server.url("/"), {}, {{"multi_window", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/loaded")) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(10s));
    const std::string main_window = app.visible_windows().front();
    const Box plus = plus_box(main_window);
    ASSERT_TRUE(wait_until([&] { return darkest(main_window, plus) < 0.4; }, 10s)) << "no plus button";

    run_command("xdotool mousemove --window " + main_window + " " + std::to_string(plus.x + plus.width / 2) + " " +
                std::to_string(plus.y + plus.height / 2) + " click 1");
    const std::string added = wait_new_window(app, {main_window});
    ASSERT_FALSE(added.empty()) << "the plus button opened nothing\n" << app.stderr_text();
    ASSERT_TRUE(server.wait_for("/loaded", 2));
    EXPECT_EQ(server.requests_for("/loaded").back().param("label"), "vanu-1");
    EXPECT_TRUE(wait_until([&] { return darkest(added, plus_box(added)) < 0.4; }, 10s))
        << "the new window is a tab host";

    EXPECT_TRUE(wait_until([&] { return window_name(main_window) == "Inbox vanu"; }, 10s)) << window_name(main_window);
    EXPECT_TRUE(wait_until([&] { return window_name(added) == "Inbox vanu-1"; }, 10s)) << window_name(added);
    step = 1;
    ASSERT_TRUE(wait_until([&] { return titled(server, "vanu", 1) && titled(server, "vanu-1", 1); }, 10s));
    std::this_thread::sleep_for(500ms);  // a fixed wait: the names must not change
    EXPECT_EQ(window_name(main_window), "Inbox vanu") << "a blank title changes nothing";
    EXPECT_EQ(window_name(added), "Inbox vanu-1");
    step = 2;
    EXPECT_TRUE(wait_until([&] { return window_name(main_window) == "Sent vanu"; }, 10s)) << window_name(main_window);
    EXPECT_TRUE(wait_until([&] { return window_name(added) == "Sent vanu-1"; }, 10s)) << window_name(added);
}

TEST(WindowTabs, NoPlusButtonWithoutMultiWindow) {
    HttpServer server;
    std::atomic<int> step{0};
    serve(server, step);
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/titled"));
    ASSERT_TRUE(app.wait_visible(10s));
    const std::string window = app.visible_windows().front();
    std::this_thread::sleep_for(500ms);  // the title bar is drawn; what is checked is that nothing is drawn there
    EXPECT_GT(darkest(window, plus_box(window)), 0.75) << "the title bar is empty there";
}

}  // namespace
