#include "app_process.h"
#include "webext_engine_support.h"

namespace webext_test {
namespace {

// The page the content scripts act on: a same-origin frame, a cross-origin frame (127.0.0.2), an
// about:blank frame, and a global of its own.
std::string page_html(const vanu::test::HttpServer& other) {
    // The `same` frame is served by this server and the `cross` frame by `other`, so only the
    // latter is cross-origin. The `blank` frame has no src, so it stays about:blank. `pageGlobal`
    // lets the isolation test check that a content script cannot see page globals. `messages`
    // collects anything posted to the top window, such as the about:blank frame's report.
    return "<!doctype html><html><head><title>page</title><script>window.pageGlobal = 'page'; window.messages = [];"
           "addEventListener('message', (e) => messages.push(e.data));</script></head><body>"
           "<p id=target>target</p>"
           "<iframe id=same src=/frame></iframe>"
           "<iframe id=cross src='" +
           other.url("/frame") +
           "'></iframe>"
           "<iframe id=blank></iframe>"
           "<p id=last>last</p></body></html>";
}

// Text prepended to a script file, not a script of its own. Because the image goes to
// `location.origin`, a script running in the cross-origin frame lands in `other_`'s "/ran" log and
// one in a same-origin frame lands in `server_`'s. The request itself is the report.
const char* kReport =
    // Tells the frame's own server that this extension's script ran there.
    "function report(what) { new Image().src = location.origin + '/ran?what=' + what; }\n";

// Two servers on different loopback hosts give the test page a same-origin frame and a
// cross-origin frame. Every test shares the same top page and frame pages.
class ContentScripts : public EngineTest {
protected:
    // The base set-up runs first. `page_html` reads `other_`'s address, and both servers are
    // members already constructed by the time SetUp runs.
    void SetUp() override {
        EngineTest::SetUp();
        server_.page("/", page_html(other_));
        server_.page("/frame", "<!doctype html><p>frame</p>");
        other_.page("/frame", "<!doctype html><p>other frame</p>");
        // Answers with 204 and no body. Only the logged request matters, so the image itself never
        // needs to load.
        auto nothing = [](const vanu::test::HttpRequest&) {
            vanu::test::HttpResponse response;
            response.status = 204;
            return response;
        };
        server_.route("/ran", nothing);
        other_.route("/ran", nothing);
    }

    // Returns the `what` parameter of each logged "/ran" request, in arrival order. Callers sort
    // the result where reports from different frames can arrive in any order.
    std::vector<std::string> ran(const vanu::test::HttpServer& server) const {
        std::vector<std::string> out;
        for (const auto& r : server.requests_for("/ran")) out.push_back(r.param("what"));
        return out;
    }

