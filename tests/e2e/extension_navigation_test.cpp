// chrome.webNavigation: a page with a subframe tells each frame's stages in the browsers' order,
// with frame and document ids that getFrame and getAllFrames agree with; the page's history and
// fragment changes, a subframe's own navigations and a refused load are told as browsers tell them;
// listeners hear only what their url filters let through.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Fixture for the webNavigation tests. Each test gets a page whose iframe loads a second page, so
// every opened tab produces two frames' event sequences, and the helpers below read and filter a
// background's log.
class ExtensionNavigation : public FixtureExtensionTest {
protected:
    void SetUp() override {
        FixtureExtensionTest::SetUp();
        // The iframe src is relative, so it resolves against the test server. This makes the
        // subframe's url exactly server_.url("/nav/sub.html"), which the tests compare against.
        server_.page("/nav/top.html", "<!doctype html><title>Top</title><iframe src=\"/nav/sub.html\"></iframe>");
        server_.page("/nav/sub.html", "<!doctype html><title>Sub</title><p>sub</p>");
    }

    // The events heard so far, as [event, details].
    json heard(WebKitWebView* background) { return run(background, "return self.heard;"); }

    // Waits until the background has heard an event whose details match the fields given.
    bool wait_heard(WebKitWebView* background, const std::string& event, const json& fields) {
        // Builds a JS predicate over the log. Only the listed keys are checked, and each is
        // compared through JSON.stringify, so types must match too: {"frameId": 0} passes for
        // frameId 0 but not for "0". An empty fields object matches any event of that name.
        const std::string test = "return self.heard.some(([name, d]) => name === " + json(event).dump() +
                                 " && Object.entries(" + fields.dump() +
                                 ").every(([k, v]) => JSON.stringify(d[k]) === JSON.stringify(v)));";
        // Polls the background for up to 30 seconds and gives false on timeout, so callers wrap it
        // in ASSERT_TRUE before reading the log.
        return pump_until([&] { return run(background, test) == true; }, std::chrono::seconds(30));
    }

    // The events of one frame, in order, from the n-th heard on.
    static std::vector<json> of_frame(const json& events, std::int64_t frame, std::size_t from = 0) {
        // Scans linearly from index from, keeping the log's order. With events [[A, {frameId: 0}],
        // [B, {frameId: 5}]] and frame 5, the result is [B].
        std::vector<json> out;
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i][1]["frameId"] == frame) out.push_back(events[i]);
        return out;
    }
};

