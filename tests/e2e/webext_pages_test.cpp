/*
 * End-to-end checks of the extension engine's pages: background scripts and workers, an
 * extension's own pages, sandboxed pages, the webkit-extension scheme, web-accessible files,
 * loading and unloading, permission maps and the controller's tab and window records. Each test
 * writes an extension folder, loads it into the controller under a host label, drives WebKit views
 * by running JavaScript in them and pumping the main loop, and compares what comes back as JSON.
 * The ExtensionPages fixture adds a local HTTP server with a plain web page at "/", a filter over
 * the recorded API calls, and a helper that shows an extension's own page in a window. Checks that
 * something must not happen rely on fixed waits after the last awaited event.
 */
#include <sys/resource.h>
#include <unistd.h>

#include "app_process.h"
#include "webext_engine_support.h"

namespace webext_test {
namespace {

// Fixture shared by every test here; state from EngineTest (calls_, controller_, root_, tabs_,
// windows_) is used alongside the members added below.
class ExtensionPages : public EngineTest {
protected:
    void SetUp() override {
        // The base set-up runs first so its state exists before the page is registered; every test
        // may then load server_.url("/") and expect the title "web".
        EngineTest::SetUp();
        server_.page("/", "<!doctype html><title>web</title><p>web page</p>");
    }

    // The calls of `method` seen so far.
    std::vector<webext::ApiCall> seen(const std::string& method) const {
        std::vector<webext::ApiCall> out;
        // Copies the matching calls in the order calls_ holds them; none gives an empty vector,
        // and each call of seen re-scans the whole list, which the polling waits below rely on to
        // see new calls.
        for (const auto& c : calls_)
            if (c.method == method) out.push_back(c);
        return out;
    }

    // A view of the context's own pages, shown in a window.
    WebKitWebView* open_page(const webext::Context& context, const std::string& path) {
        // The view is built from the context's own configuration, which ties it to that extension;
        // the configuration's presence is checked as an expectation, not as a fatal assertion.
        auto config = context.web_view_config();
        EXPECT_TRUE(config);
        WebKitWebView* view = webext::make_web_view(*config);
        // A shown toplevel window lets the page render and run like a real tab; the window is kept
        // in windows_ with the fixture's other windows.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        windows_.push_back(window);
        // A failed load is recorded as a failure, but the view is still returned to the caller.
        EXPECT_TRUE(load_page(view, context.url_for(path)));
        return view;
    }

    vanu::test::HttpServer server_{"127.0.0.1"};
};

TEST_F(ExtensionPages, BackgroundsStartWhenTheExtensionLoads) {
    // Scripts (v2), a module worker and a classic worker that imports a script (v3).
    auto v2 = write_extension("bg-scripts",
                              {
                                  {"manifest.json", R"({"manifest_version": 2, "name": "Scripts", "version": "1",
                             "background": {"scripts": ["a.js", "b.js"], "persistent": false}})"},
                                  {"a.js", "var fromA = 'a';"},
                                  {"b.js", "__vanuExt.call('test', 'hello', [fromA, __vanuExt.kind, typeof window]);"},
                              });
    // The module worker imports lib.js by a relative path, resolved against sw.js at the
    // extension's root.
    auto module = write_extension(
        "bg-module",
        {
            {"manifest.json", R"({"manifest_version": 3, "name": "Module", "version": "1",
                             "background": {"service_worker": "sw.js", "type": "module"}})"},
            {"sw.js", "import { word } from './lib.js'; __vanuExt.call('test', 'hello', [word, __vanuExt.kind]);"},
            {"lib.js", "export const word = 'module';"},
        });
    // importScripts('lib.js') resolves against js/sw.js, so it must find js/lib.js inside the
    // subfolder.
    auto classic = write_extension(
        "bg-classic",
        {
            {"manifest.json", R"({"manifest_version": 3, "name": "Classic", "version": "1",
                             "background": {"service_worker": "js/sw.js"}})"},
            {"js/sw.js", "importScripts('lib.js');\n__vanuExt.call('test', 'hello', [libWord, __vanuExt.kind]);"},
            {"js/lib.js", "var libWord = 'imported';"},
        });
    // Records the host label of each context whose background reports ready; it is registered
    // before any load so no readiness event is missed.
    struct Ready : webext::ControllerObserver {
        std::vector<std::string> labels;
        void background_ready(webext::Context& c) override { labels.push_back(c.host_label()); }
    } ready;
    controller_->add_observer(&ready);
    auto c2 = load(v2, "bg-scripts");
    auto cm = load(module, "bg-module");
    auto cc = load(classic, "bg-classic");
    // One "hello" per extension, three in all, before any argument is checked.
    ASSERT_TRUE(pump_until([&] { return seen("hello").size() == 3; }));
    std::map<std::string, nlohmann::json> args;
    for (const auto& call : seen("hello")) {
        EXPECT_EQ(call.sender.kind, webext::SenderKind::Background);
        // The caller is the context's own background view, not some other view of it.
        EXPECT_EQ(call.sender.web_view, call.sender.context->background_web_view());
        // Keyed by host label, so the order in which the three backgrounds answer does not matter.
        args[call.sender.context->host_label()] = call.args;
    }
    // b.js sees fromA, so the two v2 scripts share one global and run in manifest order; typeof
    // window is "object" for them.
    EXPECT_EQ(args["bg-scripts"], nlohmann::json({"a", "background", "object"}));
    // The workers send only the imported word and the kind, without a window check.
    EXPECT_EQ(args["bg-module"], nlohmann::json({"module", "background"}));
    EXPECT_EQ(args["bg-classic"], nlohmann::json({"imported", "background"}));
    // Readiness may come after the calls, so it gets its own wait.
    ASSERT_TRUE(pump_until([&] { return ready.labels.size() == 3; }));
    // The observer is a local that dies with the test, so it must leave the controller first.
    controller_->remove_observer(&ready);
}