    vanu::test::HttpServer server_{"127.0.0.1"};
    vanu::test::HttpServer other_{"127.0.0.2"};
};

// `start.js` sees no body yet, so it records "before-body". `end.js` sees `#last`, so it records
// "parsed". `idle.js` has no run_at and so runs last, after `end.js` has already written its mark.
// The CSS colour comes from `__MSG_mark_color__`, filled in from the en locale's messages.
TEST_F(ContentScripts, RunAtEachTimeInTheFramesAskedFor) {
    auto ext = write_extension(
        "runat",
        {
            {"manifest.json", R"({
          "manifest_version": 3, "name": "Run at", "version": "1", "default_locale": "en",
          "content_scripts": [
            {"matches": ["http://127.0.0.1/*"], "js": ["start.js"], "run_at": "document_start", "all_frames": true},
            {"matches": ["http://127.0.0.1/*"], "js": ["end.js"], "css": ["mark.css"], "run_at": "document_end"},
            {"matches": ["http://127.0.0.1/*"], "js": ["idle.js"]}
          ]})"},
            {"_locales/en/messages.json", R"J({"mark_color": {"message": "rgb(1, 2, 3)"}})J"},
            {"start.js", "document.documentElement.dataset.start = document.body ? 'late' : 'before-body';"},
            {"end.js",
             "document.documentElement.dataset.end = document.getElementById('last') ? 'parsed' : 'early';"
             "document.documentElement.dataset.order = (document.documentElement.dataset.order || '') + 'end,';"},
            {"idle.js",
             "document.documentElement.dataset.order = (document.documentElement.dataset.order || '') + 'idle,';"
             "document.documentElement.dataset.idleSawEnd = document.documentElement.dataset.end;"},
            {"mark.css", "#target { color: __MSG_mark_color__ !important; }"},
        });
    load(ext, "runat");
    WebKitWebView* view = open_tab();
    ASSERT_TRUE(load_page(view, server_.url("/")));
    // The idle script writes last, so once `idleSawEnd` exists, the marks of both earlier scripts
    // are in place too.
    ASSERT_TRUE(wait_for(view, "document.documentElement.dataset.idleSawEnd"));
    auto top = run_json(view,
                        "const d = document.documentElement.dataset;"
                        "return {start: d.start, end: d.end, order: d.order, idle: d.idleSawEnd,"
                        " color: getComputedStyle(document.getElementById('target')).color};");
    EXPECT_EQ(top["start"], "before-body");
    EXPECT_EQ(top["end"], "parsed");
    // Both scripts append to `order`, so "end,idle," shows `end.js` ran before `idle.js` in the
    // same document.
    EXPECT_EQ(top["order"], "end,idle,");
    EXPECT_EQ(top["idle"], "parsed");
    EXPECT_EQ(top["color"], "rgb(1, 2, 3)") << "the extension's CSS, with its message filled in";
    // all_frames: the start script also ran in the same-origin frame; the others did not.
    ASSERT_TRUE(wait_for(view, "document.getElementById('same').contentDocument.documentElement.dataset.start"));
    auto frame = run_json(view,
                          "const d = document.getElementById('same').contentDocument.documentElement.dataset;"
                          "return {start: d.start || null, end: d.end || null};");
    EXPECT_EQ(frame["start"], "before-body");
    // Only the start entry has all_frames. So in the same-origin frame the end entry leaves no
    // mark, and the `|| null` in the script turns its absence into JSON null.
    EXPECT_TRUE(frame["end"].is_null());
}

// `idle.js` counts its own runs in the document's dataset and records whether the bridge's `call`
// exists. A second run in the same document would raise the count to "2".
TEST_F(ContentScripts, IdleScriptsRunOncePerDocumentAndOnlyWhereTheyMatch) {
    server_.page("/counted",
                 "<!doctype html><p>counted</p><script>window.pageRuns = (window.pageRuns || 0) + 1;"
                 "addEventListener('pageshow', (e) => { window.restored = e.persisted; });</script>");
    server_.page("/elsewhere", "<!doctype html><p>elsewhere</p>");
    auto ext = write_extension(
        "once",
        {
            {"manifest.json", R"({"manifest_version": 3, "name": "Once", "version": "1",
          "content_scripts": [{"matches": ["http://127.0.0.1/counted"], "js": ["idle.js"]}]})"},
            {"idle.js",
             "document.documentElement.dataset.idleRuns = Number(document.documentElement.dataset.idleRuns || 0) + 1;"
             "document.documentElement.dataset.api = typeof __vanuExt.call;"},
        });
    auto context = load(ext, "once");
    WebKitWebView* view = open_tab();
    // A page no script of the extension matches gets nothing of it, not even its world's bridge.
    ASSERT_TRUE(load_page(view, server_.url("/elsewhere")));
    // Evaluated in the extension's content world, not the page world: on an unmatched page that
    // world has no `__vanuExt`.
    EXPECT_EQ(run_json(view, "return typeof globalThis.__vanuExt;", context->content_world()), "undefined");

