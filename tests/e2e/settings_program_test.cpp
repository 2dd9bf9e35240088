// Extension settings pages in the real program: preset settings applied once per machine, the
// restart that reloads the app's own windows, snapshots kept while watching, the incognito rules,
// and pages that misbehave. The fixture extension's page does what the test's server says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "menu_popup_support.h"
#include "settings_support.h"

namespace {

using namespace std::chrono_literals;
using menu_test::wait_windows;
using settings_test::SettingsServer;
using vanu::test::AppProcess;
using vanu::test::file_exists;
using vanu::test::HttpRequest;
using vanu::test::read_file;
using vanu::test::TempDir;
using vanu::test::test_config;
using vanu::test::wait_until;
using vanu::test::write_file;

// The main page reports each load with its window's label; the main window opens one in-app popup,
// once per tab.
const char* main_page =
    "<!doctype html><html><head><title>Main</title></head><body><script>"
    "const label = window.__VANU_INTERNALS__ ? window.__VANU_INTERNALS__.label : '';"
    "fetch('/main-loaded?' + new URLSearchParams({label}));"
    "if (label === 'vanu' && location.search === '?popup' && !sessionStorage.getItem('opened')) {"
    "  sessionStorage.setItem('opened', '1');"
    "  addEventListener('load', () => setTimeout(() => window.open('/child', 'child', 'width=300,height=200'), 100));"
    "}"
    "</script></body></html>";
// Each load of the popup reports /child-loaded, so its count shows whether a restart reloaded page
// popups as well.
const char* child_page =
    "<!doctype html><html><head><title>Child</title></head><body><script>fetch('/child-loaded')</script></body></html>";

// Each test shares one SettingsServer, which serves the app's main page and also answers and
// records the extension pages. It also keeps one home and one extensions folder for the whole
// test, so several starts see what earlier runs wrote and the server's counts add up across them.
class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Both pages are routed here, before a test body can start the app, so its first request
        // already finds them.
        server_.http().page("/", main_page);
        server_.http().page("/child", child_page);
    }

    std::string root() const { return extensions_.path(); }
    // Where the tests expect the per-extension notes, such as reader.ids, reader.applied and
    // reader.json, under the app's data folder.
    std::string notes(const AppProcess& app) const { return app.data_dir() + "/extension-settings"; }

    // Builds the config for the page at `path` with `window` and `top` members and runs it under
    // the shared home. It sets extensions_dir before start(), so every start of a test reads the
    // same extensions folder.
    std::unique_ptr<AppProcess> start(const nlohmann::json& window = nlohmann::json::object(),
                                      const nlohmann::json& top = nlohmann::json::object(),
                                      const std::string& path = "/") {
        auto app = std::make_unique<AppProcess>(test_config(server_.http().url(path), window, top), home_.path());
        app->set_runtime_members({{"extensions_dir", root()}});
        app->start();
        return app;
    }
    // Kills the process at once and drops the handle; a later start() under the same home finds
    // whatever the killed run had written.
    void stop(std::unique_ptr<AppProcess>& app) {
        app->kill_now();
        app.reset();
    }

    // The loads of the extension's page, as addresses.
    std::vector<std::string> loads(const std::string& id) const {
        // Collects the href each load report carried, in the server's order; tests read back() as
        // the latest load.
        std::vector<std::string> seen;
        for (const HttpRequest& r : server_.reports("load", id)) seen.push_back(r.param("href"));
        return seen;
    }
    bool wait_report(const std::string& what, const std::string& id, std::size_t times = 1,
                     std::chrono::milliseconds limit = 15s) {
        // The wait ends once the count reaches at least `times`, so an extra report does not stall
        // it; it gives up after `limit`, 15 seconds by default.
        return wait_until([&] { return server_.count(what, id) >= times; }, limit);
    }
    std::size_t main_loads(const std::string& label) const {
        std::size_t n = 0;
        // The comparison adds one for each report from a window with that label: two loads of the
        // main window and one of another window give 2 for "vanu".
        for (const HttpRequest& r : server_.http().requests_for("/main-loaded")) n += r.param("label") == label;
        return n;
    }

    SettingsServer server_;
    TempDir home_{"vanu-settings-home"};
    TempDir extensions_{"vanu-settings-extensions"};
};