TEST_F(ExtensionPages, OwnPagesReachTheirApisAndStayOnTheirOrigin) {
    auto ext = write_extension(
        "pages", {
                     {"manifest.json", R"({"manifest_version": 3, "name": "Pages", "version": "1",
                             "options_ui": {"page": "options.html"}})"},
                     {"options.html",
                      "<!doctype html><title>options</title><script src=options.js></script>"
                      "<script>document.title = 'inline ran';</script>"},
                     {"options.js", "__vanuExt.call('test', 'later', []).then(v => { window.answer = v; });"},
                 });
    auto context = load(ext, "pages");
    // The options page URL is the extension base URL for host "pages" plus the manifest's path.
    EXPECT_EQ(context->options_page_url(), "webkit-extension://pages/options.html");
    WebKitWebView* view = open_page(*context, "options.html");
    // options.js sets window.answer only when its asynchronous 'later' call resolves.
    ASSERT_TRUE(wait_for(view, "window.answer"));
    auto answer = run_json(view, "return window.answer;");
    // The 'test' handler's answer carries later: true and a "who" record naming the sender's kind
    // and URL.
    EXPECT_EQ(answer["later"], true);
    EXPECT_EQ(answer["who"]["kind"], static_cast<int>(webext::SenderKind::ExtensionPage));
    EXPECT_EQ(answer["who"]["url"], "webkit-extension://pages/options.html");
    // The extension pages' CSP: no inline script.
    EXPECT_EQ(run_json(view, "return document.title;"), "options");
    // Errors reach the page as rejections with the handler's text.
    EXPECT_EQ(
        run_json(view,
                 "try { await __vanuExt.call('test', 'fail', [1]); return 'no'; } catch (e) { return e.message; }"),
        "It failed: [1]");
    // An API nobody handles is refused with "Not supported: " and the api and method names joined
    // by a dot.
    EXPECT_EQ(
        run_json(view,
                 "try { await __vanuExt.call('nothing', 'here', []); return 'no'; } catch (e) { return e.message; }"),
        "Not supported: nothing.here");
    // A top-level navigation to the web is refused: the web page never shows in the view.
    run(view, "window.stays = true; return 0;");
    webkit_web_view_load_uri(view, server_.url("/").c_str());
    // The server must see the request once, so the navigation was really tried before it is
    // judged.
    ASSERT_TRUE(pump_until([&] { return server_.count("/") == 1; }));
    pump_for(std::chrono::milliseconds(500));  // a fixed wait: the answer must not be shown
    // Same URL, same title and the marker still there: the view kept the options document.
    EXPECT_EQ(run_json(view, "return [location.href, document.title, window.stays === true];"),
              nlohmann::json({"webkit-extension://pages/options.html", "options", true}));
}

TEST_F(ExtensionPages, FramesOfOtherOriginsInAPageGetNoBridge) {
    // A web page of the test server, framed by the extension page below.
    server_.page("/framed", "<!doctype html><p>framed</p>");
    auto ext = write_extension(
        "framer", {
                      {"manifest.json", R"({"manifest_version": 2, "name": "Framer", "version": "1"})"},
                      {"page.html", "<!doctype html><iframe id=f src='" + server_.url("/framed") + "'></iframe>"},
                  });
    auto context = load(ext, "framer");
    WebKitWebView* view = open_page(*context, "page.html");
    // The frame's request must reach the server before the frame is judged.
    ASSERT_TRUE(server_.wait_for("/framed"));
    pump_for(std::chrono::milliseconds(300));  // the frame's document comes in; it must leave the page's bridge be
    // The top extension page keeps its bridge object while it holds a web frame.
    EXPECT_EQ(run_json(view, "return typeof __vanuExt;"), "object");
    // The web frame may post to the handler itself, but without the token nothing is answered.
    const size_t before = calls_.size();
    // (An external script: the view's CSP reaches its frames too.)
    server_.page("/probe", "<!doctype html><script src=/probe.js></script>");
    // The probe script looks for the message handler named after the host label, posts a call with
    // an empty token, and reports to /said the handler's answer, "no handler" or the error, and
    // separately the type of __vanuExt.
    server_.route("/probe.js", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse r;
        r.content_type = "text/javascript";
        r.body =
            "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vanuExt_framer;"
            "const said = (r) => fetch('/said?r=' + encodeURIComponent(r));"
            "if (!h) said('no handler'); else h.postMessage(JSON.stringify({t: '', api: 'test', method: 'echo', args: "
            "[]}))"
            ".then(a => said(a), e => said('error ' + e));"
            "said(typeof __vanuExt);";
        return r;
    });
    // Answers 204 with no body; only the server's record of the requests and their "r" parameters
    // matters.
    server_.route("/said", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse r;
        r.status = 204;
        return r;
    });
    // Points the existing iframe at the probe; the URL is JSON-encoded so it lands in the script
    // as a quoted string.
    run(view, "document.getElementById('f').src = " + nlohmann::json(server_.url("/probe")).dump() + "; return 0;");
    // Waits for two reports: the bridge type and the outcome of the handler lookup or post.
    ASSERT_TRUE(pump_until([&] { return server_.count("/said") >= 2; }));
    pump_for(std::chrono::milliseconds(200));  // a fixed wait: an answer to the post would be one more report
    std::vector<std::string> said;
    // Collects each report's "r" parameter in the order the server received them.
    for (const auto& r : server_.requests_for("/said")) said.push_back(r.param("r"));
    // One report must be "undefined": the web frame has no bridge object.
    EXPECT_NE(std::find(said.begin(), said.end(), "undefined"), said.end());
    // No report may hold a successful reply, whatever the handler did with the post.
    for (const auto& s : said) EXPECT_EQ(s.find("\"ok\":true"), std::string::npos) << s;
    // Nothing the web frame sent reached the extension as a call.
    EXPECT_EQ(calls_.size(), before);
}