    ASSERT_TRUE(load_page(view, server_.url("/counted")));
    ASSERT_TRUE(wait_for(view, "document.documentElement.dataset.idleRuns"));
    EXPECT_EQ(run_json(view, "return document.documentElement.dataset.api;"), "function")
        << "the idle script has the extension's bridge";
    // Back to a document that stayed alive (or a new one): either way one run per document.
    ASSERT_TRUE(load_page(view, server_.url("/elsewhere")));
    // Going back may restore `/counted` from memory or load it afresh. The wait ends only when
    // loading has stopped and the address is `/counted` again.
    webkit_web_view_go_back(view);
    ASSERT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && uri && std::string(uri) == server_.url("/counted");
    }));
    // Two round trips to the world: whatever the load set going in it has been asked for by then.
    run_json(view, "return 0;", context->content_world());
    run_json(view, "return 0;", context->content_world());
    ASSERT_TRUE(wait_for(view, "document.documentElement.dataset.idleRuns"));
    auto seen = run_json(view,
                         "return {runs: document.documentElement.dataset.idleRuns, page: window.pageRuns,"
                         " restored: window.restored === true};");
    // Dataset values are strings. If the document was kept alive, its earlier mark of "1" stays
    // and no new run adds to it. If it was loaded afresh, a single run writes "1".
    EXPECT_EQ(seen["runs"], "1") << seen.dump();
}

// The image on `/slow` answers only after 30 seconds, so the page's load cannot finish during the
// test. Yet the idle script must still run once parsing is done.
TEST_F(ContentScripts, IdleScriptsDoNotWaitForAPageThatNeverFinishesLoading) {
    server_.route("/never.png", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.delay = std::chrono::seconds(30);
        return response;
    });
    server_.page("/slow", "<!doctype html><p id=last>text</p><img src=/never.png>");
    auto ext = write_extension("idle", {
                                           {"manifest.json", R"({"manifest_version": 3, "name": "Idle", "version": "1",
          "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["idle.js"]}]})"},
                                           {"idle.js", "document.documentElement.dataset.idle = document.readyState;"},
                                       });
    load(ext, "idle");
    WebKitWebView* view = open_tab();
    webkit_web_view_load_uri(view, server_.url("/slow").c_str());
    ASSERT_TRUE(wait_for(view, "document.documentElement.dataset.idle"));
    // "interactive" means the idle script ran after parsing but before the load finished, which
    // `is_loading` still being true confirms.
    EXPECT_EQ(run_json(view, "return document.documentElement.dataset.idle;"), "interactive");
    EXPECT_TRUE(webkit_web_view_is_loading(view));
    // Stops the pending image load so the delayed response does not keep the view busy past the
    // test.
    webkit_web_view_stop_loading(view);
}

TEST_F(ContentScripts, CrossOriginFramesRunOnlyWhatMatchesTheirOwnAddress) {
    std::string report = kReport;
    auto ext = write_extension(
        "frames", {
                      {"manifest.json", R"({
          "manifest_version": 2, "name": "Frames", "version": "1",
          "content_scripts": [
            {"matches": ["http://127.0.0.1/*"], "js": ["one.js"], "all_frames": true},
            {"matches": ["http://127.0.0.2/*"], "js": ["two.js"], "all_frames": true, "run_at": "document_end"},
            {"matches": ["http://127.0.0.1/*"], "js": ["blank.js"], "all_frames": true, "match_about_blank": true,
             "run_at": "document_end"}
          ]})"},
                      {"one.js", report + "report('one-' + (window === top ? 'top' : 'frame'));"},
                      {"two.js", report + "report('two-' + (window === top ? 'top' : 'frame'));"},
                      {"blank.js", "if (location.href === 'about:blank') parent.postMessage('blank-ran', '*');"},
                  });
    load(ext, "frames");
    WebKitWebView* view = open_tab();
    run(view, "return 0;");
    ASSERT_TRUE(load_page(view, server_.url("/")));
    // Waits for the counts expected: two reports on this server (top and same-origin frame) and
    // one on the other (the cross-origin frame).
    ASSERT_TRUE(pump_until([&] { return server_.count("/ran") >= 2 && other_.count("/ran") >= 1; }));
    pump_for(std::chrono::milliseconds(300));  // a fixed wait: no script is to run in a frame it does not match
    auto here = ran(server_);
    std::sort(here.begin(), here.end());
    // Sorted because the top page and its frame can report in either order. No "two-" entry may
    // appear here and no "one-" entry on the other server.
    EXPECT_EQ(here, (std::vector<std::string>{"one-frame", "one-top"}));
    EXPECT_EQ(ran(other_), (std::vector<std::string>{"two-frame"}));
    // match_about_blank: the empty frame counts as its parent's address.
    EXPECT_TRUE(wait_for(view, "window.messages.includes('blank-ran')"));
}