TEST_F(SettingsProgram, FirstStartAppliesThePresetThenRestartsAndReloadsTheAppsWindows) {
    // The preset gives the extension a vanu-settings.json with id b1, so the first start loads its
    // page with #apply.
    server_.make_extension(root(), "reader", R"({"id":"b1"})");
    // A second window is allowed and the start path carries ?popup, so the main page opens its one
    // child popup.
    auto app = start({{"new_window", true}}, {{"multi_window", true}}, "/?popup");
    ASSERT_TRUE(wait_report("load", "reader"));
    // Until the page answers there is exactly one load: the apply stage.
    EXPECT_EQ(loads("reader"), std::vector<std::string>{"webkit-extension://reader/vanu-settings.html#apply"});

    // The main window with its popup, and an additional window from a second launch.
    ASSERT_TRUE(server_.http().wait_for("/child-loaded"));
    // A second launch under the same home and config is expected to end with status 0 while the
    // running app gains a window.
    AppProcess second(test_config(server_.http().url("/?popup"), {{"new_window", true}}, {{"multi_window", true}}),
                      home_.path());
    second.set_runtime_members({{"extensions_dir", root()}});
    second.start();
    EXPECT_EQ(second.wait_exit(10s), 0);
    ASSERT_TRUE(wait_until([&] { return server_.http().count("/main-loaded") >= 2; }, 10s));
    std::string additional;
    // The additional window's label is whichever main-page report is not from "vanu"; rfind at
    // position 0 checks that it starts with "vanu-".
    for (const HttpRequest& r : server_.http().requests_for("/main-loaded"))
        if (r.param("label") != "vanu") additional = r.param("label");
    ASSERT_EQ(additional.rfind("vanu-", 0), 0U) << additional;
    ASSERT_TRUE(wait_windows(*app, 3));
    // The main window has loaded once so far, so a reload after the restart brings it to 2.
    EXPECT_EQ(main_loads("vanu"), 1U);

    // Now the page reports its preset written.
    server_.answer("reader", "apply", "written", "b1");
    // The watch answer is set as well, ready with the same id b1, for the page that loads after
    // the restart.
    server_.answer("reader", "watch", "ready", "b1");
    ASSERT_TRUE(wait_report("restart", "reader"));
    // The preset id is noted both as kept and as applied.
    EXPECT_EQ(read_file(notes(*app) + "/reader.ids"), "b1\n");
    EXPECT_EQ(read_file(notes(*app) + "/reader.applied"), "b1\n");

    // Two seconds on: the page is watched again, without the fragment, and the app's own windows reload.
    ASSERT_TRUE(wait_report("load", "reader", 2));
    EXPECT_EQ(loads("reader").back(), "webkit-extension://reader/vanu-settings.html");
    // Each of the app's own windows reaches 2 loads: the one before and the one the restart
    // caused.
    EXPECT_TRUE(wait_until([&] { return main_loads("vanu") == 2 && main_loads(additional) == 2; }, 10s));
    EXPECT_EQ(server_.count("restart", "reader"), 1U);
    EXPECT_EQ(server_.http().count("/child-loaded"), 1U) << "page popups are not reloaded";
    EXPECT_EQ(app->visible_windows().size(), 3U) << "the settings page never shows";
    stop(app);

    // The next start only watches.
    auto again = start();
    // Three loads in all, since the server keeps its reports across both runs.
    ASSERT_TRUE(wait_report("load", "reader", 3));
    EXPECT_EQ(loads("reader").back(), "webkit-extension://reader/vanu-settings.html");
    EXPECT_EQ(read_file(notes(*again) + "/reader.applied"), "b1\n");
}

TEST_F(SettingsProgram, APresetKeptAmongTheSnapshotsCountsAsApplied) {
    server_.make_extension(root(), "reader", R"({"id":"b1"})");
    // Written before any AppProcess exists, so the notes path is spelled out under the home
    // folder; b1 is kept second, after s0.
    write_file(home_.path() + "/.local/share/app.vanu.quor/extension-settings/reader.ids", "s0\nb1\n");
    auto app = start();
    ASSERT_TRUE(wait_report("load", "reader"));
    // b1 is among the kept ids, so the page is loaded only once, without #apply, and the id is
    // still noted as applied.
    EXPECT_EQ(loads("reader"), std::vector<std::string>{"webkit-extension://reader/vanu-settings.html"});
    EXPECT_TRUE(wait_until([&] { return read_file(notes(*app) + "/reader.applied") == "b1\n"; }, 5s));
}