// Two copies of one fixture, one as an MV3 service worker and one as an MV2 background page, must
// each log the same stages for one page load.
TEST_F(ExtensionNavigation, AFrameTreeIsToldInTheBrowsersOrder) {
    WebKitWebView* background = load_fixture("navigation", "navigation");
    ASSERT_TRUE(background);
    // The same extension as an MV2 background page: it hears the same and answers callbacks.
    Files classic = fixture_extension("navigation");
    // Only the manifest is replaced, so the same background.js runs, now as an MV2 page with its
    // own name.
    classic["manifest.json"] = R"({"manifest_version": 2, "name": "Navigation log 2", "version": "1",
  "permissions": ["webNavigation"], "background": {"scripts": ["background.js"]}})";
    auto second = load_extension("navigation2", classic);
    ASSERT_TRUE(second);
    WebKitWebView* page_background = second->background_web_view();

    const std::string top_url = server_.url("/nav/top.html");
    const std::string sub_url = server_.url("/nav/sub.html");
    WebKitWebView* tab = open_tab(top_url);
    const int tab_number = tab_id(tab);
    // Both backgrounds must have seen the top frame complete before either log is read, or the
    // snapshot below could be cut short.
    ASSERT_TRUE(wait_heard(background, "onCompleted", {{"frameId", 0}, {"url", top_url}}));
    ASSERT_TRUE(wait_heard(page_background, "onCompleted", {{"frameId", 0}, {"url", top_url}}));
    const json events = heard(background);

    // The top frame: its four stages in order, with one document id from its commit on.
    const auto top = of_frame(events, 0);
    // Exactly four events means no stage of the top frame is missing or told twice.
    ASSERT_EQ(top.size(), 4u) << events;
    const char* stages[] = {"onBeforeNavigate", "onCommitted", "onDOMContentLoaded", "onCompleted"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(stages[i]);
        const json& details = top[i][1];
        EXPECT_EQ(top[i][0], stages[i]);
        EXPECT_EQ(details["tabId"], tab_number);
        EXPECT_EQ(details["url"], top_url);
        EXPECT_EQ(details["parentFrameId"], -1);
        EXPECT_EQ(details["frameType"], "outermost_frame");
        EXPECT_EQ(details["documentLifecycle"], "active");
        EXPECT_TRUE(details["timeStamp"].is_number());
        if (i > 0) {
            // The document id is first checked at onCommitted, so onBeforeNavigate (i == 0) is
            // left out of the comparison.
            EXPECT_EQ(details["documentId"], top[1][1]["documentId"]);
        }
    }
    const json top_document = top[1][1]["documentId"];
    ASSERT_TRUE(top_document.is_string());
    // The document id is expected to be a 32-character string.
    EXPECT_EQ(top_document.get<std::string>().size(), 32u);
    EXPECT_EQ(top[1][1]["transitionType"], "start_page");
    EXPECT_EQ(top[1][1]["transitionQualifiers"], json::array());
    // Timestamps must not decrease from the first stage to the last.
    EXPECT_GE(top[3][1]["timeStamp"].get<double>(), top[0][1]["timeStamp"].get<double>());

    // The subframe: its own stages, under the top document, all between the top frame's commit and
    // its completion.
    std::int64_t sub = -1;
    // Keeps the last non-zero frameId seen. With a single iframe every non-zero id is the same
    // one. If none is found, sub stays -1 and the ASSERT_GT stops the test.
    for (const auto& e : events)
        if (e[1]["frameId"] != 0) sub = e[1]["frameId"].get<std::int64_t>();
    ASSERT_GT(sub, 0) << events;
    const auto inner = of_frame(events, sub);
    ASSERT_EQ(inner.size(), 4u) << events;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(stages[i]);
        EXPECT_EQ(inner[i][0], stages[i]);
        EXPECT_EQ(inner[i][1]["url"], sub_url);
        EXPECT_EQ(inner[i][1]["parentFrameId"], 0);
        EXPECT_EQ(inner[i][1]["parentDocumentId"], top_document);
        EXPECT_EQ(inner[i][1]["frameType"], "sub_frame");
    }
    EXPECT_EQ(inner[1][1]["transitionType"], "auto_subframe");
    // Gives events.size() when no such event exists. The size checks above already guarantee all
    // four stages for both frames, so these lookups always find a real index.
    auto position = [&](const std::string& name, std::int64_t frame) {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i][0] == name && events[i][1]["frameId"] == frame) return i;
        return events.size();
    };
    // The subframe may only start after the top frame commits, and must finish before the top
    // frame completes.
    EXPECT_LT(position("onCommitted", 0), position("onBeforeNavigate", sub));
    EXPECT_LT(position("onCompleted", sub), position("onCompleted", 0));

    // The other extension heard the same, in the same order.
    const json classic_events = heard(page_background);
    // Only event names and frame ids are compared, so details such as timeStamp may differ between
    // the two listeners.
    std::vector<std::pair<std::string, json>> seen, classic_seen;
    for (const auto& e : events) seen.emplace_back(e[0], e[1]["frameId"]);
    for (const auto& e : classic_events) classic_seen.emplace_back(e[0], e[1]["frameId"]);
    EXPECT_EQ(seen, classic_seen);

    // The frames as the tab has them now, by promise and by callback.
    const json frames =
        run(background, "return await chrome.webNavigation.getAllFrames({tabId: " + std::to_string(tab_number) + "});");
    // The top frame must come first in getAllFrames, because frames[0] is checked as frame 0.
    ASSERT_EQ(frames.size(), 2u) << frames;
    EXPECT_EQ(frames[0]["frameId"], 0);
    EXPECT_EQ(frames[0]["parentFrameId"], -1);
    EXPECT_EQ(frames[0]["documentId"], top_document);
    EXPECT_EQ(frames[0]["errorOccurred"], false);
    EXPECT_EQ(frames[1]["frameId"], sub);
    EXPECT_EQ(frames[1]["url"], sub_url);
    EXPECT_EQ(frames[1]["parentDocumentId"], top_document);
    // The MV2 background uses the callback form to check that callbacks are answered as well as
    // promises.
    EXPECT_EQ(run(page_background, "return await new Promise((done) => chrome.webNavigation.getFrame({tabId: " +
                                       std::to_string(tab_number) + ", frameId: " + std::to_string(sub) +
                                       "}, (frame) => done(frame.url)));"),
              sub_url);
    struct Missing {
        std::string call;
        json expected;
    };
    // An unknown frame or tab resolves to null. A documentId alone is enough. A tabId without
    // frameId rejects with the given message. A non-object argument ends in the catch below.
    const Missing missing[] = {
        {"getFrame({tabId: " + std::to_string(tab_number) + ", frameId: 12345678})", nullptr},
        {"getAllFrames({tabId: 9999})", nullptr},
        {"getFrame({documentId: " + top_document.dump() + "}).then((f) => f.url)", top_url},
        {"getFrame({tabId: 1}).catch((e) => e.message)",
         "Either documentId or both tabId and frameId must be specified."},
        {"getFrame(7)", "threw"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.call);
        // The try/catch turns both a synchronous throw and an awaited rejection into 'threw'. Only
        // the case with its own .catch gets to report a message.
        EXPECT_EQ(
            run(background, "try { return await chrome.webNavigation." + m.call + "; } catch (e) { return 'threw'; }"),
            m.expected);
    }

    // Same-document changes of the top frame, and a subframe's fragment and own navigation.
    std::size_t mark = events.size();
    // pushState is a same-document change, so it is expected as onHistoryStateUpdated and not as a
    // new navigation.
    run(tab, "history.pushState({}, '', '/nav/pushed'); return 0;");
    ASSERT_TRUE(wait_heard(background, "onHistoryStateUpdated", {{"url", server_.url("/nav/pushed")}}));
    run(tab, "location.hash = 'part'; return 0;");
    ASSERT_TRUE(wait_heard(background, "onReferenceFragmentUpdated", {{"url", server_.url("/nav/pushed#part")}}));
    // frames[0] is the iframe. Its fragment change must carry the subframe's id and not 0.
    run(tab, "frames[0].location.hash = 'inner'; return 0;");
    ASSERT_TRUE(wait_heard(background, "onReferenceFragmentUpdated", {{"url", sub_url + "#inner"}, {"frameId", sub}}));
    // Setting href with a new query is a real navigation of the subframe, so it is expected to go
    // through all four stages.
    run(tab, "frames[0].location.href = '/nav/sub.html?again'; return 0;");
    ASSERT_TRUE(wait_heard(background, "onCompleted", {{"url", sub_url + "?again"}, {"frameId", sub}}));
    const json later = heard(background);
    std::vector<std::string> names;
    // mark is the length of the first snapshot, so these names are only the events caused by the
    // four changes above.
    for (std::size_t i = mark; i < later.size(); ++i) names.push_back(later[i][0].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"onHistoryStateUpdated", "onReferenceFragmentUpdated",
                                               "onReferenceFragmentUpdated", "onBeforeNavigate", "onCommitted",
                                               "onDOMContentLoaded", "onCompleted"}))
        << later;
    // The history update stays within the same document, so it keeps the document id from the
    // initial load.
    EXPECT_EQ(later[mark][1]["documentId"], top_document);
    EXPECT_EQ(later[mark][1]["frameId"], 0);
    // Index mark + 4 is the subframe's onCommitted (0 history, 1 and 2 fragments, 3
    // before-navigate). A scripted subframe navigation is expected as manual_subframe, unlike the
    // auto_subframe of the initial load.
    EXPECT_EQ(later[mark + 4][1]["transitionType"], "manual_subframe");

    // A refused load: an error, no commit, and the frame says so.
    std::string refused;
    {
        // The server lives only inside this block, so its URL is loaded after the server's
        // lifetime has ended. The expected error is a refused connection.
        vanu::test::HttpServer gone{"127.0.0.1"};
        refused = gone.url("/nowhere");
    }
    mark = later.size();
    webkit_web_view_load_uri(tab, refused.c_str());
    ASSERT_TRUE(wait_heard(background, "onErrorOccurred", {{"url", refused}, {"frameId", 0}}));
    const json failed = heard(background);
    // Exactly two new events, onBeforeNavigate and onErrorOccurred, means nothing committed.
    ASSERT_EQ(failed.size(), mark + 2) << failed;
    EXPECT_EQ(failed[mark][0], "onBeforeNavigate");
    EXPECT_EQ(failed[mark + 1][1]["error"], "net::ERR_CONNECTION_REFUSED");
    EXPECT_EQ(failed[mark + 1][1]["tabId"], tab_number);
    // The failed navigation still reports a 32-character document id, even though it never
    // committed.
    EXPECT_EQ(failed[mark + 1][1]["documentId"].get<std::string>().size(), 32u);
    // WebKit's error page is no navigation of its own.
    ASSERT_TRUE(pump_until(
        [&] {
            // Waits until the tab shows the refused URL and has stopped loading, that is, once the
            // error page is in place.
            return g_strcmp0(webkit_web_view_get_uri(tab), refused.c_str()) == 0 && !webkit_web_view_is_loading(tab);
        },
        std::chrono::seconds(30)));
    // getFrame must still remember that frame 0's last navigation failed.
    EXPECT_EQ(run(background, "return (await chrome.webNavigation.getFrame({tabId: " + std::to_string(tab_number) +
                                  ", frameId: 0})).errorOccurred;"),
              true);
    ASSERT_TRUE(load(tab, sub_url));  // what the error page told would come before this load's events
    ASSERT_TRUE(wait_heard(background, "onCompleted", {{"url", sub_url}, {"frameId", 0}}));
    const json after = heard(background);
    // Index mark + 2 is the first event after the failure pair. It must belong to the new load, so
    // the error page added no events in between.
    ASSERT_GT(after.size(), mark + 2);
    EXPECT_EQ(after[mark + 2][0], "onBeforeNavigate") << after;
    EXPECT_EQ(after[mark + 2][1]["url"], sub_url) << after;

    // An extension without the permission has no namespace.
    Files without = fixture_extension("navigation");
    // The manifest lists no permissions at all. The background script is replaced so it only
    // records what the namespace looks like.
    without["manifest.json"] = R"({"manifest_version": 2, "name": "No log", "version": "1",
  "background": {"scripts": ["background.js"]}})";
    without["background.js"] = "self.kind = typeof chrome.webNavigation;";
    auto bare = load_extension("nolog", without);
    ASSERT_TRUE(bare);
    EXPECT_EQ(run(bare->background_web_view(), "return self.kind;"), "undefined");
}

