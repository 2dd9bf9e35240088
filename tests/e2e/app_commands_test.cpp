// Pages of the configured site call the application's commands through window.__VANU_NATIVE__ and
// the effects are real: the launcher badge on the bus, files, zoom, theme, navigation, quitting.
#include <gtest/gtest.h>

#include <thread>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"

namespace {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::HttpServer;
using vanu::test::test_config;

// A page that runs the calls in order once loaded and posts every outcome to /report.
std::string calling_page(const std::string& calls_js, const std::string& extra = "") {
    // Each outcome is recorded as {ok: value} or {err: text}. A string rejection is kept verbatim.
    // The calls are awaited one by one, so report index i belongs to calls[i], and the whole list
    // is posted once at the end.
    return "<!doctype html><html><body>" + extra +
           "<script>"
           "async function runCalls(calls) {"
           "  const out = [];"
           "  for (const [cmd, args] of calls) {"
           "    try { out.push({ok: await window.__VANU_NATIVE__.core.invoke(cmd, args)}); }"
           "    catch (e) { out.push({err: typeof e === 'string' ? e : String(e && e.message || e)}); }"
           "  }"
           "  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});"
           "}"
           "addEventListener('load', () => runCalls(" +
           calls_js +
           "));"
           "</script></body></html>";
}

nlohmann::json outcomes(const HttpServer& server, std::size_t index = 0) {
    auto reports = server.requests_for("/report");
    // at() throws when fewer reports than index+1 have arrived, which fails the test instead of
    // reading past the list.
    return nlohmann::json::parse(reports.at(index).body);
}

TEST(AppCommands, BadgeCommandsReachTheLauncherEntry) {
    vanu::test::FakeDbusServices bus;
    HttpServer server;
    server.page("/", calling_page(R"([
        ["increment_dock_badge", {}], ["increment_dock_badge", {}], ["set_dock_badge", {count: 42}],
        ["set_dock_badge_label", {label: "  ab  "}], ["clear_dock_badge", {}], ["set_dock_badge", {count: 100000}]
    ])"));
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/report"));
    for (auto& outcome : outcomes(server)) EXPECT_EQ(outcome, nlohmann::json({{"ok", nullptr}}));
    // This waits for six updates on the fake bus, one per call, which arrive in call order.
    ASSERT_TRUE(bus.wait_until([&] { return bus.launcher_updates().size() >= 6; }));
    auto updates = bus.launcher_updates();
    EXPECT_EQ(updates[0].app_uri, "application://app.vanu.quor.desktop");
    // Two increments giving 1 and then 2 mean the counter starts at zero for a new process.
    EXPECT_EQ(updates[0].count, 1);
    EXPECT_EQ(updates[1].count, 2);
    EXPECT_EQ(updates[2].count, 42);
    EXPECT_EQ(updates[2].count_visible, true);
    EXPECT_EQ(updates[3].count_visible, false) << "a text label cannot show as a count";
    // The label "  ab  " is accepted, shows no count, and sets the urgent flag.
    EXPECT_EQ(updates[3].urgent, true);
    EXPECT_EQ(updates[4].count_visible, false);
    EXPECT_EQ(updates[5].count_visible, false) << "above 99999 the badge is removed, not clamped";
}

TEST(AppCommands, ArgumentsAndRefusalsAnswerWithTheirTexts) {
    HttpServer server;
    // The ten calls cover, in order: a fractional count, a 17-letter label, a 16-emoji label, a
    // wrongly cased action, red above 255, a missing percent, a reveal with nothing downloaded, a
    // wrongly cased command name, an unlisted plugin command, and 16 letters wrapped in vertical
    // tab, NEL, line separator and ideographic space.
    server.page("/", calling_page(R"([
        ["set_dock_badge", {count: 2.5}],
        ["set_dock_badge_label", {label: "abcdefghijklmnopq"}],
        ["set_dock_badge_label", {label: "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"}],
        ["webview_navigate", {action: "Reload"}],
        ["set_title_bar_color", {red: 256, green: 0, blue: 0}],
        ["set_zoom", {}],
        ["reveal_download", {}],
        ["Set_zoom", {percent: 100}],
        ["plugin:opener|open_url", {url: "https://example.com/"}],
        ["set_dock_badge_label", {label: "\u000B\u0085abcdefghijklmnop\u2028\u3000\u000B"}]
    ])"));
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/report"));
    auto out = outcomes(server);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_TRUE(out[0].contains("err")) << out[0];
    EXPECT_NE(out[0]["err"].get<std::string>().find("count"), std::string::npos) << out[0];
    EXPECT_EQ(out[1], nlohmann::json({{"err", "Badge label must be 16 characters or fewer"}}));
    // Each emoji is two UTF-16 units, so the length check has to count characters, not JavaScript
    // string units.
    EXPECT_EQ(out[2], nlohmann::json({{"ok", nullptr}})) << "16 emoji are 16 characters";
    EXPECT_EQ(out[3], nlohmann::json(
                          {{"err", "Unknown webview_navigate action 'Reload' (expected reload|back|forward|home)"}}));
    EXPECT_TRUE(out[4].contains("err")) << out[4];
    EXPECT_NE(out[4]["err"].get<std::string>().find("red"), std::string::npos) << out[4];
    EXPECT_TRUE(out[5].contains("err")) << out[5];
    EXPECT_EQ(out[6], nlohmann::json({{"err", "No finished download to show"}}));
    EXPECT_TRUE(out[7].contains("err")) << "names are compared exactly: " << out[7];
    EXPECT_EQ(out[8], nlohmann::json({{"err", "Command plugin:opener|open_url not allowed by ACL"}}));
    EXPECT_EQ(out[9], nlohmann::json({{"ok", nullptr}})) << "every Unicode white space is trimmed before counting";
    // The refused colour call (red 256) must leave no remembered colour on disk.
    EXPECT_FALSE(vanu::test::file_exists(app.data_dir() + "/title-bar-color.txt"));
}

TEST(AppCommands, TitleBarColourIsRememberedFromTheMainWindow) {
    HttpServer server;
    server.page("/", calling_page(R"([["set_title_bar_color", {red: 12, green: 34, blue: 56}]])"));
    AppProcess app(test_config(server.url("/"), {{"transparent_title_bar", true}}));
    app.start();
    ASSERT_TRUE(server.wait_for("/report"));
    EXPECT_EQ(outcomes(server)[0], nlohmann::json({{"ok", nullptr}}));
    // The colour is stored as decimal red, green and blue joined by commas.
    EXPECT_EQ(vanu::test::read_file(app.data_dir() + "/title-bar-color.txt"), "12,34,56");
}

TEST(AppCommands, ZoomAndThemeChangeWhatThePageSees) {
    HttpServer server;
    server.page(
        "/",
        "<!doctype html><body><script>"
        "const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;"
        "addEventListener('load', async () => {"
        "  const n = window.__VANU_NATIVE__.core;"
        "  while (innerWidth === 0) await new Promise(r => setTimeout(r, 50));"
        "  await new Promise(r => setTimeout(r, 300));"
        "  const before = innerWidth;"
        "  await n.invoke('set_zoom', {percent: 200});"
        "  await new Promise(r => setTimeout(r, 300));"
        "  const zoomed = innerWidth;"
        "  await n.invoke('update_theme_mode', {mode: 'dark'});"
        "  await new Promise(r => setTimeout(r, 300));"
        "  const darkNow = dark();"
        "  await n.invoke('update_theme_mode', {mode: 'DARK'});"
        "  await new Promise(r => setTimeout(r, 300));"
        "  fetch('/report', {method: 'POST', body: JSON.stringify({before, zoomed, darkNow, lightAgain: !dark()})});"
        "});</script></body>");
    AppProcess app(test_config(server.url("/")));
    app.start();
    ASSERT_TRUE(server.wait_for("/report"));
    auto seen = outcomes(server);
    // At 200% zoom each CSS pixel takes twice the space: a width of 1000 before gives about 500
    // after, within 2.
    EXPECT_NEAR(seen["zoomed"].get<double>(), seen["before"].get<double>() / 2, 2) << seen;
    EXPECT_EQ(seen["darkNow"], true) << seen;
    // The test expects 'DARK' not to act as 'dark': after it, the page is light again.
    EXPECT_EQ(seen["lightAgain"], true) << seen;
}

TEST(AppCommands, NavigateMovesTheCallingWindow) {
    HttpServer server;
    // Each page reports every time it is shown (history steps may come from the page cache), then
    // takes the next step: / -> /second -> back -> forward -> reload -> home.
    const std::string steps =
        "<script>"
        "addEventListener('pageshow', () => {"
        "  const step = Number(sessionStorage.step || 0);"
        "  fetch('/seen?p=' + location.pathname + '&s=' + step).then(() => {"
        "    const go = (next, action) => { sessionStorage.step = next;"
        "      window.__VANU_NATIVE__.core.invoke('webview_navigate', {action}); };"
        "    if (step === 0) { sessionStorage.step = 1; location.href = '/second'; }"
        "    else if (step === 1) go(2, 'back');"
        "    else if (step === 2) go(3, 'forward');"
        "    else if (step === 3) go(4, 'reload');"
        "    else if (step === 4) go(5, 'home');"
        "  });"
        "});</script>";
    server.page("/", "<!doctype html><body>first" + steps + "</body>");
    server.page("/second", "<!doctype html><body>second" + steps + "</body>");
    AppProcess app(test_config(server.url("/")));
    app.start();
    // Six /seen hits are needed within 15 s. The step number lives in sessionStorage, so it
    // survives each navigation in the same tab.
    ASSERT_TRUE(server.wait_for("/seen", 6, 15s)) << server.count("/seen");
    std::vector<std::string> seen;
    for (auto& r : server.requests_for("/seen")) seen.push_back(r.param("p") + r.param("s"));
    // The path plus the step number that page saw. /2 comes from back and /5 from home, both on /.
    EXPECT_EQ(seen, (std::vector<std::string>{"/0", "/second1", "/2", "/second3", "/second4", "/5"}));
}

TEST(AppCommands, QuitSavesTheWindowStateAndEndsWithZero) {
    HttpServer server;
    server.page("/", calling_page(R"([["quit_app", {}]])"));
    // hide_on_close is set, so a quit that only hid the window would never produce an exit status.
    AppProcess app(test_config(server.url("/"), {{"hide_on_close", true}}));
    app.start();
    auto status = app.wait_exit(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    auto state = nlohmann::json::parse(vanu::test::read_file(app.config_dir() + "/.window-state.json"));
    ASSERT_TRUE(state.contains("vanu")) << state.dump();
    // The saved state must include visibility even though the window was still showing at the
    // quit.
    EXPECT_TRUE(state["vanu"].contains("visible")) << "an explicit quit also keeps visibility: " << state.dump();
}

TEST(AppCommands, OnlyTheConfiguredOriginReachesTheCommands) {
    HttpServer site;
    HttpServer other("127.0.0.2");
    // A sign-in address: another site's page shows in the app window only as part of a sign-in.
    other.page("/login", calling_page(R"([["set_zoom", {percent: 150}]])"));
    other.page("/frame",
               "<!doctype html><body><script>"
               "fetch('/report-frame?internals=' + typeof window.__VANU_INTERNALS__ + '&native=' + typeof "
               "window.__VANU_NATIVE__);"
               "</script></body>");
    site.page("/",
              calling_page(R"([["set_zoom", {percent: 100}]])", "<iframe src='" + other.url("/frame") + "'></iframe>"));
    site.page("/go", "<!doctype html><body><script>location.href = '" + other.url("/login?client_id=app") +
                         "';</script></body>");
    AppProcess app(test_config(site.url("/")));
    app.start();
    ASSERT_TRUE(site.wait_for("/report"));
    // The configured origin's call succeeds; this result is compared against the refusal seen at
    // the end of the test.
    EXPECT_EQ(outcomes(site)[0], nlohmann::json({{"ok", nullptr}}));
    ASSERT_TRUE(other.wait_for("/report-frame"));
    // The cross-origin frame must not see __VANU_INTERNALS__.
    EXPECT_EQ(other.requests_for("/report-frame")[0].param("internals"), "undefined");
    // The first app is ended before the next one starts. Elsewhere, two instances run side by side
    // only with multi_instance set.
    app.kill_now();

    AppProcess elsewhere(test_config(site.url("/go")));
    elsewhere.start();
    ASSERT_TRUE(other.wait_for("/report"));
    // The sign-in page, reached by redirect, loads in the app window, but its command is refused.
    EXPECT_EQ(outcomes(other)[0], nlohmann::json({{"err", "Command set_zoom not allowed by ACL"}}));
}

}  // namespace
