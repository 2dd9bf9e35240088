// The extension host in the real program: the main window's first page waits for the extensions,
// or for three seconds; extension pages open from the Extensions menu in windows of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "extension_support.h"
#include "http_server.h"
#include "menu_popup_support.h"

namespace {

using namespace std::chrono_literals;
using extension_test::ExtensionsFolder;
using menu_test::Bar;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::run_command;
using vanu::test::test_config;
using vanu::test::wait_until;

// Reports, from the page's own first script, whether the extension's document-start script had
// already marked it, what the page's configuration says of site styles, and the history's length.
const char* marked_page =
    "<!doctype html><html><head><title>Main page</title></head><body><script>"
    "fetch('/seen?mark=' + (document.documentElement.dataset.ext || 'none') +"
    " '&site_styles=' + window.vanuConfig.site_styles + '&history=' + history.length);"
    "</script></body></html>";

constexpr const char* still_loading = "[Vanu] Extensions are still loading; opening the page without them\n";

std::vector<std::string> visible_windows_named(const std::string& name) {
    std::vector<std::string> ids;
    std::string out = run_command("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) ids.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

std::string active_window() {
    std::string id = run_command("xdotool getactivewindow 2>/dev/null");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

TEST(ExtensionHostProgram, MainWindowOpensItsPageOnceTheExtensionsAreIn) {
    HttpServer server;
    server.page("/", marked_page);
    ExtensionsFolder extensions;
    extensions.add("marker", "marker", server.base_url());
    AppProcess app(test_config(server.url("/"), {{"site_styles", false}}));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();

    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    auto seen = server.requests_for("/seen").front();
    // The first and only load of the page already had the content script in place.
    EXPECT_EQ(seen.param("mark"), "marked");
    EXPECT_EQ(server.count("/"), 1u);
    // It is the first page of the window's history: nothing blank to go back to.
    EXPECT_EQ(seen.param("history"), "1");
    // With extensions, site styles are the configuration's to decide.
    EXPECT_EQ(seen.param("site_styles"), "false");
    EXPECT_EQ(app.stderr_text().find(still_loading), std::string::npos) << app.stderr_text();
}

TEST(ExtensionHostProgram, AnExtensionThatNeverFinishesLoadingHoldsThePageThreeSecondsAtMost) {
    HttpServer server;
    std::string stderr_at_first_load;
    AppProcess* running = nullptr;
    server.route("/", [&](const vanu::test::HttpRequest&) {
        if (running && stderr_at_first_load.empty()) stderr_at_first_load = running->stderr_text() + " ";
        vanu::test::HttpResponse response;
        response.body = marked_page;
        return response;
    });
    ExtensionsFolder extensions;
    extensions.add("marker", "marker", server.base_url());
    // Reading this extension's messages blocks as long as the test holds a lease on the file: the
    // kernel holds every other process's open back until the holder lets go.
    extensions.add_manifest("stuck", R"({"manifest_version":3,"name":"Stuck","version":"1","default_locale":"en"})");
    std::filesystem::create_directories(extensions.file("stuck/_locales/en"));
    const std::string messages = extensions.file("stuck/_locales/en/messages.json");
    vanu::test::write_file(messages, "{}");
    std::signal(SIGIO, SIG_IGN);  // the kernel's note that someone waits for the lease
    int leased = open(messages.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(leased, 0);
    ASSERT_EQ(fcntl(leased, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);

    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    running = &app;
    app.start();

    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    // The page was asked for only after the host gave up waiting, and said so once.
    EXPECT_NE(stderr_at_first_load.find(still_loading), std::string::npos) << stderr_at_first_load;
    std::string all = app.stderr_text();
    EXPECT_EQ(all.find(still_loading), all.rfind(still_loading)) << all;
    // The extension that did load is in place.
    EXPECT_EQ(server.requests_for("/seen").front().param("mark"), "marked");
    EXPECT_EQ(server.count("/"), 1u);
    app.kill_now();
    running = nullptr;
    close(leased);
}

TEST(ExtensionHostProgram, ExtensionsMenuOpensThePageInOneWindowReusedWhileOpen) {
    HttpServer server;
    server.page("/", marked_page);
    ExtensionsFolder extensions;
    extensions.add("marker", "marker", server.base_url());
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();
    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(6s));
    std::string main = app.visible_windows().front();

    // Extensions sits where Window would be without it; its one item is the marker's popup page,
    // listed under the name from the extension's default locale.
    menu_test::choose(main, Bar::Window, 1);
    ASSERT_TRUE(server.wait_for("/page-open")) << app.stderr_text();
    auto opened = server.requests_for("/page-open").front();
    EXPECT_EQ(opened.param("page"), "popup");
    EXPECT_EQ(opened.param("url"), "webkit-extension://marker/popup.html");
    ASSERT_TRUE(wait_until([] { return visible_windows_named("Page Marker").size() == 1; }, 5s));

    // Chosen again while open: the same window comes forward, the page is not loaded again.
    menu_test::choose(main, Bar::Window, 1);
    ASSERT_TRUE(wait_until([&] { return active_window() == visible_windows_named("Page Marker").front(); }, 5s));
    EXPECT_EQ(visible_windows_named("Page Marker").size(), 1u);
    EXPECT_EQ(server.count("/page-open"), 1u);

    // Closed, then chosen again: a new window with the page loaded afresh.
    run_command("xdotool windowactivate --sync " + visible_windows_named("Page Marker").front() +
                " 2>/dev/null; xdotool key alt+F4");
    ASSERT_TRUE(wait_until([] { return visible_windows_named("Page Marker").empty(); }, 5s));
    menu_test::choose(main, Bar::Window, 1);
    ASSERT_TRUE(server.wait_for("/page-open", 2)) << app.stderr_text();
    ASSERT_TRUE(wait_until([] { return visible_windows_named("Page Marker").size() == 1; }, 5s));
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

TEST(ExtensionHostProgram, APageClosingItselfClosesItsWindow) {
    HttpServer server;
    server.page("/", marked_page);
    ExtensionsFolder extensions;
    extensions.add("closer", "closer", server.base_url());
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();
    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(20s));
    std::string main = app.visible_windows().front();

    for (std::size_t opening = 1; opening <= 2; ++opening) {
        menu_test::choose(main, Bar::Window, 1);
        ASSERT_TRUE(server.wait_for("/page-open", opening)) << app.stderr_text();
        ASSERT_TRUE(wait_until([] { return visible_windows_named("Closer").size() == 1; }, 20s));
        // Its button calls window.close(): the window goes, and the menu opens the page afresh.
        const std::string popup = visible_windows_named("Closer").front();
        run_command("xdotool windowactivate --sync " + popup + " 2>/dev/null; xdotool mousemove --window " + popup +
                    " 40 40 click 1");
        ASSERT_TRUE(wait_until([] { return visible_windows_named("Closer").empty(); }, 20s)) << opening;
    }
    EXPECT_EQ(server.count("/page-open"), 2u);
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

// The probe's reports of the tab list: the last one, as JSON arrays of addresses.
struct TabsSeen {
    nlohmann::json all, active;
};
std::optional<TabsSeen> last_tabs(const HttpServer& server) {
    auto seen = server.requests_for("/tabs");
    if (seen.empty()) return std::nullopt;
    return TabsSeen{nlohmann::json::parse(seen.back().param("all")),
                    nlohmann::json::parse(seen.back().param("active"))};
}
bool wait_tabs(const HttpServer& server, const nlohmann::json& all, const nlohmann::json& active) {
    return wait_until(
        [&] {
            auto seen = last_tabs(server);
            return seen && seen->all == all && seen->active == active;
        },
        8s);
}
std::string describe_tabs(const HttpServer& server) {
    auto seen = last_tabs(server);
    return seen ? seen->all.dump() + " active " + seen->active.dump() : "no report";
}

std::size_t index_of(const HttpServer& server, const std::string& path) {
    auto all = server.requests();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].path == path) return i;
    return all.size();
}

TEST(ExtensionHostProgram, ExtensionRequestsAreAnsweredByTheHost) {
    HttpServer server;
    server.page("/", "<!doctype html><title>Main</title><p>main</p>");
    ExtensionsFolder extensions;
    extensions.add("probe", "probe", server.base_url());
    AppProcess app(test_config(server.url("/?probe=answers")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();

    // Asked for at start-up, with no user gesture: refused before the host is asked, as browsers do.
    ASSERT_TRUE(server.wait_for("/granted")) << app.stderr_text();
    EXPECT_EQ(server.requests_for("/granted").front().param("error"),
              "This function must be called during a user gesture");
    // A new tab is neither made nor refused with an error.
    ASSERT_TRUE(server.wait_for("/created"));
    auto created = server.requests_for("/created").front();
    EXPECT_EQ(created.param("error"), "");
    EXPECT_TRUE(created.param("ok") == "undefined" || created.param("ok") == "null") << created.param("ok");
    // The options page request succeeds at once; the page's window opens afterwards.
    ASSERT_TRUE(server.wait_for("/options-answered"));
    EXPECT_EQ(server.requests_for("/options-answered").front().param("ok"), "undefined")
        << server.requests_for("/options-answered").front().param("error");
    ASSERT_TRUE(server.wait_for("/options-open"));
    EXPECT_EQ(server.requests_for("/options-open").front().param("url"), "webkit-extension://probe/options.html");
    EXPECT_LT(index_of(server, "/options-answered"), index_of(server, "/options-open"));
    ASSERT_TRUE(wait_until([] { return visible_windows_named("Probe").size() == 1; }, 5s));

    EXPECT_EQ(server.count("/created-tab"), 0u);
    ASSERT_TRUE(app.wait_visible(5s));
    EXPECT_EQ(app.visible_windows().size(), 2u);  // the main window and the options page
    EXPECT_EQ(app.stderr_text().find("[Vanu]"), std::string::npos) << app.stderr_text();
}

TEST(ExtensionHostProgram, EachAppWindowIsATabAndTheFocusedOneIsActive) {
    HttpServer server;
    // Additional windows load the same address; each tells which window it is in its own.
    server.page("/",
                "<!doctype html><title>Main</title><script>"
                "const label = window.__VANU_INTERNALS__.label;"
                "if (label !== 'vanu') history.replaceState(null, '', '?window=' + label);"
                "</script><p>main</p>");
    ExtensionsFolder extensions;
    extensions.add("probe", "probe", server.base_url());
    AppProcess app(test_config(server.url("/"), nlohmann::json::object(), {{"multi_window", true}}));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();
    const std::string main_url = server.url("/");
    const std::string second_url = server.url("/?window=vanu-1");
    ASSERT_TRUE(wait_tabs(server, {main_url}, {main_url})) << describe_tabs(server) << app.stderr_text();
    ASSERT_TRUE(app.wait_visible(6s));
    std::string main = app.visible_windows().front();

    menu_test::press(main, "ctrl+n");
    ASSERT_TRUE(menu_test::wait_windows(app, 2));
    EXPECT_TRUE(wait_tabs(server, {main_url, second_url}, {second_url})) << describe_tabs(server);

    run_command("xdotool windowactivate --sync " + main + " 2>/dev/null");
    EXPECT_TRUE(wait_tabs(server, {main_url, second_url}, {main_url})) << describe_tabs(server);

    // A closed window's tab is gone from the list at once.
    std::string second = menu_test::new_window(app, {main});
    run_command("xdotool windowactivate --sync " + second + " 2>/dev/null; xdotool key alt+F4");
    EXPECT_TRUE(wait_tabs(server, {main_url}, {main_url})) << describe_tabs(server);
}

TEST(ExtensionHostProgram, APopupOfAnExtensionTabIsATabToo) {
    HttpServer server;
    server.page(
        "/",
        "<!doctype html><title>Main</title><script>"
        "const engineOpen = window.open.bind(window);"
        "addEventListener('load', () => setTimeout(() => engineOpen('/popup', 'p', 'width=400,height=300'), 300));"
        "</script><p>main</p>");
    server.page("/popup", "<!doctype html><title>Popup</title><p>popup</p>");
    ExtensionsFolder extensions;
    extensions.add("probe", "probe", server.base_url());
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();
    ASSERT_TRUE(server.wait_for("/popup")) << app.stderr_text();
    const std::string main_url = server.url("/"), popup_url = server.url("/popup");
    EXPECT_TRUE(wait_tabs(server, {main_url, popup_url}, {popup_url})) << describe_tabs(server) << app.stderr_text();
}

TEST(ExtensionHostProgram, APopupIsATabOfItsOwnToItsContentScriptsAndMessages) {
    HttpServer server;
    // The popup opens once the background has asked the page's content script, so it hears of it.
    server.page("/",
                "<!doctype html><title>Main</title><script>"
                "const engineOpen = window.open.bind(window);"
                "const timer = setInterval(() => {"
                "  if (!document.documentElement.dataset.heard) return;"
                "  clearInterval(timer);"
                "  engineOpen('/popup', 'p', 'width=400,height=300');"
                "}, 50);"
                "</script><p>main</p>");
    server.page("/popup", "<!doctype html><title>Popup</title><p>popup</p>");
    ExtensionsFolder extensions;
    extensions.add("popups", "popups", server.base_url());
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();

    // Each page's content script is its own tab, and a message to that tab reaches that page.
    std::map<std::string, vanu::test::HttpRequest> hello;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& each : server.requests_for("/hello")) hello[each.param("page")] = each;
            return hello.size() == 2;
        },
        30s))
        << app.stderr_text();
    for (const char* page : {"/", "/popup"}) {
        SCOPED_TRACE(page);
        const auto& seen = hello.at(page);
        EXPECT_EQ(seen.param("url"), server.url(page));
        EXPECT_EQ(seen.param("answer"), page) << seen.param("error");
    }
    const std::string main_id = hello.at("/").param("tab"), popup_id = hello.at("/popup").param("tab");
    EXPECT_NE(main_id, popup_id);

    // The popup's tab is announced with its address and its opener.
    std::optional<vanu::test::HttpRequest> created;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& each : server.requests_for("/created"))
                if (each.param("id") == popup_id) created = each;
            return created.has_value();
        },
        10s));
    EXPECT_EQ(created->param("url"), server.url("/popup"));
    EXPECT_EQ(created->param("opener"), main_id);

    // To navigation events the popup is a navigation target its opener made, told before its
    // first document.
    std::optional<vanu::test::HttpRequest> target, committed;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& each : server.requests_for("/target")) target = each;
            for (const auto& each : server.requests_for("/committed"))
                if (each.param("tab") == popup_id) committed = each;
            return target && committed;
        },
        30s));
    EXPECT_EQ(target->param("source"), main_id);
    EXPECT_EQ(target->param("tab"), popup_id);
    EXPECT_EQ(target->param("frame"), "0");
    EXPECT_EQ(target->param("url"), server.url("/popup"));
    EXPECT_LT(std::stoi(target->param("n")), std::stoi(committed->param("n")));
    EXPECT_EQ(committed->param("url"), server.url("/popup"));
}