TEST_F(ContentScripts, PortsGlobsAndExclusionsDecideTheDocument) {
    // `wrong_port` is the server's port plus one, wrapping to 1 at 65535, so it never equals the
    // real port and never leaves the valid range.
    const std::string port = std::to_string(server_.port());
    const std::string wrong_port = std::to_string(server_.port() == 65535 ? 1 : server_.port() + 1);
    std::string report = kReport;
    auto ext = write_extension(
        "guards",
        {
            {"manifest.json",
             nlohmann::json(
                 {{"manifest_version", 3},
                  {"name", "Guards"},
                  {"version", "1"},
                  {"content_scripts",
                   {
                       {{"matches", {"http://127.0.0.1:" + port + "/*"}}, {"js", {"a.js"}}},
                       {{"matches", {"http://127.0.0.1:" + wrong_port + "/*"}}, {"js", {"b.js"}}},
                       {{"matches", {"http://127.0.0.1/*"}}, {"include_globs", {"*/glob*"}}, {"js", {"c.js"}}},
                       {{"matches", {"http://127.0.0.1/*"}}, {"exclude_globs", {"*/glob*"}}, {"js", {"d.js"}}},
                       {{"matches", {"http://127.0.0.1/*"}},
                        {"exclude_matches", {"http://127.0.0.1/glob2"}},
                        {"js", {"e.js"}}},
                   }}})
                 .dump()},
            {"a.js", report + "report('a' + location.pathname);"},
            {"b.js", report + "report('b' + location.pathname);"},
            {"c.js", report + "report('c' + location.pathname);"},
            {"d.js", report + "report('d' + location.pathname);"},
            {"e.js", report + "report('e' + location.pathname);"},
        });
    load(ext, "guards");
    server_.page("/glob1", "<!doctype html><p>glob one</p>");
    server_.page("/glob2", "<!doctype html><p>glob two</p>");
    WebKitWebView* view = open_tab();
    // For each page, it waits for at least one new report, then gives any further script a moment
    // to report.
    for (const char* path : {"/frame", "/glob1", "/glob2"}) {
        const size_t before = server_.count("/ran");
        ASSERT_TRUE(load_page(view, server_.url(path)));
        pump_until([&] { return server_.count("/ran") > before; });
        pump_for(std::chrono::milliseconds(200));  // a fixed wait: a second, unmatched script must not run
    }
    auto seen = ran(server_);
    std::sort(seen.begin(), seen.end());
    // Traced: /frame gets a, d and e. /glob1 gets a, c and e, with d excluded by its glob. /glob2
    // gets a and c, with d excluded by its glob and e by exclude_matches. "b" never matches,
    // because of its port.
    EXPECT_EQ(seen, (std::vector<std::string>{"a/frame", "a/glob1", "a/glob2", "c/glob1", "c/glob2", "d/frame",
                                              "e/frame", "e/glob1"}));
}

