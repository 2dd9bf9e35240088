// Scripts an extension registers through chrome.scripting: they run in documents loaded after the
// call (as and where manifest content scripts run), updates and unregistering apply to the next
// documents, those that persist come back after a restart, and bad input gets the browsers' errors.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Registers content scripts through the "registered-scripts" fixture extension. The tests then
// open tabs and read the records that the fixture scripts leave on each document, to see which
// scripts ran, when they ran and in which world.
class RegisteredScripts : public FixtureExtensionTest {
protected:
    void SetUp() override {
        FixtureExtensionTest::SetUp();
        // pageSecret is set only in the top document's own world. A record therefore reads
        // "string" when written from the page's world, and "undefined" when written from the
        // extension's world or from the framed /other.html.
        server_.page("/framed.html",
                     "<!doctype html><title>Framed</title><p id=p>top</p><iframe src='/other.html'></iframe>"
                     "<script>window.pageSecret = 'from the page';</script>");
    }

    // The extension is always loaded under the name "registrar". After a restart, that is what
    // lets it find the scripts it stored before.
    std::shared_ptr<webext::Context> load(const Files& files = fixture_extension("registered-scripts")) {
        return load_extension("registrar", files);
    }

    // Runs `body` in the background and gives what it returns, or the error text it ends with.
    json background(const std::shared_ptr<webext::Context>& context, const std::string& body) {
        // The body runs inside an async function. A throw or a rejection comes back as the text
        // "error: " followed by the message, which the error tables compare against.
        return run(context->background_web_view(),
                   "try { return await (async () => {" + body + "})(); } catch (e) { return 'error: ' + e.message; }");
    }

    // What registered scripts noted in a new tab showing `path`, once its manifest script (which
    // runs after them) has run.
    json ran_in(const std::string& path, WebKitWebView** tab_out = nullptr) {
        // A new tab is opened on every call, so each check runs in a document loaded after the
        // latest registration change.
        WebKitWebView* tab = open_tab(server_.url(path));
        if (tab_out) *tab_out = tab;
        // The wait is for the "settled" mark that the manifest script sets. Registered scripts run
        // before it, so their records are complete once the mark appears. With no records, the
        // result is an empty array.
        wait_for_data(tab, "settled");
        return run(tab, "return JSON.parse(document.documentElement.dataset.ran || '[]');");
    }

    // Reduces the records to the name of the script that wrote each one, in order. A record
    // without a file name shows as "?".
    static std::vector<std::string> files_of(const json& ran) {
        std::vector<std::string> files;
        for (const auto& record : ran) files.push_back(record.value("file", "?"));
        return files;
    }
};

using Names = std::vector<std::string>;