TEST(ExtensionHostProgram, ExtensionStorageOutlivesTheProcessUnlessTheFirstWindowIsIncognito) {
    for (bool incognito : {false, true}) {
        HttpServer server;
        server.page("/", "<!doctype html><title>Main</title><p>main</p>");
        ExtensionsFolder extensions;
        extensions.add("probe", "probe", server.base_url());
        vanu::test::TempDir home("vanu-ext-home");
        for (const char* expected : {"1", incognito ? "1" : "2"}) {
            AppProcess app(test_config(server.url("/"), {{"incognito", incognito}}), home.path());
            app.set_runtime_members({{"extensions_dir", extensions.path()}});
            std::size_t before = server.count("/starts");
            app.start();
            auto started = server.wait_for_next("/starts", before);
            ASSERT_TRUE(started) << app.stderr_text();
            EXPECT_EQ(started->param("n"), expected) << "incognito " << incognito;
            ASSERT_TRUE(server.wait_for("/tabs", before + 1));
            app.kill_now();
        }
    }
}

TEST(ExtensionHostProgram, AnExtensionWithACraftedManifestIsSkippedWithOneLine) {
    HttpServer server;
    server.page("/", marked_page);
    ExtensionsFolder extensions;
    extensions.add("marker", "marker", server.base_url());
    extensions.add_manifest("deep", R"({"manifest_version":3,"name":"Deep","version":"1","x":)" +
                                        std::string(100000, '[') + std::string(100000, ']') + "}");
    AppProcess app(test_config(server.url("/")));
    app.set_runtime_members({{"extensions_dir", extensions.path()}});
    app.start();

    ASSERT_TRUE(server.wait_for("/seen")) << app.stderr_text();
    EXPECT_EQ(server.requests_for("/seen").front().param("mark"), "marked");
    const std::string err = app.stderr_text();
    EXPECT_NE(err.find("[Vanu] Could not read the extension deep: manifest.json is nested deeper than 128 levels\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("extension deep"), err.rfind("extension deep")) << err;
}

}  // namespace