// Entries the engine must judge frame by frame themselves (a port, globs, about:blank frames, idle
// scripts in frames, hosts WebKit's patterns do not know) still run their files as the classic
// scripts they are: one file's top-level declarations are seen by the next, and a file's lines are
// its own. Each entry's second file reports what it sees of the first and the line it stands on.
TEST_F(ContentScripts, GuardedFilesShareTheWorldsScopeAndKeepTheirLines) {
    // Reports reach the top page, which keeps them.
    const std::string keep =
        "<script>window.messages = []; addEventListener('message', (e) => messages.push(e.data));"
        "</script>";
    // A server on the IPv6 loopback, so a host wildcard must match a bracketed literal address.
    vanu::test::HttpServer v6("::1");
    v6.page("/", "<!doctype html>" + keep + "<p>over IPv6</p>");
    // The guarded page has a same-origin frame on `/frame` and an about:blank frame. Each is
    // matched by a different entry below.
    server_.page("/guarded",
                 "<!doctype html>" + keep + "<p>guarded</p><iframe src=/frame></iframe><iframe id=blank></iframe>");
    const std::string port = std::to_string(server_.port());
    struct Entry {
        const char* kind;
        nlohmann::json keys;
    };
    // Expected reporters on `/guarded`: "port" and "glob" from the top page only. "idle" from the
    // `/frame` frame only, as it matches that address with all_frames. "blank" from both the top
    // page and the about:blank frame. "ipv6" matches only pages on `v6`'s port.
    const Entry entries[] = {
        {"port", {{"matches", {"http://127.0.0.1:" + port + "/guarded"}}, {"run_at", "document_start"}}},
        {"glob", {{"matches", {"http://127.0.0.1/*"}}, {"include_globs", {"*/guard?d"}}, {"run_at", "document_end"}}},
        {"idle", {{"matches", {"http://127.0.0.1/frame"}}, {"all_frames", true}}},
        {"blank",
         {{"matches", {"http://127.0.0.1/guarded"}},
          {"match_about_blank", true},
          {"all_frames", true},
          {"run_at", "document_end"}}},
        // A host pattern across an IPv6 literal, with the port that makes it guarded.
        {"ipv6", {{"matches", {"http://*:" + std::to_string(v6.port()) + "/*"}}, {"run_at", "document_end"}}},
    };
    nlohmann::json scripts = nlohmann::json::array();
    std::map<std::string, std::string> files;
    for (const auto& entry : entries) {
        const std::string kind = entry.kind;
        nlohmann::json script = entry.keys;
        script["js"] = {kind + "_a.js", kind + "_b.js"};
        scripts.push_back(script);
        // The first file declares a top-level const and a class. The second sees them as "string"
        // and "function" only if both files run as classic scripts sharing one global scope.
        files[kind + "_a.js"] = "const shared_" + kind + " = 'a';\nclass Shape_" + kind + " {}\n";
        // The report is on the file's second line, after a comment line, so `new Error().line`
        // gives 2 when each file keeps its own line numbering.
        files[kind + "_b.js"] = "// What this file sees of the one before it, and its own line.\ntop.postMessage('" +
                                kind + "' + (window === top ? '' : '-frame') + ':' + typeof shared_" + kind +
                                " + ':' + typeof Shape_" + kind + " + ':' + new Error().line, '*');\n";
    }
    files["manifest.json"] =
        nlohmann::json({{"manifest_version", 3}, {"name", "Guarded"}, {"version", "1"}, {"content_scripts", scripts}})
            .dump();
    load(write_extension("guarded", files), "guarded");
    WebKitWebView* view = open_tab();
    ASSERT_TRUE(load_page(view, server_.url("/guarded")));
    const nlohmann::json expected_here = {"blank-frame:string:function:2", "blank:string:function:2",
                                          "glob:string:function:2", "idle-frame:string:function:2",
                                          "port:string:function:2"};
    const std::string sorted = "return window.messages.slice().sort();";
    // Waits up to 30 seconds for the given number of reports. Its result is not asserted, so a
    // shortfall shows up in the comparison that follows.
    auto reported = [&](size_t count) {
        return pump_until(
            [&] { return run(view, "return window.messages.length >= " + std::to_string(count) + ";") == "true"; },
            std::chrono::seconds(30));
    };
    reported(expected_here.size());
    pump_for(std::chrono::milliseconds(300));  // a fixed wait: no script that does not match is to report
    EXPECT_EQ(run_json(view, sorted), expected_here);
    // A new page starts with an empty `messages`, so only scripts matching the IPv6 page can
    // report here.
    ASSERT_TRUE(load_page(view, v6.url("/")));
    reported(1);
    pump_for(std::chrono::milliseconds(300));  // a fixed wait: no script that does not match is to report
    EXPECT_EQ(run_json(view, sorted), nlohmann::json({"ipv6:string:function:2"}));
}