TEST_F(SettingsProgram, AFailedApplyIsWatchedAndTriedAgainAtTheNextStart) {
    server_.make_extension(root(), "reader", R"({"id":"b1"})");
    // The apply stage answers failed for b1, so nothing may count as applied.
    server_.answer("reader", "apply", "failed", "b1");
    auto app = start();
    ASSERT_TRUE(wait_report("load", "reader", 2));
    // A failed apply falls back to watching: one #apply load, then one plain load, with no restart
    // between.
    EXPECT_EQ(loads("reader"), (std::vector<std::string>{"webkit-extension://reader/vanu-settings.html#apply",
                                                         "webkit-extension://reader/vanu-settings.html"}));
    EXPECT_EQ(server_.count("restart", "reader"), 0U);
    // Nothing is noted at all: the notes folder itself does not exist.
    EXPECT_FALSE(file_exists(notes(*app)));
    stop(app);

    auto again = start();
    ASSERT_TRUE(wait_report("load", "reader", 3));
    // With nothing noted, the next start asks again with #apply.
    EXPECT_EQ(loads("reader").back(), "webkit-extension://reader/vanu-settings.html#apply");
}

TEST_F(SettingsProgram, WatchedPagesHaveEachNewSettingsIdKeptOnce) {
    // No preset: the page is only watched from its first load.
    server_.make_extension(root(), "reader");
    server_.answer("reader", "watch", "ready", "s1");
    auto app = start();
    const std::string json = notes(*app) + "/reader.json";
    ASSERT_TRUE(wait_report("snapshot", "reader"));
    ASSERT_TRUE(wait_until([&] { return read_file(notes(*app) + "/reader.ids") == "s1\n"; }, 5s));
    // The snapshot file holds the snapshot string exactly as the page gave it.
    EXPECT_EQ(read_file(json), R"({"id":"s1","theme":"dark"})");
    // The file's first modification time and inode, compared after the polls that must change
    // nothing.
    struct stat first {};
    ::stat(json.c_str(), &first);

    // The same id again, a page with no id, an empty version word and a "written" while watching:
    // no snapshot, no restart, the file untouched.
    auto polls_pass = [&](std::size_t polls) {
        // Waits for `polls` more state questions from the host beyond those seen so far, so each
        // change below is seen by at least that many polls.
        std::size_t seen = server_.count("query", "reader");
        return wait_report("query", "reader", seen + polls);
    };
    ASSERT_TRUE(polls_pass(2));
    server_.set("reader", "watch", {{"state", "ready"}, {"version", 1}});
    ASSERT_TRUE(polls_pass(2));
    server_.set("reader", "watch", {{"state", "ready"}, {"version", ""}, {"id", "s9"}, {"snapshot", R"({"id":"s9"})"}});
    ASSERT_TRUE(polls_pass(2));
    server_.answer("reader", "watch", "written", "s8");
    ASSERT_TRUE(polls_pass(2));
    EXPECT_EQ(server_.count("snapshot", "reader"), 1U);
    EXPECT_EQ(server_.count("restart", "reader"), 0U);
    struct stat later {};
    ::stat(json.c_str(), &later);
    // Same nanoseconds of modification time and same inode: the file was neither rewritten nor
    // replaced.
    EXPECT_EQ(later.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(later.st_ino, first.st_ino);

    // A new id: a second snapshot.
    server_.answer("reader", "watch", "ready", "s2");
    ASSERT_TRUE(wait_report("snapshot", "reader", 2));
    // The new id is appended after s1, and the json file now holds the s2 snapshot.
    ASSERT_TRUE(wait_until([&] { return read_file(notes(*app) + "/reader.ids") == "s1\ns2\n"; }, 5s));
    EXPECT_EQ(read_file(json), R"({"id":"s2","theme":"dark"})");

    // A snapshot whose own id is empty is written, and noted nowhere.
    server_.set("reader", "watch", {{"state", "ready"}, {"version", 1}, {"id", "s3"}, {"snapshot", R"({"id":""})"}});
    // The answered id is s3 but the snapshot's own id is empty; the wait lasts until the file
    // holds exactly that snapshot.
    ASSERT_TRUE(wait_until([&] { return read_file(json) == R"({"id":""})"; }, 10s));
    // One more poll after the write, so a late note would have shown before the checks.
    ASSERT_TRUE(polls_pass(1));
    EXPECT_EQ(read_file(notes(*app) + "/reader.ids"), "s1\ns2\n");
    EXPECT_EQ(read_file(notes(*app) + "/reader.applied"), "");
}

TEST_F(SettingsProgram, IncognitoAppliesPresetsAtEveryStartAndKeepsNothing) {
    // plain has no preset and reader has one; both pages have answers set, so only the incognito
    // rules decide which page is loaded.
    server_.make_extension(root(), "plain");
    server_.make_extension(root(), "reader", R"({"id":"b1"})");
    server_.answer("plain", "watch", "ready", "s1");
    server_.answer("reader", "apply", "written", "b1");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        auto app = start({{"incognito", true}});
        // Restart reports add up over the runs, one per run, since each incognito start applies
        // the preset again.
        ASSERT_TRUE(wait_report("restart", "reader", static_cast<std::size_t>(run)));
        EXPECT_EQ(loads("reader").back(), "webkit-extension://reader/vanu-settings.html#apply");
        // The main window loads twice per run, before and after the restart, so the count is 2
        // after the first run and 4 after the second.
        ASSERT_TRUE(wait_until([&] { return main_loads("vanu") == static_cast<std::size_t>(2 * run); }, 10s))
            << "the restart reloads the main window";
        // The page is gone after the restart: no more loads or questions.
        std::size_t queries = server_.count("query", "reader");
        std::this_thread::sleep_for(4500ms);  // a fixed wait: what must not come
        // No further questions after the restart, and the page was loaded just once per run,
        // always with #apply.
        EXPECT_EQ(server_.count("query", "reader"), queries);
        EXPECT_EQ(loads("reader").size(), static_cast<std::size_t>(run));
        EXPECT_EQ(server_.count("load", "plain"), 0U) << "no page without preset settings";
        EXPECT_FALSE(file_exists(notes(*app)));
        stop(app);
    }
}