TEST_F(ExtensionPages, TheSchemeServesOnlyWhatEachAskerMayLoad) {
    auto a = write_extension(
        "a", {
                 {"manifest.json", R"({"manifest_version": 3, "name": "A", "version": "1", "default_locale": "en",
                             "web_accessible_resources": [{"resources": ["public/*"], "matches": ["http://127.0.0.1/*"]}]})"},
                 {"_locales/en/messages.json", R"({"word": {"message": "localised"}})"},
                 {"page.html", "<!doctype html><title>a</title>"},
                 {"data.json", "{\"a\": 1}"},
                 {"style.css", "p::after { content: '__MSG_word__ __MSG_@@extension_id__'; }"},
                 {"mod.mjs", "export default 1;"},
                 {"public/shared.txt", "shared"},
                 {"private.txt", "private"},
                 {"sub/file.txt", "sub"},
             });
    // Extension a's folder under the test root, written by write_extension.
    const fs::path folder = fs::path(root_.path()) / "a";
    // A file outside every extension folder, reachable only by escaping one.
    put(fs::path(root_.path()) / "outside.txt", "outside");
    // A symbolic link inside a's folder pointing at that outside file.
    fs::create_symlink(fs::path(root_.path()) / "outside.txt", folder / "escape.txt");
    auto b = write_extension("b", {
                                      {"manifest.json", R"({"manifest_version": 3, "name": "B", "version": "1"})"},
                                      {"page.html", "<!doctype html><title>b</title>"},
                                      {"b.txt", "b's own"},
                                  });
    // Loaded under host labels ext-a and ext-b, which differ from the folder names; the URLs below
    // use the labels.
    auto ca = load(a, "ext-a");
    auto cb = load(b, "ext-b");
    WebKitWebView* page_a = open_page(*ca, "page.html");
    WebKitWebView* page_b = open_page(*cb, "page.html");
    // A plain web tab on the listed server, for requests made by a web origin.
    WebKitWebView* web = open_tab();
    ASSERT_TRUE(load_page(web, server_.url("/")));
    // Returns status, content type and text; a fetch that throws returns status 0 with the error
    // text instead.
    const char* fetch_body =
        "try { const r = await fetch(URL_); const t = await r.text();"
        " return {status: r.status, type: r.headers.get('content-type'), text: t}; }"
        " catch (e) { return {status: 0, error: String(e)}; }";
    auto fetch_in = [&](WebKitWebView* view, const std::string& url) {
        std::string body = fetch_body;
        // Swaps the 4-character URL_ placeholder for the URL as a JSON string literal.
        body.replace(body.find("URL_"), 4, nlohmann::json(url).dump());
        // Reading 256 MiB through the page takes seconds on a busy machine.
        return run_json(view, body, "", std::chrono::seconds(120));
    };
    // One request: who asks (a, b or the web tab), what it asks for and what must come back.
    struct Row {
        const char* who;
        const char* url;
        // text is null when only the status is checked.
        int status;  // 0: the fetch fails
        const char* text;
    };
    const std::vector<Row> rows = {
        {"a", "webkit-extension://ext-a/data.json", 200, "{\"a\": 1}"},
        {"a", "webkit-extension://ext-a/private.txt", 200, "private"},
        {"a", "webkit-extension://ext-a/sub/../sub/file.txt", 200, "sub"},
        {"a", "webkit-extension://ext-a/%2e%2e/outside.txt", 404, nullptr},
        {"a", "webkit-extension://ext-a/sub%2f..%2f..%2foutside.txt", 403, nullptr},
        {"a", "webkit-extension://ext-a/escape.txt", 403, nullptr},
        {"a", "webkit-extension://ext-a/missing.txt", 404, nullptr},
        {"a", "webkit-extension://ext-a/", 404, nullptr},
        {"a", "webkit-extension://ext-b/b.txt", 0, nullptr},
        {"a", "webkit-extension://nobody/b.txt", 0, nullptr},
        {"b", "webkit-extension://ext-a/private.txt", 0, nullptr},
        {"b", "webkit-extension://ext-a/page.html", 0, nullptr},
        {"b", "webkit-extension://ext-b/b.txt", 200, "b's own"},
        {"web", "webkit-extension://ext-a/public/shared.txt", 200, "shared"},
        {"web", "webkit-extension://ext-a/private.txt", 0, nullptr},
        {"web", "webkit-extension://ext-b/b.txt", 0, nullptr},
    };
    for (const auto& row : rows) {
        // Maps the row's asker to its view; any name other than "a" or "b" means the web tab.
        WebKitWebView* view = std::string(row.who) == "a" ? page_a : std::string(row.who) == "b" ? page_b : web;
        auto result = fetch_in(view, row.url);
        EXPECT_EQ(result["status"], row.status) << row.who << " " << row.url << ": " << result.dump();
        // Rows with a null text check the status only.
        if (row.text) {
            EXPECT_EQ(result["text"], row.text) << row.who << " " << row.url;
        }
    }
    // Types, the pages' CSP and messages in the extension's style sheets.
    auto css = fetch_in(page_a, "webkit-extension://ext-a/style.css");
    EXPECT_EQ(css["type"], "text/css");
    // __MSG_word__ is replaced by the default locale's message and __MSG_@@extension_id__ by
    // ext-a, the label a was loaded under.
    EXPECT_EQ(css["text"], "p::after { content: 'localised ext-a'; }");
    // .mjs is served as JavaScript, so module scripts of that name can load.
    EXPECT_EQ(fetch_in(page_a, "webkit-extension://ext-a/mod.mjs")["type"], "text/javascript");
    EXPECT_EQ(fetch_in(page_a, "webkit-extension://ext-a/data.json")["type"], "application/json");
    // The relative URL resolves against the page's own address, so this reads a's page.html.
    auto html = run_json(page_a,
                         "const r = await fetch('page.html'); return [r.headers.get('content-type'),"
                         " r.headers.get('content-security-policy')];");
    // Pages are served as UTF-8 HTML with the context's effective policy in the
    // content-security-policy header.
    EXPECT_EQ(html, nlohmann::json({"text/html; charset=utf-8", ca->effective_content_security_policy()}));
}