// The frame judge of guarded entries is there too in a web process that was already running when
// the extension loaded.
TEST_F(ContentScripts, GuardedFilesRunInATabOpenedBeforeTheExtensionLoaded) {
    // The tab loads a page before the extension exists, so its web process is already running when
    // the extension is loaded.
    WebKitWebView* view = open_tab();
    ASSERT_TRUE(load_page(view, server_.url("/frame")));
    const std::string port = std::to_string(server_.port());
    auto ext = write_extension(
        "late", {
                    {"manifest.json", nlohmann::json({{"manifest_version", 3},
                                                      {"name", "Late"},
                                                      {"version", "1"},
                                                      {"content_scripts",
                                                       {{{"matches", {"http://127.0.0.1:" + port + "/frame"}},
                                                         {"js", {"late.js"}},
                                                         {"run_at", "document_end"}}}}})
                                          .dump()},
                    {"late.js", "document.documentElement.dataset.late = 'ran';"},
                });
    load(ext, "late");
    // Reloading after the load is what gives the extension's entry a document to run in. It has a
    // port and so is judged frame by frame.
    ASSERT_TRUE(load_page(view, server_.url("/frame")));
    EXPECT_TRUE(
        pump_until([&] { return run_json(view, "return document.documentElement.dataset.late || null;") == "ran"; },
                   std::chrono::seconds(30)));
}

// `cs.js` leaves a var in its world, checks for the page's global, and calls the test API's echo
// through the bridge. It registers a listener that answers "ping" with the arguments it was given.
TEST_F(ContentScripts, ThePageCannotSeeOrCallTheExtensionWorld) {
    auto ext = write_extension(
        "isolated", {
                        {"manifest.json", R"({
          "manifest_version": 3, "name": "Isolated", "version": "1",
          "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["cs.js"], "run_at": "document_end"}]})"},
                        {"cs.js",
                         "var extSecret = 42; document.documentElement.dataset.sawPage = typeof window.pageGlobal;"
                         "__vanuExt.call('test', 'echo', ['from cs']).then(v => { "
                         "document.documentElement.dataset.answer = JSON.stringify(v); });"
                         "__vanuExt.addListener((name, args) => name === 'ping' ? {pong: args} : undefined);"},
                    });
    auto context = load(ext, "isolated");
    WebKitWebView* view = open_tab();
    ASSERT_TRUE(load_page(view, server_.url("/")));
    ASSERT_TRUE(wait_for(view, "document.documentElement.dataset.answer"));
    auto answer =
        nlohmann::json::parse(run_json(view, "return document.documentElement.dataset.answer;").get<std::string>());
    EXPECT_EQ(answer["method"], "echo");
    EXPECT_EQ(answer["args"], nlohmann::json::array({"from cs"}));
    // The echo returns who called. The sender is a content script, with the page's address, the id
    // of the tab just opened, and the extension's content world.
    EXPECT_EQ(answer["who"]["kind"], static_cast<int>(webext::SenderKind::ContentScript));
    EXPECT_EQ(answer["who"]["url"], server_.url("/"));
    EXPECT_EQ(answer["who"]["tab"], controller_->tab_id(tabs_.back()));
    EXPECT_EQ(answer["who"]["world"], context->content_world());
    // The content script does not see the page's globals, and the page sees nothing of the world.
    EXPECT_EQ(run_json(view, "return document.documentElement.dataset.sawPage;"), "undefined");
    auto page = run_json(view,
                         "const h = window.webkit && window.webkit.messageHandlers;"
                         "return {secret: typeof extSecret, bridge: typeof __vanuExt,"
                         " handler: h ? typeof h['vanuExt_isolated'] : 'none'};");
    EXPECT_EQ(page["secret"], "undefined");
    EXPECT_EQ(page["bridge"], "undefined");
    // The handler is either absent, giving 'none', or not an object. Both show that the page
    // cannot reach the extension's message handler.
    EXPECT_NE(page["handler"], "object");
    // Inside the world, a message without the engine's token is refused.
    auto forged =
        run_json(view,
                 "try { const a = await window.webkit.messageHandlers.vanuExt_isolated.postMessage("
                 " JSON.stringify({t: 'guess', api: 'test', method: 'echo', args: []})); return JSON.parse(a); }"
                 " catch (e) { return String(e); }",
                 context->content_world());
    EXPECT_EQ(forged["ok"], false);
    EXPECT_EQ(forged["error"], "Not allowed");
    // Native events reach the world's listeners, and their answer comes back.
    std::optional<vanu::Result<nlohmann::json>> event;
    // Dispatched into the content world, where `cs.js`'s listener answers, so the result carries
    // `{pong: [1, 2]}`.
    webext::dispatch_event(view, context->content_world(), "ping", {1, 2}, [&](auto result) { event = result; });
    ASSERT_TRUE(pump_until([&] { return event.has_value(); }));
    ASSERT_TRUE(*event) << event->error();
    EXPECT_EQ(**event, nlohmann::json({{"pong", {1, 2}}}));
    // The page's world has no listeners.
    std::optional<vanu::Result<nlohmann::json>> none;
    // An empty world name means the page's own world, where no listener is registered, so the
    // result is an error.
    webext::dispatch_event(view, "", "ping", {}, [&](auto result) { none = result; });
    ASSERT_TRUE(pump_until([&] { return none.has_value(); }));
    EXPECT_FALSE(*none);
}