TEST_F(RegisteredScripts, RunInPagesLoadedAfterRegisteringAndFollowUpdatesAndUnregistering) {
    auto context = load();
    ASSERT_TRUE(context);
    WebKitWebView* before = nullptr;
    // Nothing is registered yet, and this tab is kept to check later that it never gains any
    // records.
    EXPECT_EQ(files_of(ran_in("/page.html", &before)), Names{});

    // registerContentScripts resolves with undefined, and the call returns true only when it does.
    EXPECT_EQ(background(context, R"(
return await chrome.scripting.registerContentScripts([
  {id: 'mark', matches: ['http://127.0.0.1/page*'], js: ['mark.js'], css: ['style.css'], runAt: 'document_end'},
  {id: 'other', matches: ['http://127.0.0.1/other*'], js: ['other.js']}]) === undefined;)"),
              true);
    WebKitWebView* after = nullptr;
    const json ran = ran_in("/page.html", &after);
    ASSERT_EQ(files_of(ran), Names{"mark"});
    // "mark" ran at document_end in the extension's world. It sees the extension API, does not see
    // the page's secret, and finds the document "interactive". The registered style.css also
    // applied, as shown by the p element's color.
    EXPECT_EQ(ran[0]["api"], true) << "the extension's own world";
    EXPECT_EQ(ran[0]["secret"], "undefined");
    EXPECT_EQ(ran[0]["state"], "interactive");
    EXPECT_EQ(run(after, "return getComputedStyle(document.getElementById('p')).color;"), "rgb(1, 2, 3)");
    EXPECT_EQ(files_of(ran_in("/other.html")), Names{"other"});
    // The page loaded before the call keeps what it had, as in browsers.
    EXPECT_EQ(run(before, "return document.documentElement.dataset.ran || 'none';"), "none");

    // An update changes only what it names; the next documents follow it.
    EXPECT_EQ(background(context, R"(
await chrome.scripting.updateContentScripts([{id: 'mark', matches: ['http://127.0.0.1/other*']}]);
return await chrome.scripting.getRegisteredContentScripts({ids: ['mark']});)"),
              json::parse(R"([{"id": "mark", "matches": ["http://127.0.0.1/other*"], "js": ["mark.js"],
                "css": ["style.css"], "runAt": "document_end", "allFrames": false, "matchOriginAsFallback": false,
                "world": "ISOLATED", "persistAcrossSessions": true}])"));
    EXPECT_EQ(files_of(ran_in("/page.html")), Names{});
    // On other.html, "mark" now runs before "other", and the comparison checks that order.
    EXPECT_EQ(files_of(ran_in("/other.html")), (Names{"mark", "other"}));

    // Unregistering some, then all, with the callback form.
    EXPECT_EQ(background(context, R"(
await new Promise((done) => chrome.scripting.unregisterContentScripts({ids: ['other']}, done));
return (await chrome.scripting.getRegisteredContentScripts()).map((s) => s.id);)"),
              json::array({"mark"}));
    EXPECT_EQ(files_of(ran_in("/other.html")), Names{"mark"});
    // Called with no filter, unregisterContentScripts removes every script, and the next page gets
    // none.
    EXPECT_EQ(background(context, R"(
await chrome.scripting.unregisterContentScripts();
return await chrome.scripting.getRegisteredContentScripts();)"),
              json::array());
    EXPECT_EQ(files_of(ran_in("/other.html")), Names{});
}

