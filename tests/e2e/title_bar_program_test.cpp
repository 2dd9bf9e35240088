// The title bar and the theme in the real program: the colour of the page's top edge on the
// header bar (seen in a screenshot), kept for the main window's next start; the page's declared
// theme followed by every window and every page, the desktop's style followed until then; and the drag strip of a
// window without decorations moving the window under a real mouse drag.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "fake_settings_portal.h"
#include "page_scripts_support.h"

namespace vanu::test::page_scripts {
namespace {

struct Pixel {
    int red = -1, green = -1, blue = -1;
};

// The colour at (x, y) of a screenshot of the window.
Pixel window_pixel(const std::string& window, int x, int y) {
    std::string out = run_command("import -window " + window + " -depth 8 -crop 1x1+" + std::to_string(x) + "+" +
                                  std::to_string(y) + " txt:- 2>/dev/null");
    Pixel p;
    auto at = out.find("srgb");
    if (at == std::string::npos) at = out.find("rgb");
    if (at != std::string::npos) {
        auto open = out.find('(', at);
        std::sscanf(out.c_str() + open, "(%d,%d,%d", &p.red, &p.green, &p.blue);
    }
    return p;
}

// The header bar's colour: a point left of the middle, near the top of the window.
Pixel header_pixel(AppProcess& app) {
    std::string window = app.visible_windows().front();
    auto geometry = app.geometry();
    if (!geometry) return {};
    return window_pixel(window, geometry->width / 3, 12);
}

TEST(TitleBarProgram, HeaderTakesThePageColourAndTheMainWindowKeepsItForTheNextStart) {
    FixtureSite site("127.0.0.1");
    site.server().page("/tinted.html", read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/tinted.html"));
    TempDir home;
    nlohmann::json window = {{"transparent_title_bar", true}};
    {
        AppProcess app(test_config(site.url("/tinted.html?color=rgb(200,30,40)"), window), home.path());
        app.start();
        ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
        std::string file = app.data_dir() + "/title-bar-color.txt";
        ASSERT_TRUE(wait_until([&] { return read_file(file) == "200,30,40"; }, 5s)) << read_file(file);
        ASSERT_TRUE(app.wait_visible(5s));
        Pixel p;
        EXPECT_TRUE(wait_until(
            [&] {
                p = header_pixel(app);
                return p.red == 200 && p.green == 30 && p.blue == 40;
            },
            5s))
            << p.red << "," << p.green << "," << p.blue;
        app.kill_now();
    }
    // Next start, on a page with no colour of its own: the header starts with the kept colour.
    AppProcess again(test_config(site.url("/tinted.html"), window), home.path());
    again.start();
    ASSERT_TRUE(site.next_report("loaded")) << again.stderr_text();
    ASSERT_TRUE(again.wait_visible(5s));
    Pixel p;
    EXPECT_TRUE(wait_until(
        [&] {
            p = header_pixel(again);
            return p.red == 200 && p.green == 30 && p.blue == 40;
        },
        5s))
        << p.red << "," << p.green << "," << p.blue;
}

TEST(TitleBarProgram, EveryWindowAndPageFollowsTheDeclaredTheme) {
    FixtureSite site("127.0.0.1");
    // The first page declares dark; a second window's page declares nothing and must follow.
    auto served = std::make_shared<int>(0);
    site.server().route("/theme.html", [served](const HttpRequest&) {
        HttpResponse response;
        response.body = read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/theme.html");
        const std::string head = "<head>";
        if ((*served)++ == 0)
            response.body.insert(response.body.find(head) + head.size(),
                                 "<script>window.serverDeclare = 'dark';</script>");
        return response;
    });
    AppProcess app(test_config(site.url("/theme.html"), {}, {{"multi_window", true}}));
    app.start();
    ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
    auto first = site.next_report("scheme");
    ASSERT_TRUE(first);
    if ((*first)["dark"] == false) {
        auto dark = site.next_report("scheme");
        ASSERT_TRUE(dark);
        EXPECT_EQ((*dark)["dark"], true);
    }
    ASSERT_TRUE(app.wait_visible(5s));
    std::string main_window = app.visible_windows().front();
    Pixel dark_header = header_pixel(app);
    EXPECT_LT(dark_header.red + dark_header.green + dark_header.blue, 3 * 128)
        << dark_header.red << "," << dark_header.green << "," << dark_header.blue;

    run_command("xdotool windowactivate --sync " + main_window + " 2>/dev/null; xdotool key ctrl+n");
    ASSERT_TRUE(site.next_report("loaded")) << "New Window did not open";
    auto second = site.next_report("scheme");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["dark"], true);
    site.skip_reports("scheme");

    // The first page now declares light: both pages see the light scheme.
    run_command("xdotool windowactivate --sync " + main_window + " 2>/dev/null; xdotool key l");
    for (int i = 0; i < 2; ++i) {
        auto changed = site.next_report("scheme", 5s);
        ASSERT_TRUE(changed) << "page " << i << " saw no change";
        EXPECT_EQ((*changed)["dark"], false);
    }
    Pixel light;
    EXPECT_TRUE(wait_until(
        [&] {
            light = header_pixel(app);
            return light.red + light.green + light.blue > 3 * 128;
        },
        5s))
        << light.red << "," << light.green << "," << light.blue;
}

TEST(TitleBarProgram, WithoutDarkModeThePagesFollowTheDesktopStyleUntilOneDeclaresItsOwn) {
    FakeSettingsPortal portal(1);
    FixtureSite site("127.0.0.1");
    site.server().page("/theme.html", read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/theme.html"));
    AppProcess app(test_config(site.url("/theme.html"), {{"dark_mode", false}}));
    app.start();
    ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
    // The page's next report with `dark`, skipping earlier ones (the start may report light first).
    auto reports_dark = [&](bool dark) {
        while (auto report = site.next_report("scheme", 5s))
            if ((*report)["dark"] == dark) return true;
        return false;
    };
    EXPECT_TRUE(reports_dark(true)) << "the desktop's dark style at start";
    ASSERT_TRUE(app.wait_visible(5s));
    Pixel header = header_pixel(app);
    EXPECT_LT(header.red + header.green + header.blue, 3 * 128)
        << header.red << "," << header.green << "," << header.blue;

    struct Switch {
        std::uint32_t scheme;
        bool dark;
    };
    for (const Switch& s : {Switch{2, false}, Switch{1, true}, Switch{0, false}, Switch{1, true}}) {
        portal.set_color_scheme(s.scheme);
        EXPECT_TRUE(reports_dark(s.dark)) << "color-scheme " << s.scheme;
    }

    // The page declares light: it decides from now on, whatever the desktop says.
    site.skip_reports("scheme");
    run_command("xdotool windowactivate --sync " + app.visible_windows().front() + " 2>/dev/null; xdotool key l");
    EXPECT_TRUE(reports_dark(false));
    portal.set_color_scheme(1);
    // Nothing to await: the page must stay light.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(site.next_report("scheme", 500ms), std::nullopt);
}

TEST(TitleBarProgram, DragStripMovesAWindowWithoutDecorations) {
    FixtureSite site("127.0.0.1");
    site.server().page("/tinted.html", read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/tinted.html"));
    AppProcess app(
        test_config(site.url("/tinted.html"), {{"hide_window_decorations", true}, {"hide_title_bar", true}}));
    app.start();
    ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
    Desktop desktop(app);
    ASSERT_TRUE(desktop.focus());
    std::this_thread::sleep_for(500ms);
    auto before = app.geometry();
    ASSERT_TRUE(before);
    std::string window = app.visible_windows().front();
    // Press on the strip along the top edge (left of the window buttons), drag, release.
    run_command("xdotool mousemove --window " + window +
                " 200 8 mousedown 1 sleep 0.2 mousemove_relative --sync 40 30"
                " sleep 0.2 mousemove_relative --sync 60 50 sleep 0.3 mouseup 1");
    std::optional<WindowGeometry> after;
    EXPECT_TRUE(wait_until(
        [&] {
            after = app.geometry();
            return after && after->x >= before->x + 60 && after->y >= before->y + 40;
        },
        5s))
        << before->x << "," << before->y << " -> " << (after ? after->x : -1) << "," << (after ? after->y : -1);
}

}  // namespace
}  // namespace vanu::test::page_scripts