TEST_F(ContentScripts, TheApiShimIsMadeWhenAScriptFirstNamesIt) {
    // The shim is installed from the source tree before the extension loads.
    controller_->apis().set_shim(vanu::test::read_file(VANU_SOURCE_DIR "/scripts/webext/api_shim.js"));
    // `__vanuExtApi` marks a world whose namespaces were built.
    auto ext = write_extension(
        "lazy", {
                    {"manifest.json", R"({"manifest_version": 3, "name": "Lazy", "version": "1",
          "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["cs.js"], "run_at": "document_end"}]})"},
                    {"cs.js",
                     "const built = () => typeof Object.getOwnPropertyDescriptor(globalThis, '__vanuExtApi');"
                     "document.documentElement.dataset.before = built();"
                     "document.documentElement.dataset.kind = typeof chrome.runtime + ' ' + (browser === chrome);"
                     "document.documentElement.dataset.after = built();"},
                });
    auto context = load(ext, "lazy");
    WebKitWebView* view = open_tab();
    ASSERT_TRUE(load_page(view, server_.url("/")));
    auto seen = run_json(view, "const d = document.documentElement.dataset; return [d.before, d.kind, d.after];");
    // `before` is "undefined" and `after` is "object". Naming `chrome` is what built the
    // namespaces, and `browser` is the same object as `chrome`.
    EXPECT_EQ(seen, nlohmann::json({"undefined", "object true", "object"}));
    // Frames whose scripts never name the API never make it.
    EXPECT_EQ(run_json(view,
                       "const w = document.getElementById('same').contentWindow;"
                       "return [typeof w.__vanuExt, typeof Object.getOwnPropertyDescriptor(w, '__vanuExtApi')];",
                       context->content_world()),
              nlohmann::json({"object", "undefined"}));
    // Naming `browser` in the world's top frame finds the API already built by `cs.js`.
    EXPECT_EQ(run_json(view, "return typeof browser.runtime;", context->content_world()), "object");
}

TEST_F(ContentScripts, APopupBuiltFromItsOpenerRunsTheScriptsToo) {
    auto ext = write_extension("popup", {
                                            {"manifest.json", R"({
          "manifest_version": 3, "name": "Popup", "version": "1",
          "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["cs.js"], "run_at": "document_start"}]})"},
                                            {"cs.js", "document.documentElement.dataset.ext = 'ran';"},
                                        });
    load(ext, "popup");
    WebKitWebView* opener = open_tab();
    ASSERT_TRUE(load_page(opener, server_.url("/frame")));
    // The configuration for a popup opened from `opener` names that view as its related view. A
    // view built from it belongs to the same controller.
    auto config = webext::Controller::popup_web_view_config(opener);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->related_view, opener);
    WebKitWebView* popup = open_tab(*config);
    EXPECT_EQ(webext::controller_of(popup), controller_.get());
    ASSERT_TRUE(load_page(popup, server_.url("/frame")));
    // The document_start script ran in the popup, because the popup was built from the opener's
    // configuration.
    EXPECT_EQ(run_json(popup, "return document.documentElement.dataset.ext || null;"), "ran");
    // A view built without the controller has no opener configuration to pass on.
    auto* plain = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // Taking ownership of the new view's floating reference makes the unref below the one that
    // releases it.
    g_object_ref_sink(plain);
    EXPECT_FALSE(webext::Controller::popup_web_view_config(plain));
    g_object_unref(plain);
}

}  // namespace
}  // namespace webext_test