TEST_F(ExtensionPages, WebAccessibleFilesGoOnlyToTheOriginsTheyAreListedFor) {
    auto ext = write_extension("war", {
                                          {"manifest.json", R"({"manifest_version": 3, "name": "War", "version": "1",
                             "web_accessible_resources": [{"resources": ["public/*"], "matches": ["http://127.0.0.1/*"]}]})"},
                                          {"public/run.js", "window.ran = true;"},
                                          {"public/data.json", "{\"secret\": 1}"},
                                      });
    // Loaded as host "war", the host the probe addresses.
    load(ext, "war");
    vanu::test::HttpServer other("127.0.0.2");
    // Each page runs a script and reads a file of the extension; framed, it tells its parent what
    // it read.
    const std::string probe = R"(<!doctype html><script>
        const base = 'webkit-extension://war/public/';
        const script = () => new Promise(done => {
            const s = document.createElement('script');
            s.src = base + 'run.js';
            s.onload = () => done('loaded');
            s.onerror = () => done('refused');
            document.head.append(s);
        });
        const read = async (policy) => {
            try { const r = await fetch(base + 'data.json', {referrerPolicy: policy}); return r.ok ? await r.json() : r.status; }
            catch (e) { return 'refused'; }
        };
        window.probe = async () => ({script: await script(), read: await read(''), bare: await read('no-referrer')});
        window.heard = [];
        addEventListener('message', e => heard.push(e.data));
        if (parent !== window) Promise.all([read(''), read('no-referrer')]).then(r => parent.postMessage(r, '*'));
        </script>)";
    // Each server serves the probe alone and a framing page that embeds the other server's probe,
    // so every case has a listed and an unlisted document in one tab.
    server_.page("/probe", probe);
    other.page("/probe", probe);
    server_.page("/framing", probe + "<iframe src='" + other.url("/probe") + "'></iframe>");
    other.page("/framing", probe + "<iframe src='" + server_.url("/probe") + "'></iframe>");
    // What data.json holds, as a read that was let through returns it.
    const nlohmann::json secret = {{"secret", 1}};

    // Another site's frame inside a listed page reads nothing, with its referrer or without.
    WebKitWebView* listed = open_tab();
    // Top page on the listed site, framing the probe of the unlisted one.
    ASSERT_TRUE(load_page(listed, server_.url("/framing")));
    // The frame posts once, after both of its reads settle.
    ASSERT_TRUE(wait_for(listed, "heard.length === 1"));
    // The unlisted frame is refused with its referrer and without one.
    EXPECT_EQ(run_json(listed, "return heard[0];"), nlohmann::json({"refused", "refused"}));
    // The listed top page loads run.js and reads the file whether or not it sends a referrer.
    EXPECT_EQ(run_json(listed, "return await probe();"),
              nlohmann::json({{"script", "loaded"}, {"read", secret}, {"bare", secret}}));

    // A listed frame reads the file first; the page of another site around it, in the same web
    // process, asks for the very same address next: the handler answers it, not a cached copy.
    WebKitWebView* unlisted = open_tab();
    // Top page on the unlisted site, framing the listed probe; the frame reads first.
    ASSERT_TRUE(load_page(unlisted, other.url("/framing")));
    ASSERT_TRUE(wait_for(unlisted, "heard.length === 1"));
    // The listed frame reads the file both ways.
    EXPECT_EQ(run_json(unlisted, "return heard[0];"), nlohmann::json({secret, secret}));
    // The same URL asked by the unlisted page right after is refused for the script and both
    // reads.
    EXPECT_EQ(run_json(unlisted, "return await probe();"),
              nlohmann::json({{"script", "refused"}, {"read", "refused"}, {"bare", "refused"}}));
    // run.js never ran in the unlisted page, so its refusal was not a late onerror after
    // execution.
    EXPECT_EQ(run_json(unlisted, "return window.ran === undefined;"), true);
}

// A web-accessible page of the extension framed into a web page is an extension page there: it has
// the API and calls with the extension's authority, from its frame in that tab. The web page
// around it gets nothing of that, whatever it claims to be.
TEST_F(ExtensionPages, AFramedWebAccessiblePageHasTheExtensionApi) {
    // Only framed.html and framed.js are web accessible, and only for pages of the listed server.
    auto ext =
        write_extension("framed", {
                                      {"manifest.json", R"({"manifest_version": 3, "name": "Framed", "version": "1",
                             "web_accessible_resources": [{"resources": ["framed.html", "framed.js"], "matches": ["http://127.0.0.1/*"]}]})"},
                                      {"framed.html", "<!doctype html><script src=framed.js></script>"},
                                      {"framed.js", R"((async () => {
                          const report = {id: typeof chrome === 'object' && chrome.runtime ? chrome.runtime.id : null};
                          try { report.who = (await __vanuExt.call('test', 'who')).who; }
                          catch (e) { report.who = String(e && e.message || e); }
                          parent.postMessage(report, '*');
                      })();)"},
                                  });
    // Installs the API shim from the source tree, so extension pages get chrome.runtime and the
    // test can read its id.
    controller_->apis().set_shim(vanu::test::read_file(VANU_SOURCE_DIR "/scripts/webext/api_shim.js"));
    auto context = load(ext, "framed");
    // The framed page's absolute URL on the extension's scheme, written into the web page's
    // iframe.
    const std::string framed = context->url_for("framed.html");
    server_.page("/framing",
                 "<!doctype html><script>window.heard = []; addEventListener('message', e => "
                 "heard.push(e.data));</script><iframe src='" +
                     framed + "'></iframe>");
    WebKitWebView* tab = open_tab();
    ASSERT_TRUE(load_page(tab, server_.url("/framing")));
    // run returns the script's result as text, so "true" means a message arrived; the wait is up
    // to 30 seconds.
    ASSERT_TRUE(pump_until([&] { return run(tab, "return heard.length > 0;") == "true"; }, std::chrono::seconds(30)));
    const nlohmann::json report = run_json(tab, "return heard[0];");
    // chrome.runtime.id in the frame is the context's unique identifier.
    EXPECT_EQ(report["id"], context->unique_identifier());
    ASSERT_TRUE(report["who"].is_object()) << report.dump();
    // The call counts as an extension page, from the framed URL, not a top frame, in the tab that
    // holds it.
    EXPECT_EQ(report["who"]["kind"], static_cast<int>(webext::SenderKind::ExtensionPage));
    EXPECT_EQ(report["who"]["url"], framed);
    EXPECT_EQ(report["who"]["top"], false);
    EXPECT_EQ(report["who"]["tab"], controller_->tab_id(controller_->tab_for_web_view(tab)));

    // The page itself, naming the framed page as its address, is not let through.
    const nlohmann::json forged = {{"t", "guess"},    {"api", "test"},
                                   {"method", "who"}, {"args", nlohmann::json::array()},
                                   {"url", framed},   {"top", false}};
    // The web page looks up the frame handler named after the host label; the forged message is
    // dumped to a JSON string, then dumped again to become a quoted string in the script.
    const nlohmann::json answer =
        run_json(tab, "const port = window.webkit.messageHandlers['vanuExtFrame_" + context->host_label() +
                          "']; return port ? await port.postMessage(" + nlohmann::json(forged.dump()).dump() +
                          ") : 'no handler';");
    // The handler's reply is a JSON string; parsing with exceptions off turns unparseable text
    // into a discarded value that fails the comparison.
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    EXPECT_EQ(nlohmann::json::parse(answer.get<std::string>(), nullptr, false),
              nlohmann::json({{"ok", false}, {"error", "Not allowed"}}))
        << answer.dump();
    // Calls from every source are counted, so the forged post added none.
    EXPECT_EQ(calls_.size(), 1u) << "only the framed page's call reached the extension";
}