TEST_F(SettingsProgram, PagesThatSayNothingUsefulChangeNothing) {
    server_.make_extension(root(), "quiet", R"({"id":"b1"})");
    server_.make_extension(root(), "garbage", R"({"id":"b2"})");
    // quiet's page lacks the global, so the host has nothing to ask it.
    server_.set("quiet", "apply", {{"define", false}});
    // garbage answers a state that is not exactly written, an unusable version and its own id.
    server_.set("garbage", "apply", {{"state", "wr\u0131tten"}, {"version", "?"}, {"id", "b2"}});
    auto app = start();
    // Three questions to garbage give it time to have acted, had its answer counted.
    ASSERT_TRUE(wait_report("query", "garbage", 3));
    EXPECT_EQ(server_.count("query", "quiet"), 0U);
    EXPECT_EQ(server_.count("restart", "garbage") + server_.count("restart", "quiet"), 0U);
    // One load only: garbage is not reloaded for watching either.
    EXPECT_EQ(loads("garbage").size(), 1U);
    EXPECT_FALSE(file_exists(notes(*app)));
    EXPECT_TRUE(wait_windows(*app, 1));
    EXPECT_EQ(app->stderr_text().find("settings"), std::string::npos) << app->stderr_text();

    // The settings pages' web processes die: the app goes on, and its main window keeps working.
    const std::size_t before = main_loads("vanu");
    // Every web process of the app is killed, the main window's included, which is why the main
    // window is expected to load again.
    for (int pid : app->web_processes()) ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return main_loads("vanu") > before; }, 15s)) << "the main window reloads its page";
    std::this_thread::sleep_for(2500ms);  // a fixed wait: the program must not go down a while later
    EXPECT_TRUE(app->running());
    EXPECT_TRUE(wait_windows(*app, 1));
}

}  // namespace