TEST_F(RegisteredScripts, RunWhenWhereAndInTheWorldAsked) {
    auto context = load();
    ASSERT_TRUE(context);
    // The test server's port, used in the pattern of the fourth case.
    const std::string port = std::to_string(server_.port());
    struct Case {
        const char* what;
        std::string script;  // the registration, without id and js
        json expected;       // the records of the framed page, top frame first
    };
    // With runAt document_start the document is still "loading", at document_end it is
    // "interactive", and at the default document_idle it is "complete". In the MAIN world the API
    // is missing and the top frame's secret is visible. With allFrames, the framed /other.html
    // also gets a record, with top false and no secret, since only the top document sets it.
    const Case cases[] = {
        {"start, extension's world", "matches: ['http://127.0.0.1/framed*'], runAt: 'document_start'",
         json::parse(R"([{"top": true, "state": "loading", "api": true, "secret": "undefined"}])")},
        {"end, page's world", "matches: ['http://127.0.0.1/framed*'], runAt: 'document_end', world: 'MAIN'",
         json::parse(R"([{"top": true, "state": "interactive", "api": false, "secret": "string"}])")},
        {"idle, page's world", "matches: ['http://127.0.0.1/framed*'], world: 'MAIN'",
         json::parse(R"([{"top": true, "state": "complete", "api": false, "secret": "string"}])")},
        // A port in the pattern is matched frame by frame in the web process.
        {"all frames by port, page's world",
         "matches: ['http://127.0.0.1:" + port + "/*'], allFrames: true, runAt: 'document_end', world: 'MAIN'",
         json::parse(R"([{"top": false, "state": "interactive", "api": false, "secret": "undefined"},
                         {"top": true, "state": "interactive", "api": false, "secret": "string"}])")},
        {"all frames, extension's world", "matches: ['http://127.0.0.1/*'], allFrames: true, runAt: 'document_end'",
         json::parse(R"([{"top": false, "state": "interactive", "api": true, "secret": "undefined"},
                         {"top": true, "state": "interactive", "api": true, "secret": "undefined"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All scripts are removed first, so only this case's 'case' registration runs on the page.
        ASSERT_EQ(background(context,
                             "await chrome.scripting.unregisterContentScripts();"
                             "await chrome.scripting.registerContentScripts([{id: 'case', js: ['mark.js'], " +
                                 c.script + "}]); return true;"),
                  true);
        json ran = ran_in("/framed.html");
        // Every record comes from mark.js, so the file name carries nothing and is dropped before
        // comparing.
        for (auto& record : ran) record.erase("file");
        // Frames load in their own time: compare without their order.
        std::sort(ran.begin(), ran.end());
        json expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ran, expected);
    }
}

TEST_F(RegisteredScripts, ScriptsRunOnlyWhereTheExtensionHasHostPermission) {
    // The host permission covers only /page*. The manifest's settled.js also matches only /page*.
    Files files = fixture_extension("registered-scripts");
    files["manifest.json"] = R"({"manifest_version": 3, "name": "Narrow", "version": "1",
  "permissions": ["scripting"], "host_permissions": ["http://127.0.0.1/page*"],
  "background": {"service_worker": "background.js"},
  "content_scripts": [{"matches": ["http://127.0.0.1/page*"], "js": ["settled.js"]}]})";
    auto context = load(files);
    ASSERT_TRUE(context);
    // Accepted, as browsers accept it, but run only where the extension may run.
    EXPECT_EQ(background(context, R"(
await chrome.scripting.registerContentScripts([
  {id: 'wide', matches: ['<all_urls>'], js: ['mark.js'], runAt: 'document_end'},
  {id: 'elsewhere', matches: ['http://127.0.0.1/other*'], js: ['other.js'], runAt: 'document_end'}]);
return (await chrome.scripting.getRegisteredContentScripts()).map((s) => s.matches[0]);)"),
              json::parse(R"(["<all_urls>", "http://127.0.0.1/other*"])"));
    // The <all_urls> script runs on page.html only because the host permission covers that page.
    EXPECT_EQ(files_of(ran_in("/page.html")), Names{"mark"});
    // Scripts at document end have run once the load has finished.
    WebKitWebView* other = open_tab(server_.url("/other.html"));
    EXPECT_EQ(run(other, "return document.documentElement.dataset.ran || 'none';"), "none");
}

TEST_F(RegisteredScripts, PersistentScriptsComeBackAfterARestart) {
    auto context = load();
    ASSERT_TRUE(context);
    // "kept" persists by default, while "once" asks not to outlive this session. Both run until
    // the restart.
    ASSERT_EQ(background(context, R"(
await chrome.scripting.registerContentScripts([
  {id: 'kept', matches: ['http://127.0.0.1/page*'], js: ['mark.js']},
  {id: 'once', matches: ['http://127.0.0.1/page*'], js: ['other.js'], persistAcrossSessions: false}]);
return true;)"),
              true);
    EXPECT_EQ(files_of(ran_in("/page.html")), (Names{"mark", "other"}));
    context.reset();
    stop_controller();

    // The restart uses the same data folder, and the extension is loaded under the same name, so
    // its stored registrations are found.
    start_controller(temp_.file("extension-data"));
    context = load();
    ASSERT_TRUE(context);
    EXPECT_EQ(background(context, "return (await chrome.scripting.getRegisteredContentScripts()).map((s) => s.id);"),
              json::array({"kept"}));
    EXPECT_EQ(files_of(ran_in("/page.html")), Names{"mark"});

    // Unregistered, it stays gone after the next restart too.
    ASSERT_EQ(background(context, "await chrome.scripting.unregisterContentScripts({ids: ['kept']}); return true;"),
              true);
    context.reset();
    stop_controller();
    start_controller(temp_.file("extension-data"));
    context = load();
    ASSERT_TRUE(context);
    EXPECT_EQ(background(context, "return await chrome.scripting.getRegisteredContentScripts();"), json::array());
    EXPECT_EQ(files_of(ran_in("/page.html")), Names{});
}

TEST_F(RegisteredScripts, BadInputGetsTheBrowsersErrorsAndChangesNothing) {
    Files files = fixture_extension("registered-scripts");
    // The file is written one level above the extension's folder. The later '../outside.js' case
    // expects it to be refused as if it were missing.
    files["../outside.js"] = "document.title = 'outside';";  // beside the extension's folder
    auto context = load(files);
    ASSERT_TRUE(context);
    // Script 'a' is registered before the table runs. The duplicate, update and unregister cases
    // depend on it existing, and the final checks expect it unchanged.
    ASSERT_EQ(background(context, R"(
await chrome.scripting.registerContentScripts([{id: 'a', matches: ['http://127.0.0.1/*'], js: ['mark.js']}]);
return true;)"),
              true);
    // The shared prefix of the schema errors raised for the first element of the scripts array.
    const std::string reg =
        "Error in invocation of scripting.registerContentScripts(array scripts, optional function "
        "callback): Error at parameter 'scripts': Error at index 0: ";
    const std::string M = "matches: ['http://127.0.0.1/*']";
    struct Case {
        std::string call;
        std::string error;
    };
    // Every case must be refused. Some are caught by the schema, with the prefixed messages.
    // Others are caught by the checks on ids, patterns, files and existence, with the bare
    // messages. Several pair a valid part with a bad one, such as ['a', 'zz'] in unregister or a
    // duplicate id inside one update, and the checks after the loop show that the valid part had
    // no effect either.
    const Case cases[] = {
        {"registerContentScripts([{id: 'a', " + M + ", js: ['mark.js']}])", "Duplicate script ID 'a'"},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['mark.js']}, {id: 'b', " + M + ", js: ['mark.js']}])",
         "Duplicate script ID 'b'"},
        {"registerContentScripts([{id: '_b', " + M + ", js: ['mark.js']}])",
         "Script's ID '_b' must not start with '_'"},
        {"registerContentScripts([{id: '', " + M + ", js: ['mark.js']}])", "Script's ID must not be empty"},
        {"registerContentScripts([{id: 'b', js: ['mark.js']}])", "Script with ID 'b' must specify 'matches'."},
        {"registerContentScripts([{id: 'b', matches: [], js: ['mark.js']}])",
         "Script with ID 'b' must specify at least one match."},
        {"registerContentScripts([{id: 'b', matches: ['nope'], js: ['mark.js']}])",
         "Script with ID 'b' has invalid value for matches[0]: Missing scheme separator."},
        {"registerContentScripts([{id: 'b', " + M + ", excludeMatches: ['nope'], js: ['mark.js']}])",
         "Script with ID 'b' has invalid value for exclude_matches[0]: Missing scheme separator."},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['missing.js']}])",
         "Could not load javascript 'missing.js' for script."},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['../outside.js']}])",
         "Could not load javascript '../outside.js' for script."},
        {"registerContentScripts([{id: 'b', " + M + ", css: ['missing.css']}])",
         "Could not load css 'missing.css' for script."},
        {"registerContentScripts([{id: 'b', " + M + ", js: [], css: []}])",
         "Script with ID 'b' must specify at least one js or css file."},
        {"registerContentScripts([{" + M + ", js: ['mark.js']}])", reg + "Missing required property 'id'."},
        {"registerContentScripts([{id: 3, " + M + "}])",
         reg + "Error at property 'id': Invalid type: expected string, found integer."},
        {"registerContentScripts([{id: 'b', matches: 'http://127.0.0.1/*', js: ['mark.js']}])",
         reg + "Error at property 'matches': Invalid type: expected array, found string."},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['mark.js'], runAt: 'later'}])",
         reg + "Error at property 'runAt': Value must be one of document_end, document_idle, document_start."},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['mark.js'], world: 'OTHER'}])",
         reg + "Error at property 'world': Value must be one of ISOLATED, MAIN."},
        {"registerContentScripts([{id: 'b', " + M + ", js: ['mark.js'], bogus: 1}])",
         reg + "Unexpected property: 'bogus'."},
        {"registerContentScripts({id: 'b', " + M + ", js: ['mark.js']})",
         "Error in invocation of scripting.registerContentScripts(array scripts, optional function callback): No "
         "matching signature."},
        {"updateContentScripts([{id: 'zz', " + M + "}])",
         "Script with ID 'zz' does not exist or is not fully registered"},
        {"updateContentScripts([{id: 'a', matches: []}])", "Script with ID 'a' must specify at least one match."},
        {"updateContentScripts([{id: 'a', js: ['missing.js']}])", "Could not load javascript 'missing.js' for script."},
        {"updateContentScripts([{id: 'a', allFrames: true}, {id: 'a', allFrames: false}])", "Duplicate script ID 'a'"},
        {"unregisterContentScripts({ids: ['zz']})", "Nonexistent script ID 'zz'"},
        {"unregisterContentScripts({ids: ['a', 'zz']})", "Nonexistent script ID 'zz'"},
        {"unregisterContentScripts({ids: ['_a']})", "Script's ID '_a' must not start with '_'"},
        {"getRegisteredContentScripts('a')",
         "Error in invocation of scripting.getRegisteredContentScripts(optional scripting.ContentScriptFilter "
         "filter, optional function callback): No matching signature."},
        {"unregisterContentScripts({ids: 'a'})",
         "Error in invocation of scripting.unregisterContentScripts(optional scripting.ContentScriptFilter filter, "
         "optional function callback): Error at parameter 'filter': Error at property 'ids': Invalid type: expected "
         "array, found string."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The trailing "no error" makes a call that resolves show up as a mismatch, instead of
        // passing unnoticed.
        EXPECT_EQ(background(context, "await chrome.scripting." + c.call + "; return 'no error';"),
                  "error: " + c.error);
    }
    // The same through a callback, as lastError.
    EXPECT_EQ(background(context, R"(
return await new Promise((done) => chrome.scripting.unregisterContentScripts({ids: ['zz']},
  () => done(chrome.runtime.lastError && chrome.runtime.lastError.message)));)"),
              "Nonexistent script ID 'zz'");
    // Nothing was half done: 'a' is as it was, alone.
    EXPECT_EQ(background(context, R"(
return (await chrome.scripting.getRegisteredContentScripts()).map((s) => [s.id, s.matches, s.js, s.allFrames]);)"),
              json::parse(R"([["a", ["http://127.0.0.1/*"], ["mark.js"], false]])"));
    // 'a' still runs in newly loaded documents.
    EXPECT_EQ(files_of(ran_in("/other.html")), Names{"mark"});
}

TEST_F(RegisteredScripts, OnlyExtensionsWithThePermissionHaveTheCalls) {
    Files files = fixture_extension("registered-scripts");
    files["manifest.json"] = R"({"manifest_version": 3, "name": "No scripting", "version": "1",
  "host_permissions": ["http://127.0.0.1/*"], "background": {"service_worker": "background.js"}})";
    auto context = load(files);
    ASSERT_TRUE(context);
    // Without the scripting permission the namespace is still present, because the call is made
    // instead of returning 'none'. Its calls fail with "Not supported".
    EXPECT_EQ(background(context, R"(
const s = chrome.scripting;
return s ? await s.registerContentScripts([{id: 'a', matches: ['http://127.0.0.1/*'], js: ['mark.js']}]) : 'none';)"),
              "error: Not supported: scripting.registerContentScripts");
}

}  // namespace
}  // namespace ext_api_test