// A sandboxed page runs its inline scripts (eval too, unless its policy says otherwise) in an origin
// of its own, without the extension's API, framed or on its own; it and the page that frames it
// talk through postMessage. The framing page keeps the extension pages' policy, frames it writes
// included.
TEST_F(ExtensionPages, SandboxedPagesRunInAnOriginOfTheirOwnWithTheirOwnPolicy) {
    // Tries eval, puts the outcome in its title, and answers each message with what it got, its
    // eval result, its origin, whether a chrome.runtime exists and the bridge's type.
    const std::string sandbox_html = R"(<!doctype html><script>
        let evaluated = 'blocked';
        try { evaluated = eval('6 * 7'); } catch (error) {}
        document.title = 'ran ' + evaluated;
        addEventListener('message', e => e.source.postMessage({got: e.data, evaluated, origin: self.origin,
            api: typeof chrome === 'undefined' || chrome.runtime === undefined ? 'none' : 'some',
            bridge: typeof __vanuExt}, '*'));
        </script>)";
    // The framing page records every message with its origin, tries eval itself, writes a srcdoc
    // frame whose inline script would post, and pings the sandboxed frame once it loads.
    const std::string page_js = R"(
        window.heard = [];
        addEventListener('message', e => heard.push({from: e.origin, data: e.data}));
        window.ownEval = 'blocked';
        try { window.ownEval = eval('1'); } catch (error) {}
        const written = document.createElement('iframe');
        written.srcdoc = "<script>parent.postMessage('written frame ran', '*')<\/script>";
        document.body.append(written);
        const sandboxed = document.createElement('iframe');
        sandboxed.onload = () => sandboxed.contentWindow.postMessage('ping', '*');
        sandboxed.src = 'sandbox.html';
        document.body.append(sandboxed);
    )";
    // One manifest and the eval result its sandboxed page must show.
    struct Row {
        const char* name;
        const char* manifest;
        nlohmann::json evaluated;  // what eval gives in the sandboxed page
    };
    // With no sandbox policy eval gives 42; the manifest's own policy has no 'unsafe-eval', so
    // eval is blocked, and allow-same-origin still leaves the origin "null".
    const Row rows[] = {
        {"the browsers' default policy", R"({"manifest_version": 3, "name": "S", "version": "1",
            "sandbox": {"pages": ["sandbox.html"]}})",
         42},
        // A policy of its own, asking to share the extension's origin: it does not.
        {"the manifest's policy", R"({"manifest_version": 2, "name": "S", "version": "1",
            "sandbox": {"pages": ["/sandbox.html"],
                        "content_security_policy": "sandbox allow-scripts allow-same-origin; script-src 'self' 'unsafe-inline'"}})",
         "blocked"},
    };
    controller_->apis().set_shim(vanu::test::read_file(VANU_SOURCE_DIR "/scripts/webext/api_shim.js"));
    int n = 0;
    for (const Row& row : rows) {
        // A fresh label per row (sandboxed0, sandboxed1), since a loaded identifier or host cannot
        // be reused.
        const std::string label = "sandboxed" + std::to_string(n++);
        auto ext = write_extension(label, {
                                              {"manifest.json", row.manifest},
                                              {"page.html", "<!doctype html><body><script src=page.js></script>"},
                                              {"page.js", page_js},
                                              {"sandbox.html", sandbox_html},
                                          });
        auto context = load(ext, label);
        WebKitWebView* view = open_page(*context, "page.html");
        // Waits until the framing page has heard at least one message, up to 30 seconds.
        ASSERT_TRUE(pump_until([&] { return run(view, "return !!window.heard && heard.length > 0;") == "true"; },
                               std::chrono::seconds(30)))
            << row.name;
        pump_for(std::chrono::milliseconds(500));  // a fixed wait: the written frame must stay silent
        // Exactly one message, from origin "null": the sandboxed frame's answer, with no API and
        // no bridge.
        const nlohmann::json expected = {{{"from", "null"},
                                          {"data",
                                           {{"got", "ping"},
                                            {"evaluated", row.evaluated},
                                            {"origin", "null"},
                                            {"api", "none"},
                                            {"bridge", "undefined"}}}}};
        EXPECT_EQ(run_json(view, "return heard;"), expected) << row.name;
        // The framing page keeps the extension pages' policy: its own eval is blocked and it still
        // has chrome.runtime.id.
        EXPECT_EQ(run_json(view, "return [ownEval, typeof chrome.runtime.id];"), nlohmann::json({"blocked", "string"}))
            << row.name;

        // Opened on its own, it is no extension page either.
        WebKitWebView* alone = open_page(*context, "sandbox.html");
        // The title reads "ran blocked" when the row's eval result is the string, and "ran 42"
        // when it is the number.
        EXPECT_EQ(run_json(alone,
                           "return [document.title, self.origin, typeof chrome === 'undefined' || "
                           "chrome.runtime === undefined, typeof __vanuExt];"),
                  nlohmann::json({std::string("ran ") + (row.evaluated.is_string() ? "blocked" : "42"), "null", true,
                                  "undefined"}))
            << row.name;
    }
}

