// Back and forward buttons in the title bar of the real program, seen in screenshots (a sensitive
// chevron is drawn darker than an insensitive one) and clicked with the real pointer.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>

#include "app/window/nav_buttons.h"
#include "desktop_windows_support.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/application/application.h"

namespace {

using namespace desktop_test;
using vanu::test::HttpServer;
using vanu::test::TempDir;
using vanu::test::test_config;

// Where the two buttons sit in a window of the standard title bar (window coordinates, the frame
// included): each chevron is drawn inside its box.
constexpr Box back_box{6, 6, 40, 42};
constexpr Box forward_box{46, 6, 40, 42};

// What the title bar shows in a box: nothing, a greyed chevron, or a chevron ready to click.
enum class Shown { Nothing, Insensitive, Sensitive };
Shown shown(const std::string& window, const Box& box) {
    double grey = darkest(window, box);
    if (grey < 0.4) return Shown::Sensitive;
    if (grey < 0.75) return Shown::Insensitive;
    return Shown::Nothing;
}

bool wait_shown(const std::string& window, const Box& box, Shown expected) {
    return wait_until([&] { return shown(window, box) == expected; }, 10s);
}

void click(const std::string& window, const Box& box) {
    run_command("xdotool mousemove --window " + window + " " + std::to_string(box.x + box.width / 2) + " " +
                std::to_string(box.y + box.height / 2) + " click 1 sleep 0.2 mousemove --window " + window +
                " 400 400");
}

// Two pages that say whenever they are shown (also from the page cache); each is one big link.
void serve(HttpServer& server) {
    for (const char* page : {"a", "b"}) {
        std::string next = std::string(page) == "a" ? "/b" : "/a";
        server.page(std::string("/") + (std::string(page) == "a" ? "" : "b"),
                    std::string("<!doctype html><html><head><title>") + page +
                        "</title></head><body style='margin:0'><a href='" + next +
                        "' style='position:fixed;inset:0;display:block'>next</a><script>"
                        "addEventListener('pageshow', () => fetch('/shown?p=" +
                        page +
                        "'));"
                        "</script></body></html>");
    }
}

std::string last_shown(const HttpServer& server) {
    auto seen = server.requests_for("/shown");
    return seen.empty() ? "" : seen.back().param("p");
}

TEST(NavButtons, FollowTheHistoryAndStepIt) {
    HttpServer server;
    serve(server);
    AppProcess app(test_config(server.url("/"), {{"navigation_buttons", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/shown")) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(10s));
    const std::string window = app.visible_windows().front();
    EXPECT_TRUE(wait_shown(window, back_box, Shown::Insensitive)) << "a fresh window cannot go back";
    EXPECT_TRUE(wait_shown(window, forward_box, Shown::Insensitive));

    // A click on the page's link.
    run_command("xdotool mousemove --window " + window + " 400 400 click 1");
    ASSERT_TRUE(wait_until([&] { return last_shown(server) == "b"; }, 10s));
    EXPECT_TRUE(wait_shown(window, back_box, Shown::Sensitive));
    EXPECT_TRUE(wait_shown(window, forward_box, Shown::Insensitive));

    click(window, back_box);
    ASSERT_TRUE(wait_until([&] { return last_shown(server) == "a"; }, 10s)) << "back went nowhere";
    EXPECT_TRUE(wait_shown(window, back_box, Shown::Insensitive));
    EXPECT_TRUE(wait_shown(window, forward_box, Shown::Sensitive));

    click(window, forward_box);
    ASSERT_TRUE(wait_until([&] { return last_shown(server) == "b"; }, 10s)) << "forward went nowhere";
    EXPECT_TRUE(wait_shown(window, back_box, Shown::Sensitive));
    EXPECT_TRUE(wait_shown(window, forward_box, Shown::Insensitive));

    // Full screen hides the title bar; leaving it brings the buttons back as they were.
    auto fullscreen = [&] {
        return run_command("xprop -id " + window + " _NET_WM_STATE").find("FULLSCREEN") != std::string::npos;
    };
    press_in(window, {"key F11"});
    ASSERT_TRUE(wait_until(fullscreen, 10s)) << "F11 did not enter full screen";
    press_in(window, {"key F11"});
    ASSERT_TRUE(wait_until([&] { return !fullscreen(); }, 10s));
    EXPECT_TRUE(wait_shown(window, back_box, Shown::Sensitive)) << "after full screen";
    EXPECT_TRUE(wait_shown(window, forward_box, Shown::Insensitive)) << "after full screen";
}

// With the setting on, popups and additional windows have the buttons too; with it off, no window.
TEST(NavButtons, InEveryWindowOrInNone) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "navigation_buttons on" : "navigation_buttons off");
        HttpServer server;
        server.page(
            "/",
            "<!doctype html><title>Main</title><script>"
            "const engineOpen = window.open.bind(window);"
            "addEventListener('load', () => setTimeout(() => {"
            "  if (window.__VANU_INTERNALS__.label === 'vanu') engineOpen('/popup', 'p', 'width=500,height=400');"
            "}, 300));</script>");
        server.page("/popup", "<!doctype html><title>Popup</title><p>popup");
        TempDir home;
        auto config = test_config(server.url("/"), {{"navigation_buttons", on}}, {{"multi_window", true}});
        AppProcess app(config, home.path());
        app.start();
        ASSERT_TRUE(app.wait_visible(20s));
        ASSERT_TRUE(wait_until([&] { return app.visible_windows().size() == 2; }, 15s)) << "the popup never came";
        AppProcess second(config, home.path());
        second.start();
        EXPECT_EQ(second.wait_exit(10s), 0);
        ASSERT_TRUE(wait_until([&] { return app.visible_windows().size() == 3; }, 15s)) << "no additional window";
        for (const std::string& window : app.visible_windows()) {
            SCOPED_TRACE(window_name(window));
            Shown expected = on ? Shown::Insensitive : Shown::Nothing;
            EXPECT_TRUE(wait_shown(window, back_box, expected));
            EXPECT_TRUE(wait_shown(window, forward_box, expected));
        }
    }
}

// The texts of the buttons (tooltip and accessible name) in the interface language.
TEST(NavButtonsTexts, TraditionalChineseTooltips) {
    setenv("LANGUAGE", "zh_TW", 1);
    vanu::platform::ApplicationIdentity identity;
    identity.product_name = "Buttons Test";
    identity.identifier = "app.vanu.buttonstest";
    auto app = vanu::platform::ApplicationBuilder().build(identity);
    ASSERT_TRUE(app.ok()) << app.error();
    vanu::platform::WindowOptions options;
    options.label = "vanu";
    options.start_url = "about:blank";
    options.page_config_json = "{}";
    auto window = (*app)->open_window(options);
    ASSERT_TRUE(window.ok()) << window.error();
    vanu::nav_buttons::install("vanu");

    std::vector<std::string> tooltips, names;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        g_autofree char* tip = GTK_IS_BUTTON(widget) ? gtk_widget_get_tooltip_text(widget) : nullptr;
        if (tip) {
            tooltips.emplace_back(tip);
            names.emplace_back(atk_object_get_name(gtk_widget_get_accessible(widget)));
        }
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* at = children; at; at = at->next) walk(GTK_WIDGET(at->data));
            g_list_free(children);
        }
    };
    walk((*window)->header_bar());
    EXPECT_EQ(tooltips, (std::vector<std::string>{"上一頁", "下一頁"}));
    EXPECT_EQ(names, tooltips);
    unsetenv("LANGUAGE");
}

}  // namespace
