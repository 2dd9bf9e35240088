// chrome.cookies on the app's own cookie store: a cookie the extension sets is sent by the page's
// requests and read by document.cookie, one the page or the server sets is seen by the extension
// and told to onChanged, and calls outside its host permissions get the browsers' errors.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Tests that chrome.cookies reads and writes the same cookie store the app's pages use, driving
// the fixture extension "cookies" from its background page against a tab served by server_. SetUp
// adds two routes: /echo returns the request's Cookie header, so a fetch shows exactly what a
// request carried, and /set answers with an HttpOnly cookie. Each step runs script through run()
// in the background or the tab and compares the JSON result. The first test builds up cookies from
// three sources and then clears them through the extension. It also reads self.changes, the list
// the background keeps of onChanged events. The second test checks each refused call's error text,
// that cookies of a host outside the extension's permissions stay hidden, and that the namespace
// is absent without the permission.
class ExtensionCookies : public FixtureExtensionTest {
protected:
    void SetUp() override {
        FixtureExtensionTest::SetUp();
        server_.route("/echo", [](const vanu::test::HttpRequest& request) {
            vanu::test::HttpResponse response;
            response.content_type = "text/plain";
            response.body = request.header("cookie");
            return response;
        });
        // The HttpOnly cookie lasts an hour (Max-Age 3600); document.cookie cannot see it, but the
        // extension's getAll and get must.
        server_.route("/set", [](const vanu::test::HttpRequest&) {
            vanu::test::HttpResponse response;
            response.headers.push_back({"Set-Cookie", "fromServer=s; Path=/; HttpOnly; Max-Age=3600"});
            return response;
        });
    }
};

TEST_F(ExtensionCookies, ThePageAndTheExtensionShareOneStore) {
    WebKitWebView* background = load_fixture("cookies", "cookies");
    ASSERT_TRUE(background);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const std::string site = server_.url("/");

    // Set by the extension: the page's own request sends it and document.cookie reads it.
    const json set = run(background, "return await chrome.cookies.set({url: " + json(site).dump() +
                                         ", name: 'fromExt', value: 'e1', expirationDate: 4102444800});");
    // Set with no domain, the cookie is host-only for the URL's host, and its expirationDate makes
    // it a persistent cookie rather than a session one; storeId "0" is the app's one store.
    EXPECT_EQ(set["name"], "fromExt");
    EXPECT_EQ(set["value"], "e1");
    EXPECT_EQ(set["domain"], "127.0.0.1");
    EXPECT_EQ(set["hostOnly"], true);
    EXPECT_EQ(set["path"], "/");
    EXPECT_EQ(set["session"], false);
    EXPECT_EQ(set["expirationDate"], 4102444800.0);
    EXPECT_EQ(set["storeId"], "0");
    // /echo returns the whole Cookie header, so exactly "fromExt=e1" means this cookie, and no
    // other, went with the page's request.
    EXPECT_EQ(run(tab, "return (await fetch('/echo')).text();"), "fromExt=e1");
    EXPECT_EQ(run(tab, "return document.cookie;"), "fromExt=e1");

    // Set by the page and by the server: the extension sees both, with their flags.
    run(tab, "document.cookie = 'fromPage=p1; path=/'; await fetch('/set'); return 0;");
    // Each cookie becomes [name, value, httpOnly, session], and sort() orders these arrays by
    // their string form, which here is by name. fromPage carries no expiry, so it is a session
    // cookie.
    const json all = run(background, "return (await chrome.cookies.getAll({url: " + json(site).dump() +
                                         "})).map((c) => [c.name, c.value, c.httpOnly, c.session]).sort();");
    EXPECT_EQ(all, json::parse(
                       R"([["fromExt","e1",false,false],["fromPage","p1",false,true],["fromServer","s",true,false]])"));
    EXPECT_EQ(run(background,
                  "return (await chrome.cookies.get({url: " + json(site).dump() + ", name: 'fromServer'})).httpOnly;"),
              true);
    // With the callback form, a lookup that finds nothing passes null, which comes back as JSON
    // null.
    EXPECT_EQ(run(background, "return await new Promise((done) => chrome.cookies.get({url: " + json(site).dump() +
                                  ", name: 'none'}, done));"),
              nullptr);

    // onChanged told each addition, and the overwrite and removal that follow.
    run(background, "await chrome.cookies.set({url: " + json(site).dump() +
                        ", name: 'fromPage', value: 'p2'}); await chrome.cookies.remove({url: " + json(site).dump() +
                        ", name: 'fromExt'}); return 0;");
    // fromExt is gone from the header, and fromPage now carries the value p2 set by the extension.
    EXPECT_EQ(run(tab, "return (await fetch('/echo')).text();"), "fromPage=p2; fromServer=s");
    // onChanged events arrive asynchronously, so the test waits for the last one caused here, the
    // removal of fromExt, before reading the list.
    ASSERT_TRUE(wait_for(background, "self.changes.filter((c) => c.cookie.name === 'fromExt' && c.removed).length"));
    const json changes =
        run(background, "return self.changes.map((c) => [c.cookie.name, c.cookie.value, c.removed, c.cause]);");
    // Each expected event is searched for, not compared by position, so their order and any extra
    // events do not matter. The overwrite of fromPage shows as p1 removed with cause "overwrite",
    // then p2 added.
    for (const json& expected : json::parse(R"([["fromExt","e1",false,"explicit"],["fromPage","p1",false,"explicit"],
        ["fromServer","s",false,"explicit"],["fromPage","p1",true,"overwrite"],["fromPage","p2",false,"explicit"],
        ["fromExt","e1",true,"explicit"]])"))
        EXPECT_NE(std::find(changes.begin(), changes.end(), expected), changes.end()) << expected << " in " << changes;

    EXPECT_EQ(run(background, "return await chrome.cookies.getAllCookieStores();"),
              json::parse("[{\"id\": \"0\", \"tabIds\": [" + tab_arg(tab) + "]}]"));
    // getAll({}) with no url lists every cookie the extension reaches; removing each by name at
    // site empties the store for this host.
    run(background, "for (const c of await chrome.cookies.getAll({})) await chrome.cookies.remove({url: " +
                        json(site).dump() + ", name: c.name}); return 0;");
    EXPECT_EQ(run(tab, "return document.cookie;"), "");
}