// The extension pages' policy keeps what a browser lets a manifest loosen and no more: version 3
// pages never run inline script or eval, version 2 pages may have eval.
TEST_F(ExtensionPages, ExtensionPagesKeepTheBrowsersFloorWhateverTheManifestAsks) {
    // Manifest version, its content_security_policy value as raw JSON, and what eval must give.
    struct Row {
        const char* version;
        const char* policy;  // as the manifest writes it
        nlohmann::json evaluated;
    };
    // Version 3 object policies asking for unsafe-inline, unsafe-eval, a remote host or a wildcard
    // default still block eval; the version 2 string policy with unsafe-eval lets eval return 1.
    const Row rows[] = {
        {"3",
         R"({"extension_pages": "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://cdn.example; object-src 'self'"})",
         "blocked"},
        {"3", R"({"extension_pages": "default-src * 'unsafe-inline' 'unsafe-eval'"})", "blocked"},
        {"2", R"("script-src 'self' 'unsafe-inline' 'unsafe-eval'; object-src 'self'")", 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        // A fresh label per row (floor0, floor1, floor2) so no identifier or host is reused.
        const std::string label = "floor" + std::to_string(n++);
        // The policy is spliced in unquoted, so each row's text must already be valid JSON for its
        // version.
        auto ext = write_extension(
            label, {
                       {"manifest.json", std::string(R"({"name": "F", "version": "1", "manifest_version": )") +
                                             row.version + R"(, "content_security_policy": )" + row.policy + "}"},
                       {"page.html",
                        "<!doctype html><title>none</title><script>document.title = 'inline ran';</script>"
                        "<script src=page.js></script>"},
                       {"page.js", "window.evaluated = 'blocked'; try { window.evaluated = eval('1'); } catch (e) {}"},
                   });
        auto context = load(ext, label);
        WebKitWebView* view = open_page(*context, "page.html");
        // Both outcomes, 'blocked' and 1, are truthy, so the wait ends once page.js has run.
        ASSERT_TRUE(
            pump_until([&] { return run(view, "return !!window.evaluated;") == "true"; }, std::chrono::seconds(30)))
            << row.policy;
        // The title stays "none" in every row: the inline script never runs, whatever the policy.
        EXPECT_EQ(run_json(view, "return [document.title, evaluated];"), nlohmann::json({"none", row.evaluated}))
            << row.policy;
    }
}

TEST_F(ExtensionPages, FilesAreStreamedWithTheirLengthAndATypeFromTheName) {
    auto ext = write_extension(
        "files", {
                     {"manifest.json", R"({"manifest_version": 3, "name": "Files", "version": "1"})"},
                     {"page.html", "<!doctype html><title>files</title>"},
                     // Looks like a page, but its name says nothing: it is not served as one.
                     {"payload.vanu-unknown", "<!doctype html><html><body><script>1</script></body></html>"},
                     {"empty.txt", ""},
                 });
    // Sparse: large on the page's side, nothing on the disk.
    constexpr std::uintmax_t big = 256u << 20;
    // Written into the "files" extension folder after write_extension, so the extension serves it.
    const fs::path big_file = fs::path(root_.path()) / "files" / "big.bin";
    { std::ofstream(big_file, std::ios::binary).put('\0'); }
    fs::resize_file(big_file, big);
    auto context = load(ext, "files");
    WebKitWebView* view = open_page(*context, "page.html");

    // Reads the body chunk by chunk and counts bytes, so the page never holds it all at once.
    const char* read_body =
        "const r = await fetch(NAME_); let n = 0; const reader = r.body.getReader();"
        " for (;;) { const {done, value} = await reader.read(); if (done) break; n += value.length; }"
        " return {status: r.status, type: r.headers.get('content-type'), length: r.headers.get('content-length'),"
        " read: n};";
    auto fetch_in_page = [&](const std::string& name) {
        std::string body = read_body;
        // Swaps the 5-character NAME_ placeholder for the file name as a JSON string literal.
        body.replace(body.find("NAME_"), 5, nlohmann::json(name).dump());
        return run_json(view, body);
    };

    // Peak resident size of this process before and after the big read.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    auto large = fetch_in_page("big.bin");
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(large["status"], 200);
    // The length header is the full size as text, "268435456".
    EXPECT_EQ(large["length"], std::to_string(big));
    EXPECT_EQ(large["read"], big);
    // Read whole, the file would have been in this process's memory at least once.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, static_cast<long>(big / 1024 / 4)) << "kB";

    auto unknown = fetch_in_page("payload.vanu-unknown");
    // An unknown name gives application/octet-stream, even though the content is HTML.
    EXPECT_EQ(unknown["type"], "application/octet-stream");
    // The payload string is 59 bytes long, and all of it arrives.
    EXPECT_EQ(unknown["read"], 59);
    auto empty = fetch_in_page("empty.txt");
    EXPECT_EQ(empty["status"], 200);
    // An empty file is still a 200 with length "0" and its type from the .txt name.
    EXPECT_EQ(empty["length"], "0");
    EXPECT_EQ(empty["type"], "text/plain");
}

TEST_F(ExtensionPages, LoadingRefusesTakenIdentifiersAndHosts) {
    auto ext = write_extension("twice", {{"manifest.json", R"({"manifest_version": 3, "name": "T", "version": "1"})"}});
    // Loaded with "same" as host label, so later contexts clash by identifier or by base URL.
    auto first = load(ext, "same");
    // Loading the already-loaded context again is refused with its own message.
    auto again = controller_->load(first);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The extension context is already loaded");

    // A second context for the same extension with the taken identifier "same".
    auto same_id = webext::Context::for_extension(ext);
    ASSERT_TRUE(same_id->set_unique_identifier("same"));
    auto refused_id = controller_->load(same_id);
    ASSERT_FALSE(refused_id);
    EXPECT_EQ(refused_id.error(), "An extension with the same identifier is already loaded");

    // A new identifier, but the base URL of the loaded context.
    auto same_host = webext::Context::for_extension(ext);
    ASSERT_TRUE(same_host->set_unique_identifier("other"));
    ASSERT_TRUE(same_host->set_base_url("webkit-extension://same"));
    auto refused_host = controller_->load(same_host);
    ASSERT_FALSE(refused_host);
    EXPECT_EQ(refused_host.error(), "The base URL is already in use");
    // The refused context offers no web view configuration.
    EXPECT_FALSE(same_host->web_view_config());

    // Once loaded, identifier and base URL are fixed; bad base URLs are refused before.
    EXPECT_FALSE(first->set_unique_identifier("new"));
    EXPECT_FALSE(first->set_base_url("webkit-extension://new/"));
    // Refused: another scheme, an empty host, an upper-case host and a host with a space.
    for (const char* bad : {"https://x/", "webkit-extension://", "webkit-extension://UP/", "webkit-extension://a b/"})
        EXPECT_FALSE(same_host->set_base_url(bad)) << bad;
    // Unloading frees the base URL, so the context refused before now loads.
    ASSERT_TRUE(controller_->unload(first));
    EXPECT_FALSE(first->is_loaded());
    EXPECT_TRUE(controller_->load(same_host));
}

TEST_F(ExtensionPages, UnloadingTakesScriptsFilesAndApisAway) {
    auto ext = write_extension("gone", {
                                           {"manifest.json", R"({"manifest_version": 3, "name": "Gone", "version": "1",
            "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["cs.js"], "run_at": "document_start"}]})"},
                                           {"cs.js", "document.documentElement.dataset.gone = 'ran';"},
                                           {"page.html", "<!doctype html><title>gone</title>"},
                                       });
    // Its content script runs at document_start on pages of the test server.
    auto context = load(ext, "gone");
    WebKitWebView* page = open_page(*context, "page.html");
    WebKitWebView* tab = open_tab();
    ASSERT_TRUE(load_page(tab, server_.url("/")));
    // The content script marked the web tab's document.
    EXPECT_EQ(run_json(tab, "return document.documentElement.dataset.gone || null;"), "ran");
    ASSERT_TRUE(controller_->unload(context));
    // A fresh load after unloading shows no mark: the content script was removed.
    ASSERT_TRUE(load_page(tab, server_.url("/")));
    EXPECT_EQ(run_json(tab, "return document.documentElement.dataset.gone || null;"), nullptr);
    const char* call =
        "try { await __vanuExt.call('test', 'echo', []); return 'answered'; } catch (e) { return e.message; }";
    // The extension page that stays open is refused its API calls.
    EXPECT_EQ(run_json(page, call), "Not allowed");
    // no-store sends the request to the scheme handler, which no longer serves the file.
    EXPECT_EQ(run_json(page, "return (await fetch('page.html', {cache: 'no-store'})).status;"), 404);
    // A page that outlives its controller is refused too, without harm.
    controller_.reset();
    EXPECT_EQ(run_json(page, call), "Not allowed");
}

TEST_F(ExtensionPages, PermissionMapsAnswerHonestly) {
    auto ext = write_extension("perms", {{"manifest.json", R"({"manifest_version": 3, "name": "P", "version": "1",
        "permissions": ["storage"], "optional_permissions": ["tabs"], "host_permissions": ["https://*.example.com/*"]})"}});
    // Created but never loaded; the permission map works on its own.
    auto context = webext::Context::for_extension(ext);
    // Nothing has been set yet, so the status is Unknown.
    EXPECT_EQ(context->permission_status("storage"), webext::PermissionStatus::Unknown);
    context->set_permission_status("storage", webext::PermissionStatus::GrantedExplicitly);
    // Granted with an expiry one second in the past, so it has lapsed.
    context->set_permission_status("tabs", webext::PermissionStatus::GrantedExplicitly,
                                   std::chrono::system_clock::now() - std::chrono::seconds(1));
    // The first requested pattern, granted explicitly; it must cover a.example.com for the access
    // check that follows.
    context->set_permission_status(ext->all_requested_match_patterns()[0], webext::PermissionStatus::GrantedExplicitly);
    EXPECT_TRUE(context->has_permission("storage"));
    EXPECT_FALSE(context->has_permission("tabs")) << "expired";
    EXPECT_TRUE(context->has_access_to_url("https://a.example.com/x"));
    EXPECT_FALSE(context->has_access_to_url("https://example.org/"));
    auto narrow = webext::MatchPattern::parse("https://b.example.com/path/*");
    // A narrower pattern inside the granted one is granted implicitly.
    EXPECT_EQ(context->permission_status(*narrow), webext::PermissionStatus::GrantedImplicitly);
    // No options page in the manifest gives an empty URL.
    EXPECT_EQ(context->options_page_url(), "");
}

TEST_F(ExtensionPages, TheControllerKeepsTabsAndWindowsAsReported) {
    // A window double whose tab list the test fills by hand.
    struct Window : webext::ExtWindow {
        std::vector<std::shared_ptr<webext::ExtTab>> list;
        std::vector<std::shared_ptr<webext::ExtTab>> tabs() const override { return list; }
    };
    // Records events by name in arrival order; tab updates are only counted, since a load sends
    // several.
    struct Seen : webext::ControllerObserver {
        std::vector<std::string> events;
        void window_opened(const std::shared_ptr<webext::ExtWindow>&) override { events.push_back("window"); }
        void window_focused(const std::shared_ptr<webext::ExtWindow>&) override { events.push_back("focus"); }
        void tab_opened(const std::shared_ptr<webext::ExtTab>&) override { events.push_back("open"); }
        void tab_activated(const std::shared_ptr<webext::ExtTab>&, const std::shared_ptr<webext::ExtTab>&) override {
            events.push_back("activate");
        }
        void tab_closed(const std::shared_ptr<webext::ExtTab>&, bool closing) override {
            events.push_back(closing ? "close-window" : "close");
        }
        void tab_updated(const std::shared_ptr<webext::ExtTab>&) override { ++updates; }
        int updates = 0;
    } seen;
    controller_->add_observer(&seen);
    auto window = std::make_shared<Window>();
    controller_->did_open_window(window);
    controller_->did_open_window(window);  // once is enough
    WebKitWebView* view = open_tab();
    // The tab object recorded for the view open_tab just made.
    auto tab = tabs_.back();
    window->list.push_back(tab);
    // Activated with no previous tab.
    controller_->did_activate_tab(tab, nullptr);
    controller_->did_focus_window(window);
    ASSERT_TRUE(load_page(view, server_.url("/")));
    EXPECT_GE(seen.updates, 2) << "start and end of the load, and the title";
    const int id = controller_->tab_id(tab);
    // Tab ids start above zero, and the id maps back to the same tab.
    EXPECT_GT(id, 0);
    EXPECT_EQ(controller_->tab_for_id(id), tab);
    EXPECT_EQ(controller_->tab_for_web_view(view), tab);
    EXPECT_EQ(controller_->focused_window(), window);
    EXPECT_EQ(controller_->open_windows().size(), 1u);
    EXPECT_EQ(controller_->window_for_id(controller_->window_id(window)), window);
    // Closed alone, not with its window, so the observer writes "close".
    controller_->did_close_tab(tab, false);
    EXPECT_EQ(controller_->tab_for_id(id), nullptr);
    // One "window" despite the two open calls, and no updates in the list.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"window", "open", "activate", "focus", "close"}));
    // A tab seen again later gets a new number.
    EXPECT_NE(controller_->tab_id(tab), id);
    // Closing the only window leaves none open and clears the focus.
    controller_->did_close_window(window);
    EXPECT_TRUE(controller_->open_windows().empty());
    EXPECT_EQ(controller_->focused_window(), nullptr);
    controller_->remove_observer(&seen);
}

// Whoever loads a web-accessible file is judged by its own document, however it loads it: another
// site's frame inside a listed page is refused what the page itself is given, before or after it,
// in the same web process.
TEST_F(ExtensionPages, WebAccessibleFilesAreJudgedByTheDocumentThatLoadsThem) {
    // Three web-accessible files, one per kind of load: a script, an image and a style sheet.
    auto ext = write_extension("subres",
                               {
                                   {"manifest.json", R"({"manifest_version": 3, "name": "Subres", "version": "1",
                             "web_accessible_resources": [{"resources": ["public/*"], "matches": ["http://127.0.0.1/*"]}]})"},
                                   {"public/run.js", "window.ran = (window.ran || 0) + 1;"},
                                   {"public/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/>"},
                                   {"public/look.css", "#styled { width: 7px; }"},
                               });
    // Loaded as host "subres", the host the probe addresses.
    load(ext, "subres");
    // The unlisted site whose probe sits inside the listed page.
    vanu::test::HttpServer other("127.0.0.2");
    // Loads a file of the extension as `kind` and says whether it came; a framed probe does so when
    // its parent asks.
    const std::string probe = R"(<!doctype html><div id=styled></div><script>
        const base = 'webkit-extension://subres/public/';
        const element = {
            script: () => Object.assign(document.createElement('script'), {src: base + 'run.js'}),
            image: () => Object.assign(document.createElement('img'), {src: base + 'pic.svg'}),
            style: () => Object.assign(document.createElement('link'), {rel: 'stylesheet', href: base + 'look.css'}),
        };
        window.load = kind => new Promise(done => {
            const el = element[kind]();
            el.onload = () => done(kind !== 'style' || getComputedStyle(styled).width === '7px' ? 'loaded' : 'unstyled');
            el.onerror = () => done('refused');
            document.head.append(el);
        });
        addEventListener('message', async e => {
            if (e.source === parent && e.data.ask) parent.postMessage({answer: e.data.ask, result: await load(e.data.ask)}, '*');
        });
        window.ask = kind => new Promise(done => {
            addEventListener('message', function heard(e) {
                if (e.source !== frames[0] || e.data.answer !== kind) return;
                removeEventListener('message', heard);
                done(e.data.result);
            });
            frames[0].postMessage({ask: kind}, '*');
        });
        </script>)";
    // The listed page frames the unlisted site's probe; both run the same probe script.
    server_.page("/framing", probe + "<iframe src='" + other.url("/probe") + "'></iframe>");
    other.page("/probe", probe);
    struct Row {
        const char* kind;
        bool page_first;
    };
    // Every kind in both orders, so a file fetched first by one document cannot serve the other
    // from a cache.
    const std::vector<Row> rows = {{"script", true},  {"image", true},  {"style", true},
                                   {"script", false}, {"image", false}, {"style", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + (row.page_first ? ", the page first" : ", the frame first"));
        // A fresh tab per row keeps earlier loads from carrying over.
        WebKitWebView* tab = open_tab();
        ASSERT_TRUE(load_page(tab, server_.url("/framing")));
        // The frame exists and the ask helper is defined before anything is asked.
        ASSERT_TRUE(wait_for(tab, "frames.length === 1 && typeof ask === 'function'"));
        // The kind as a JSON string literal for the scripts below.
        const std::string kind = nlohmann::json(row.kind).dump();
        const auto page = [&] {
            return run_json(tab, "return await load(" + kind + ");", "", std::chrono::seconds(30));
        };
        const auto frame = [&] {
            return run_json(tab, "return await ask(" + kind + ");", "", std::chrono::seconds(30));
        };
        // The listed page always loads the file, and the framed unlisted probe is always refused,
        // in either order.
        if (row.page_first) {
            EXPECT_EQ(page(), "loaded");
            EXPECT_EQ(frame(), "refused");
        } else {
            EXPECT_EQ(frame(), "refused");
            EXPECT_EQ(page(), "loaded");
        }
    }
}

}  // namespace
}  // namespace webext_test
