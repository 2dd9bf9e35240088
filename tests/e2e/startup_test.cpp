// The program as a user meets it: start-up, the main window, its reveal, closing and quitting.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "app_process.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpResponse;
using vanu::test::HttpServer;
using vanu::test::test_config;

// A page that reports what it sees back to the server.
std::string reporting_page(const std::string& body = "") {
    // The green background is what the screenshot test looks for. The script sends
    // window.vanuConfig as JSON and the user agent as query parameters of one /report request, and
    // `body` goes in unescaped.
    return "<!doctype html><html><body style='background:rgb(10,200,30)'>" + body +
           "<script>fetch('/report?config=' + encodeURIComponent(JSON.stringify(window.vanuConfig)) +"
           "'&ua=' + encodeURIComponent(navigator.userAgent));</script></body></html>";
}

TEST(Startup, ShowsTheConfiguredPageInARealWindow) {
    HttpServer server;
    server.page("/", reporting_page("<h1>Loopback</h1>"));
    // A size of 640x480 with a title, so the title the page sees, the window name and the geometry
    // can all be checked.
    AppProcess app(
        test_config(server.url("/"), {{"width", 640}, {"height", 480}, {"min_width", 500}, {"title", "Main"}}));
    app.start();
    // The report proves the page ran its script; visibility is waited for separately.
    ASSERT_TRUE(server.wait_for("/report"));
    ASSERT_TRUE(app.wait_visible(5s));

    auto report = server.requests_for("/report").front();
    // The user agent of the first request to "/" must be exactly this string.
    EXPECT_EQ(server.requests_for("/").front().header("user-agent"), "Mozilla/5.0 (X11; Linux x86_64) VanuTest/linux");
    // The page's own view of its config: title and site_styles as set, the loaded url, and no
    // page_popup member.
    auto config = nlohmann::json::parse(report.param("config"));
    EXPECT_EQ(config["title"], "Main");
    EXPECT_EQ(config["site_styles"], true);
    EXPECT_EQ(config["url"], server.url("/"));
    EXPECT_FALSE(config.contains("page_popup"));

    auto windows = app.visible_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(vanu::test::run_command("xdotool getwindowname " + windows[0]), "Main\n");
    auto geometry = app.geometry();
    ASSERT_TRUE(geometry);
    // The frame adds a title bar: the page area is the configured size.
    EXPECT_GE(geometry->width, 640);
    // The width may exceed 640 by up to 20 pixels; the height has only a lower bound.
    EXPECT_LE(geometry->width, 660);
    EXPECT_GE(geometry->height, 480);

    // The page really is on screen: its colour shows in a screenshot at the window's centre, once
    // the first frame has been drawn.
    std::string shot = std::string(VANU_BUILD_DIR) + "/startup-window.png";
    // Each try overwrites the same screenshot in the build folder.
    std::string pixel;
    vanu::test::wait_until(
        [&] {
            // Each try captures the whole root window with ImageMagick's import, then crops the
            // single pixel at the window's centre; for example, geometry x=100 and width=640 give
            // column 420.
            vanu::test::run_command("import -window root " + shot);
            pixel = vanu::test::run_command(
                "convert " + shot + " -crop 1x1+" + std::to_string(geometry->x + geometry->width / 2) + "+" +
                std::to_string(geometry->y + geometry->height / 2) + " -format '%[pixel:p{0,0}]' info:");
            // Repeats until the first frame is drawn or 10 seconds pass.
            return pixel == "srgb(10,200,30)";
        },
        10s);
    // Checked again, so that a timeout reports the last pixel read.
    EXPECT_EQ(pixel, "srgb(10,200,30)");
}

// The compiled-in icon is drawn at 512 pixels; window managers and task bars are handed the sizes
// they draw, each decoded once and kept by the toolkit for the whole run.
TEST(Startup, MainWindowCarriesTheAppIconAtTheSizesDesktopsDraw) {
    HttpServer server;
    server.page("/", reporting_page());
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(app.wait_visible(5s));
    auto windows = app.visible_windows();
    ASSERT_EQ(windows.size(), 1u);
    // xprop prints one "Icon (W x H)" heading for each size held in _NET_WM_ICON.
    const std::string icons = vanu::test::run_command("xprop -id " + windows[0] + " _NET_WM_ICON");
    std::vector<int> sizes;
    // Each search starts one past the last match, so every heading is found once, in order.
    for (auto at = icons.find("Icon ("); at != std::string::npos; at = icons.find("Icon (", at + 1)) {
        int width = 0, height = 0;
        // sscanf must read both numbers, or the output is not in the expected form.
        ASSERT_EQ(std::sscanf(icons.c_str() + at, "Icon (%d x %d)", &width, &height), 2);
        EXPECT_EQ(width, height);
        sizes.push_back(width);
    }
    // Exactly these sizes in this order; the 512 drawing itself is not among them.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128})) << icons.substr(0, 200);
}