TEST_F(ExtensionCookies, CallsOutsideItsReachAreRefused) {
    WebKitWebView* background = load_fixture("cookies", "cookies");
    ASSERT_TRUE(background);
    const std::string site = server_.url("/");
    struct Case {
        std::string call;
        std::string error;
    };
    const Case cases[] = {
        {"chrome.cookies.set({url: 'http://example.com/', name: 'a', value: 'b'}, cb)",
         "No host permissions for cookies at url: \"http://example.com/\"."},
        {"chrome.cookies.get({url: 'http://example.com/', name: 'a'}, cb)",
         "No host permissions for cookies at url: \"http://example.com/\"."},
        {"chrome.cookies.getAll({url: 'not an address'}, cb)", "Invalid url: \"not an address\"."},
        {"chrome.cookies.get({url: '" + site + "', name: 'a', storeId: '7'}, cb)", "Invalid cookie store id: \"7\"."},
        {"chrome.cookies.set({url: '" + site + "', name: 'a', value: 'b', domain: 'example.com'}, cb)",
         "Failed to parse or set cookie named \"a\"."},
        {"chrome.cookies.get({name: 'a'}, cb)",
         "threw Error in invocation of cookies.get(object details, optional function callback): No matching "
         "signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The promise resolves with lastError's message, or with undefined when there is none. A
        // call that throws at once rejects it, and the catch returns the message prefixed with
        // "threw ".
        EXPECT_EQ(run(background,
                      "try { return await new Promise((done) => { const cb = () => done(chrome.runtime.lastError && "
                      "chrome.runtime.lastError.message); " +
                          c.call + "; }); } catch (e) { return 'threw ' + e.message; }"),
                  c.error);
    }
    // Cookies of a host without permission stay out of getAll.
    WebKitWebView* other = open_tab("http://localhost:" + site.substr(site.rfind(':') + 1));
    run(other, "document.cookie = 'elsewhere=1; path=/'; return 0;");
    EXPECT_EQ(run(background, "return (await chrome.cookies.getAll({name: 'elsewhere'})).length;"), 0);
    // max-age=0 deletes the cookie again.
    run(other, "document.cookie = 'elsewhere=; max-age=0; path=/'; return 0;");

    // Without the permission there is no namespace.
    Files without = fixture_extension("cookies");
    // The manifest grants the host but not "cookies", so chrome.cookies must be undefined in its
    // background.
    without["manifest.json"] = R"({"manifest_version": 2, "name": "No jar", "version": "1",
  "permissions": ["http://127.0.0.1/*"], "background": {"scripts": ["background.js"]}})";
    without["background.js"] = "self.kind = typeof chrome.cookies;";
    auto bare = load_extension("nojar", without);
    ASSERT_TRUE(bare);
    EXPECT_EQ(run(bare->background_web_view(), "return self.kind;"), "undefined");
}

}  // namespace
}  // namespace ext_api_test