TEST_F(ExtensionNavigation, ListenersHearWhatTheirUrlFiltersLetThrough) {
    WebKitWebView* background = load_fixture("navigation", "navigation");
    ASSERT_TRUE(background);
    const std::string url = server_.url("/nav/sub.html?q=1");
    const std::string port = std::to_string(server_.port());
    struct Case {
        std::string filters;
        bool hears;
    };
    const Case cases[] = {
        {"undefined", true},
        {"{}", true},
        {"{url: [{hostEquals: '127.0.0.1'}]}", true},
        {"{url: [{hostEquals: 'localhost'}]}", false},
        {"{url: [{hostContains: '.0.0'}]}", true},
        {"{url: [{hostContains: '.27'}]}", false},
        {"{url: [{hostPrefix: '127.'}]}", true},
        {"{url: [{hostSuffix: '.1'}]}", true},
        {"{url: [{pathEquals: '/nav/sub.html'}]}", true},
        {"{url: [{pathPrefix: '/nav/'}]}", true},
        {"{url: [{pathSuffix: '.htm'}]}", false},
        {"{url: [{pathContains: 'sub'}]}", true},
        {"{url: [{queryEquals: 'q=1'}]}", true},
        {"{url: [{queryContains: 'q=2'}]}", false},
        {"{url: [{queryPrefix: 'q'}]}", true},
        {"{url: [{querySuffix: '=1'}]}", true},
        {"{url: [{urlEquals: '" + url + "'}]}", true},
        {"{url: [{urlPrefix: 'http://127.0.0.1:'}]}", true},
        {"{url: [{urlSuffix: 'q=1'}]}", true},
        {"{url: [{urlContains: 'sub.html?q'}]}", true},
        {"{url: [{urlMatches: 'sub\\\\.html\\\\?q=\\\\d$'}]}", true},
        {"{url: [{originAndPathMatches: 'sub\\\\.html$'}]}", true},
        {"{url: [{originAndPathMatches: 'q=1'}]}", false},
        {"{url: [{schemes: ['https']}]}", false},
        {"{url: [{schemes: ['http']}]}", true},
        {"{url: [{ports: [" + port + "]}]}", true},
        {"{url: [{ports: [80, [1, 2]]}]}", false},
        {"{url: [{ports: [[1, 65535]]}]}", true},
        // The keys of one filter must all hold; one filter of the list is enough.
        {"{url: [{hostEquals: '127.0.0.1', pathSuffix: '.png'}]}", false},
        {"{url: [{hostEquals: 'example.com'}, {pathContains: 'nav'}]}", true},
    };
    // The filter texts are spliced into a JS array literal, where a trailing comma adds no
    // element. "undefined" registers a listener with no filter at all.
    std::string add = "self.filtered = []; const cases = [";
    for (const auto& c : cases) add += c.filters + ",";
    add +=
        "]; cases.forEach((filters, i) => chrome.webNavigation.onCommitted.addListener("
        "(d) => { if (d.url === " +
        json(url).dump() + ") self.filtered.push(i); }, filters)); return cases.length;";
    // Getting the count back shows that every filter was accepted by addListener; a throw there
    // would return no number.
    ASSERT_EQ(run(background, add), std::size(cases));
    open_tab(url);
    // In the order the first test checks, onCompleted follows onCommitted, so by then every
    // matching listener has had its event.
    ASSERT_TRUE(wait_heard(background, "onCompleted", {{"url", url}}));
    const json filtered = run(background, "return self.filtered;");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].filters);
        // Each listener records only the test URL and pushes its own index, so a count of exactly
        // 1 means it was heard once, and 0 means its filter kept the event out.
        EXPECT_EQ(std::count(filtered.begin(), filtered.end(), i), cases[i].hears ? 1 : 0);
    }

    // Filters the browsers refuse throw at addListener.
    for (const char* bad : {"{url: 'x'}", "{url: [{hostEquals: 1}]}", "{url: [{bogus: 'x'}]}",
                            "{url: [{ports: ['80']}]}", "{url: [{urlMatches: '('}]}", "7"}) {
        SCOPED_TRACE(bad);
        const json thrown =
            run(background, std::string("try { chrome.webNavigation.onCommitted.addListener(() => {}, ") + bad +
                                "); return 'accepted'; } catch (e) { return e.message; }");
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix. An 'accepted'
        // result or any other message fails.
        EXPECT_EQ(thrown.get<std::string>().rfind("Error in invocation of webNavigation.onCommitted.addListener", 0),
                  0u)
            << thrown;
    }
}

}  // namespace
}  // namespace ext_api_test