// The page is loading while the program still sets itself up: its first script must already find
// the configured theme and the page scripts, in both themes.
TEST(Startup, FirstScriptSeesTheConfiguredThemeAndThePageScripts) {
    // A fresh server and app for each theme, so each run's /first report is the only one.
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark_mode" : "no dark_mode");
        HttpServer server;
        // The script sits in the head, so it runs before the body is parsed and reports what
        // exists that early.
        server.page("/",
                    "<!doctype html><html><head><script>"
                    "fetch('/first?' + new URLSearchParams({"
                    "  dark: matchMedia('(prefers-color-scheme: dark)').matches,"
                    "  config: typeof window.vanuConfig, bridge: typeof window.__VANU_NATIVE__}));"
                    "</script></head><body>First</body></html>");
        AppProcess app(test_config(server.url("/"), {{"dark_mode", dark}}));
        app.start();
        ASSERT_TRUE(server.wait_for("/first"));
        auto first = server.requests_for("/first").front();
        // URLSearchParams turns the boolean into "true" or "false"; both typeof results must be
        // "object".
        EXPECT_EQ(first.param("dark"), dark ? "true" : "false");
        EXPECT_EQ(first.param("config"), "object");
        EXPECT_EQ(first.param("bridge"), "object");
    }
}

TEST(Startup, LargeConfiguredSizeIsClampedToTheWorkArea) {
    HttpServer server;
    server.page("/", reporting_page());
    // A size far beyond the display, which the window must not keep.
    AppProcess app(test_config(server.url("/"), {{"width", 5000}, {"height", 3000}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(6s));
    auto geometry = app.geometry();
    ASSERT_TRUE(geometry);
    // The test display is 1920x1080.
    EXPECT_LE(geometry->width, 1920);
    EXPECT_LE(geometry->height, 1080);
}

TEST(Startup, WithoutATitleTheWindowManagerSeesTheProductName) {
    // The expected name is the productName of the framework config in the source tree, not a
    // copied literal.
    const std::string product =
        nlohmann::json::parse(vanu::test::read_file(std::string(VANU_SOURCE_DIR) + "/config/framework.json"))
            .at("productName");
    struct Case {
        const char* what;
        nlohmann::json window;
        std::string name;
    };
    // A null title, an empty one, and a null one with the title bar hidden all fall back to the
    // product name; only a real title is used as given.
    const Case cases[] = {
        {"no title", {{"title", nullptr}}, product},
        {"an empty title", {{"title", ""}}, product},
        {"no title, title bar hidden", {{"title", nullptr}, {"hide_title_bar", true}}, product},
        {"a title", {{"title", "Main"}}, "Main"},
    };
    HttpServer server;
    server.page("/", reporting_page());
    // One server serves all cases; each case starts its own app.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppProcess app(test_config(server.url("/"), c.window));
        app.start();
        ASSERT_TRUE(app.wait_visible(6s));
        EXPECT_EQ(vanu::test::run_command("xdotool getwindowname " + app.visible_windows().front()), c.name + "\n");
    }
}

TEST(Startup, MinimumSizeFitsTheWorkAreaAtAScaleOfTwo) {
    HttpServer server;
    server.page("/", reporting_page());
    // The shipped size and minimum, on the test display (1920x1080) at a scale of 2: 960x540 to lay out in.
    AppProcess app(
        test_config(server.url("/"), {{"width", 1440}, {"height", 900}, {"min_width", 380}, {"min_height", 600}}));
    // GDK_SCALE is GTK's window scaling variable, set to 2 here for the started process only.
    app.start({"GDK_SCALE=2"});
    ASSERT_TRUE(app.wait_visible(6s));
    const std::string window = app.visible_windows().front();
    // WM_NORMAL_HINTS carry the minimum size the window manager is asked to keep, in device
    // pixels. The configured 600 taken as is would be 1200 at this scale, past the display's 1080.
    const std::string hints = vanu::test::run_command("xprop -id " + window + " WM_NORMAL_HINTS");
    int min_width = 0, min_height = 0;
    // The hints must contain a minimum size, which is read as "W by H".
    const std::size_t at = hints.find("minimum size:");
    ASSERT_NE(at, std::string::npos) << hints;
    ASSERT_EQ(std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &min_width, &min_height), 2) << hints;
    EXPECT_LE(min_height, 1080) << "a window this tall cannot be made to fit the screen";
    auto geometry = app.geometry();
    ASSERT_TRUE(geometry);
    // The window itself must also fit the display's height.
    EXPECT_LE(geometry->height, 1080);
}

