// The title bar and the theme in the real program: the colour of the page's top edge on the
// header bar (seen in a screenshot), kept for the main window's next start; the page's declared
// theme followed by every window and every page, the desktop's style followed until then; the
// drag strip moving the window under a real mouse drag; and the floating window buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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

// The page's drag strip under a real mouse: each drag moves the window by exactly what the pointer
// moved, whether the strip stands for a hidden title bar (the shipped style, where a double click
// maximises as on a title bar) or for hidden decorations.
TEST(TitleBarProgram, DragStripMovesTheWindowWithThePointer) {
    struct Case {
        const char* name;
        nlohmann::json window;
        bool double_click_maximises;
    };
    const Case cases[] = {
        {"hidden title bar", {{"hide_title_bar", true}}, true},
        {"hidden decorations", {{"hide_window_decorations", true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSite site("127.0.0.1");
        site.server().page("/tinted.html",
                           read_file(std::string(VANU_SOURCE_DIR) + "/tests/fixtures/content/tinted.html"));
        AppProcess app(test_config(site.url("/tinted.html"), c.window));
        app.start();
        ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
        Desktop desktop(app);
        ASSERT_TRUE(desktop.focus());
        std::this_thread::sleep_for(500ms);  // the window manager's placement settles
        const std::string window = app.visible_windows().front();
        for (int drag = 1; drag <= 2; ++drag) {
            auto before = app.geometry();
            ASSERT_TRUE(before);
            // Press on the strip along the top edge (left of the window buttons), drag, release.
            run_command("xdotool mousemove --window " + window +
                        " 200 8 mousedown 1 sleep 0.2 mousemove_relative --sync 40 20"
                        " sleep 0.2 mousemove_relative --sync 60 30 sleep 0.3 mouseup 1");
            std::optional<WindowGeometry> after;
            auto near = [](int value, int expected) { return value >= expected - 8 && value <= expected + 8; };
            EXPECT_TRUE(wait_until(
                [&] {
                    after = app.geometry();
                    return after && near(after->x, before->x + 100) && near(after->y, before->y + 50);
                },
                5s))
                << "drag " << drag << ": " << before->x << "," << before->y << " -> " << (after ? after->x : -1) << ","
                << (after ? after->y : -1);
        }
        if (c.double_click_maximises) {
            run_command("xdotool mousemove --window " + window + " 200 8 click --repeat 2 --delay 80 1");
            EXPECT_TRUE(wait_until(
                [&] {
                    return run_command("xprop -id " + window + " _NET_WM_STATE").find("MAXIMIZED_VERT") !=
                           std::string::npos;
                },
                5s))
                << "a double click on the strip maximises";
        }
    }
}

// The pixels of a box of a screenshot of the window, row by row.
struct Shot {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;
    const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Shot window_box(const std::string& window, int x, int y, int width, int height) {
    Shot shot{width, height, std::vector<Pixel>(static_cast<std::size_t>(width * height))};
    std::string out = run_command("import -window " + window + " -depth 8 -crop " + std::to_string(width) + "x" +
                                  std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                  " +repage txt:- 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        int px = 0, py = 0;
        Pixel p;
        auto paren = line.find("srgb(");
        if (paren == std::string::npos) paren = line.find('(');
        if (std::sscanf(line.c_str(), "%d,%d:", &px, &py) != 2 || paren == std::string::npos) continue;
        std::sscanf(line.c_str() + line.find('(', paren), "(%d,%d,%d", &p.red, &p.green, &p.blue);
        if (px >= 0 && px < width && py >= 0 && py < height) shot.pixels[static_cast<std::size_t>(py * width + px)] = p;
    }
    return shot;
}

// The floating window buttons of the hidden title bar: readable on a white page under the dark
// theme and on a black page under the light one, and never over the find panel.
TEST(TitleBarProgram, FloatingWindowButtonsReadOnAnyPageAndLeaveTheFindPanelFree) {
    struct Case {
        const char* name;
        int level;  // the page's grey, 0 to 255
        bool dark_mode;
    };
    const Case cases[] = {{"white page, dark theme", 255, true}, {"black page, light theme", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSite site("127.0.0.1");
        site.server().page("/plain.html",
                           std::string("<!doctype html><html><head><script src='/report.js'></script></head>"
                                       "<body style='margin:0;height:100vh;background:rgb(") +
                               std::to_string(c.level) + "," + std::to_string(c.level) + "," + std::to_string(c.level) +
                               ")'><script>addEventListener('load', () => vanuTestReport('loaded', 1));"
                               "const timer = setInterval(() => {"
                               "  const panel = document.getElementById('vanu-find-panel');"
                               "  if (!panel || panel.dataset.visible !== 'true') return;"
                               "  clearInterval(timer);"
                               "  const r = panel.getBoundingClientRect();"
                               "  vanuTestReport('panel', JSON.stringify({top: r.top, left: r.left, right: r.right,"
                               "                                          bottom: r.bottom}));"
                               "}, 50);</script></body></html>");
        AppProcess app(test_config(site.url("/plain.html"),
                                   {{"hide_title_bar", true}, {"enable_find", true}, {"dark_mode", c.dark_mode}}));
        app.start();
        ASSERT_TRUE(site.next_report("loaded")) << app.stderr_text();
        Desktop desktop(app);
        ASSERT_TRUE(desktop.focus());
        const std::string window = app.visible_windows().front();
        auto geometry = app.geometry();
        ASSERT_TRUE(geometry);

        // The buttons: whatever differs from the page in the top-right corner.
        const int left = geometry->width - 240;
        Pixel page;
        Shot shot;
        ASSERT_TRUE(wait_until(
            [&] {
                shot = window_box(window, left, 0, 240, 80);
                page = shot.at(0, 70);
                return std::abs(page.red - c.level) < 8;  // the page is on screen
            },
            5s));
        int top = 80, bottom = -1, min_x = 240, max_x = -1;
        double darkest = 1, lightest = 0;
        // Inside the window's own frame, a few pixels along the edges.
        for (int y = 6; y < shot.height; ++y)
            for (int x = 0; x < shot.width - 6; ++x) {
                const Pixel& p = shot.at(x, y);
                if (std::abs(p.red - page.red) + std::abs(p.green - page.green) + std::abs(p.blue - page.blue) < 60)
                    continue;
                top = std::min(top, y), bottom = std::max(bottom, y);
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                const double grey = (0.299 * p.red + 0.587 * p.green + 0.114 * p.blue) / 255.0;
                darkest = std::min(darkest, grey), lightest = std::max(lightest, grey);
            }
        ASSERT_GE(bottom, 0) << "no window buttons over the page";
        EXPECT_GE(lightest - darkest, 0.5) << "the buttons' signs stand out from what is around them";

        desktop.key("ctrl+f");
        auto panel = site.next_report("panel");
        ASSERT_TRUE(panel) << app.stderr_text();
        const bool below = (*panel)["top"].get<double>() >= bottom;
        const bool beside = (*panel)["right"].get<double>() <= left + min_x;
        EXPECT_TRUE(below || beside) << "the find panel " << panel->dump() << " lies under the buttons at x "
                                     << left + min_x << ".." << left + max_x << ", y " << top << ".." << bottom;
    }
}

}  // namespace
}  // namespace vanu::test::page_scripts