TEST(Startup, RevealsAtFirstLoadOrAfterThreeSeconds) {
    HttpServer fast;
    fast.page("/", reporting_page());
    AppProcess quick(test_config(fast.url("/")));
    // Timed from just before start(), so the measure includes process start-up.
    auto started = std::chrono::steady_clock::now();
    quick.start();
    ASSERT_TRUE(quick.wait_visible(6s));
    // Well under three seconds: the first load, not the fallback, revealed the window.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2800ms) << "a page that loads at once reveals at once";

    HttpServer slow;
    slow.route("/", [](const vanu::test::HttpRequest&) {
        HttpResponse r;
        r.body = reporting_page();
        // The answer is held for 10 seconds, longer than the wait below, so no load can finish and
        // only the fallback can reveal the window.
        r.delay = 10s;
        return r;
    });
    AppProcess patient(test_config(slow.url("/")));
    started = std::chrono::steady_clock::now();
    patient.start();
    ASSERT_TRUE(patient.wait_visible(8s));
    auto waited = std::chrono::steady_clock::now() - started;
    // Between 2.8 and 6 seconds: around the three-second fallback, with room for a slow start.
    EXPECT_GE(waited, 2800ms);
    EXPECT_LE(waited, 6s);
}

// Needs a visible window. It focuses the first one, waiting until it is active and dropping
// xdotool's complaints, then sends Alt+F4; an ASSERT failure here only returns from this helper.
void close_with_window_manager(AppProcess& app) {
    auto windows = app.visible_windows();
    ASSERT_FALSE(windows.empty());
    vanu::test::run_command("xdotool windowactivate --sync " + windows.front() + " 2>/dev/null; xdotool key alt+F4");
}

TEST(Startup, HideOnCloseHidesAndTheFallbackNeverShowsItAgain) {
    HttpServer server;
    // The page never finishes, so only the fallback could reveal the window again.
    server.route("/", [](const vanu::test::HttpRequest&) {
        HttpResponse r;
        r.body = reporting_page();
        r.delay = 30s;
        return r;
    });
    server.page("/ready", reporting_page());
    // The app is started on /ready, which answers at once.
    AppProcess app(test_config(server.url("/ready"), {{"hide_on_close", true}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(5s));
    close_with_window_manager(app);
    // Closing hides the window rather than ending the program; the window goes within 3 seconds.
    ASSERT_TRUE(app.wait_hidden(3s));
    std::this_thread::sleep_for(4s);  // a fixed wait past the 3-second fallback, which must not show it
    EXPECT_TRUE(app.visible_windows().empty());
    // Still running with no window: hidden, not quit.
    EXPECT_TRUE(app.running());
}

TEST(Startup, HideOnCloseLeavesFullScreenFirst) {
    HttpServer server;
    server.page("/", reporting_page());
    AppProcess app(test_config(server.url("/"), {{"hide_on_close", true}, {"fullscreen", true}}));
    app.start();
    ASSERT_TRUE(app.wait_visible(5s));
    auto window = app.visible_windows().front();
    // Reads _NET_WM_STATE on each call, so it follows changes the window manager makes.
    auto is_fullscreen = [&] {
        return vanu::test::run_command("xprop -id " + window + " _NET_WM_STATE").find("FULLSCREEN") !=
               std::string::npos;
    };
    ASSERT_TRUE(vanu::test::wait_until(is_fullscreen, 3s)) << "the configured full screen applies at the reveal";
    close_with_window_manager(app);
    // Full screen is left first, within 2 seconds, while the window still shows; only then does
    // the window hide.
    ASSERT_TRUE(vanu::test::wait_until([&] { return !is_fullscreen(); }, 2s));
    EXPECT_FALSE(app.visible_windows().empty()) << "still shown while leaving full screen";
    EXPECT_TRUE(app.wait_hidden(3s));
}

TEST(Startup, ClosingTheMainWindowWithoutHideOnCloseEndsTheProgram) {
    HttpServer server;
    server.page("/", reporting_page());
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(app.wait_visible(5s));
    close_with_window_manager(app);
    // The result is checked for a value before it is read; status 0 is a normal end.
    auto status = app.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(Startup, RemembersTheLastAddressAcrossARestart) {
    HttpServer server;
    // The start page clicks its link after 200 ms, so the last address is /second with its query.
    server.page(
        "/",
        "<a id=a href='/second?x=1'>next</a><script>setTimeout(()=>document.getElementById('a').click(),200)</script>");
    server.page("/second", reporting_page());
    vanu::test::TempDir home;
    auto config = test_config(server.url("/"), {{"restore_last_url", true}});
    {
        AppProcess app(config, home.path());
        app.start();
        // The report from /second shows the click happened before the window is closed.
        ASSERT_TRUE(server.wait_for("/report"));
        ASSERT_TRUE(app.wait_visible(5s));
        close_with_window_manager(app);
        ASSERT_TRUE(app.wait_exit(5s));
        // The whole address, query included, is written to last-url.txt in the data folder.
        EXPECT_EQ(vanu::test::read_file(app.data_dir() + "/last-url.txt"), server.url("/second?x=1"));
    }
    {
        AppProcess again(config, home.path());
        again.start();
        // Two requests to /second in all, one from each run.
        ASSERT_TRUE(server.wait_for("/second", 2));
        EXPECT_EQ(server.count("/"), 1u) << "the restart opens the remembered page, not the start page";
    }
}

// The web data store is the user's: a cookie the page set comes back with the next start's
// first request.
TEST(Startup, CookiesOfThePageSurviveARestart) {
    HttpServer server;
    server.route("/", [](const vanu::test::HttpRequest&) {
        HttpResponse response;
        response.body = "<!doctype html><script>fetch('/report')</script>";
        // The cookie lasts an hour, well past the test, so it must be stored and not just kept for
        // the session.
        response.headers.emplace_back("Set-Cookie", "visit=one; Max-Age=3600; Path=/");
        return response;
    });
    server.page("/report", "ok");
    vanu::test::TempDir home;
    auto config = test_config(server.url("/"));
    {
        AppProcess app(config, home.path());
        app.start();
        ASSERT_TRUE(server.wait_for("/report"));
        ASSERT_TRUE(app.wait_visible(5s));
        // The first request of the first run carries no cookie.
        EXPECT_EQ(server.requests_for("/").front().header("cookie"), "");
        close_with_window_manager(app);
        ASSERT_TRUE(app.wait_exit(5s));
    }
    AppProcess again(config, home.path());
    again.start();
    ASSERT_TRUE(server.wait_for("/", 2));
    // The second request to "/" is the first of the new run, and it carries the stored cookie.
    EXPECT_EQ(server.requests_for("/")[1].header("cookie"), "visit=one");
}

TEST(Startup, NothingIsRememberedWhenItMustNotBe) {
    struct Case {
        const char* name;
        nlohmann::json window;
    };
    // Remembering off, incognito, or a local page: each must ignore a remembered address and leave
    // it unchanged.
    const Case cases[] = {
        {"off", {{"restore_last_url", false}}},
        {"incognito", {{"restore_last_url", true}, {"incognito", true}}},
        {"local", {{"restore_last_url", true}, {"url_type", "local"}}},
    };
    for (const Case& c : cases) {
        HttpServer server;
        server.page("/", reporting_page());
        AppProcess app(test_config(server.url("/"), c.window));
        // A remembered address that must not be used either.
        vanu::test::write_file(app.data_dir() + "/last-url.txt", server.url("/elsewhere"));
        // The address file was written before start, so the app finds an address it must not open.
        app.start();
        // value() falls back to "web" when url_type is absent; a local page makes no request to
        // this server, so only web cases wait for the report.
        if (c.window.value("url_type", "web") == "web") {
            ASSERT_TRUE(server.wait_for("/report")) << c.name;
        }
        ASSERT_TRUE(app.wait_visible(5s)) << c.name;
        close_with_window_manager(app);
        ASSERT_TRUE(app.wait_exit(5s)) << c.name;
        EXPECT_EQ(server.count("/elsewhere"), 0u) << c.name;
        // The file still holds /elsewhere: it was not overwritten with the page's own address.
        EXPECT_EQ(vanu::test::read_file(app.data_dir() + "/last-url.txt"), server.url("/elsewhere")) << c.name;
    }
}

TEST(Startup, CrashedPagesReloadAtMostTwiceAMinute) {
    HttpServer server;
    server.page("/", reporting_page());
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/report"));
    // Three crashes in a row, each killing every web process of the app.
    for (std::size_t crash = 1; crash <= 3; ++crash) {
        std::vector<int> processes;
        // The assignment inside the wait keeps the latest process list, which a reload may have
        // renewed.
        ASSERT_TRUE(vanu::test::wait_until([&] { return !(processes = app.web_processes()).empty(); }, 5s));
        for (int pid : processes) kill(pid, SIGKILL);
        if (crash <= 2) {
            // Crash 1 brings "/" to 2 requests and crash 2 brings it to 3.
            EXPECT_TRUE(server.wait_for("/", crash + 1, 10s)) << "crash " << crash << " reloads the page";
        } else {
            std::this_thread::sleep_for(3s);  // a fixed wait: the reload is what must not come
            EXPECT_EQ(server.count("/"), 3u) << "the third crash within a minute leaves the page alone";
        }
    }
}

// One expected failure: `prepare` alters the app's documents before start, `status` is the exit
// code, and `message` must appear somewhere in stderr.
struct FatalCase {
    const char* name;
    std::function<void(AppProcess&)> prepare;
    nlohmann::json config;
    int status;
    const char* message;
};

TEST(Startup, FatalStartsEndWithTheirStatusAndText) {
    const std::string url = "http://127.0.0.1:9/";
    auto without_windows = test_config(url);
    // The config without its windows member and the one with an empty windows array fail with
    // different messages.
    without_windows.erase("windows");
    auto empty_windows = test_config(url);
    empty_windows["windows"] = nlohmann::json::array();
    // The duplicate key is made in the text, since a JSON object cannot hold a key twice: a
    // proxy_url with an empty value is inserted before the existing one. test_config must produce
    // a proxy_url member, or find gives npos and replace throws std::out_of_range.
    auto repeated = test_config(url).dump();
    repeated.replace(repeated.find("\"proxy_url\""), 0, "\"proxy_url\":\"\",");
    auto no_touch = [](AppProcess&) {};
    const FatalCase cases[] = {
        {"NoWindows", no_touch, without_windows, 101, "Failed to parse vanu config: missing field `windows`"},
        {"MistypedValue", no_touch, test_config(url, {{"width", "wide"}}), 101,
         "Failed to parse vanu config: invalid type: string \"wide\", expected f64"},
        {"BrokenFrameworkConfig", [](AppProcess& a) { a.set_document("framework.json", "{\"identifier\": 5}"); },
         test_config(url), 101, "Failed to parse kiln config: invalid type: integer `5`, expected a string"},
        {"EmptyWindows", no_touch, empty_windows, 101, "vanu.json must define at least one window configuration"},
        {"NoHost", no_touch, test_config("data:text/html,hi"), 101,
         "Failed to setup app: Remote IPC requires a hostname"},
        {"Ftp", no_touch, test_config("ftp://files.example/"), 101,
         "Failed to setup app: Remote IPC requires a literal HTTP or HTTPS origin"},
        {"PatternCharacterInHost", no_touch, test_config("http://a*b.example/"), 101,
         "Failed to setup app: Remote IPC requires a literal HTTP or HTTPS origin"},
        {"Unparsable", no_touch, test_config("http://[::1/"), 101, "Failed to setup app: invalid IPv6 address"},
        {"UrlTypeCapitalised", no_touch, test_config(url, {{"url_type", "Web"}}), 101,
         "Failed to setup app: url_type must be 'web' or 'local', got 'Web'"},
    };
    for (const FatalCase& c : cases) {
        // Each case must end within 10 seconds with its status, its message on stderr and no
        // window shown.
        AppProcess app(c.config);
        c.prepare(app);
        app.start();
        auto status = app.wait_exit(10s);
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(*status, c.status) << c.name;
        EXPECT_NE(app.stderr_text().find(c.message), std::string::npos) << c.name << ": " << app.stderr_text();
        EXPECT_TRUE(app.visible_windows().empty()) << c.name;
    }
    // A repeated key is caught by the reader too.
    AppProcess twice(nlohmann::json::object());
    // Built from an empty object, then its vanu.json is replaced by the text with the repeated
    // key.
    twice.set_document("vanu.json", repeated);
    twice.start();
    // Comparing the result with 101 is false when the process did not end.
    EXPECT_EQ(twice.wait_exit(10s), 101);
    EXPECT_NE(twice.stderr_text().find("duplicate field `proxy_url`"), std::string::npos) << twice.stderr_text();
}

TEST(Startup, WithoutADisplayTheBuildFails) {
    AppProcess app(test_config("http://127.0.0.1:9/"));
    // Empty DISPLAY and WAYLAND_DISPLAY leave the program no display to open.
    app.start({"DISPLAY=", "WAYLAND_DISPLAY="});
    auto status = app.wait_exit(10s);
    ASSERT_TRUE(status);
    // Status 1 here, not the 101 of a bad config.
    EXPECT_EQ(*status, 1);
    EXPECT_NE(app.stderr_text().find("[Vanu] Fatal error while building Kiln application: "), std::string::npos)
        << app.stderr_text();
}

}  // namespace

namespace {

TEST(SecondLaunch, HandsOverAndBringsTheHiddenWindowBack) {
    HttpServer server;
    server.page("/", reporting_page());
    vanu::test::TempDir home;
    auto config = test_config(server.url("/"), {{"hide_on_close", true}});
    AppProcess first(config, home.path());
    first.start();
    ASSERT_TRUE(first.wait_visible(5s));
    close_with_window_manager(first);
    // The first window is hidden before the second launch.
    ASSERT_TRUE(first.wait_hidden(3s));

    AppProcess second(config, home.path());
    second.start();
    auto status = second.wait_exit(5s);
    ASSERT_TRUE(status);
    // The second launch ends by itself with status 0, and the first instance shows its window
    // again and keeps running.
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(first.wait_visible(3s));
    EXPECT_TRUE(first.running());
}

TEST(SecondLaunch, MultiInstanceRunsASecondProcess) {
    HttpServer server;
    server.page("/", reporting_page());
    vanu::test::TempDir home;
    // multi_instance is a top-level member, passed as the third argument, not a window one.
    auto config = test_config(server.url("/"), nlohmann::json::object(), {{"multi_instance", true}});
    AppProcess first(config, home.path());
    first.start();
    ASSERT_TRUE(first.wait_visible(5s));
    AppProcess second(config, home.path());
    second.start();
    // The second process stays up and shows its own window; its stderr is printed if it does not.
    EXPECT_TRUE(second.wait_visible(5s)) << second.stderr_text();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

TEST(WindowState, SizeSurvivesARestartAndFullscreenKeepsOnlyItsState) {
    HttpServer server;
    server.page("/", reporting_page());
    // Runs once windowed and once full screen, each with a fresh home, so one run's saved state
    // cannot reach the other.
    for (bool fullscreen : {false, true}) {
        vanu::test::TempDir home;
        vanu::test::WindowGeometry before;
        auto config = test_config(server.url("/"), {{"fullscreen", fullscreen}});
        {
            AppProcess app(config, home.path());
            app.start();
            ASSERT_TRUE(app.wait_visible(5s));
            auto window = app.visible_windows().front();
            if (fullscreen) {
                // Leave full screen so a size can be set; only the full-screen state is kept anyway.
                vanu::test::run_command("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key F11");
            }
            // Resizes to 700x500 through the window manager, waiting until the size is applied.
            vanu::test::run_command("xdotool windowsize --sync " + window + " 700 500");
            std::this_thread::sleep_for(500ms);  // the program takes the new size in; nothing shows when
            // The geometry is read right before closing, as the size to expect at the next start.
            before = *app.geometry();
            close_with_window_manager(app);
            ASSERT_TRUE(app.wait_exit(5s));
        }
        // The saved state lives under the home's .config folder, keyed by the window label "vanu".
        auto state =
            nlohmann::json::parse(vanu::test::read_file(home.path() + "/.config/app.vanu.quor/.window-state.json"));
        ASSERT_TRUE(state.contains("vanu")) << state.dump();
        // Full screen keeps only its state: no width is saved, and no restart is checked.
        if (fullscreen) {
            EXPECT_FALSE(state["vanu"].contains("width")) << state.dump();
            EXPECT_TRUE(state["vanu"].contains("fullscreen")) << state.dump();
            continue;
        }
        EXPECT_TRUE(state["vanu"].contains("width")) << state.dump();
        AppProcess again(config, home.path());
        again.start();
        ASSERT_TRUE(again.wait_visible(5s));
        auto geometry = again.geometry();
        ASSERT_TRUE(geometry);
        // The restarted window is within 2 pixels of the size it had before closing.
        EXPECT_NEAR(geometry->width, before.width, 2);
        EXPECT_NEAR(geometry->height, before.height, 2);
        EXPECT_NE(geometry->width, 800) << "not the configured size";
    }
}

}  // namespace
