// Content scripts in every frame of a tab: a top page with a same-origin and a cross-origin
// subframe, each running the fixture's all_frames script. Each frame must be told apart as it
// sends, and must hear what is meant for it: answers, port messages, tabs.sendMessage to one frame
// or to all, storage.onChanged.
#include <map>
#include <set>

#include "extension_api_support.h"

namespace ext_api_test {
namespace {

// Every frame's script says hello, keeps a port open, and reports to the background all that
// reaches it, named by its host and path.
Files framed_extension() {
    return {
        {"manifest.json", R"({
  "manifest_version": 2, "name": "Framed", "version": "1.0",
  "permissions": ["storage", "tabs", "http://127.0.0.1/*", "http://127.0.0.2/*"],
  "background": {"scripts": ["bg.js"]},
  "content_scripts": [{"matches": ["http://127.0.0.1/*", "http://127.0.0.2/*"], "js": ["cs.js"],
                       "all_frames": true, "run_at": "document_end"}]
})"},
        {"bg.js", R"(
const hello = {};  // frame name -> sender
const heard = {};  // frame name -> what reached it
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.hello) {
    hello[message.hello] = { frameId: sender.frameId, documentId: sender.documentId,
                             tab: sender.tab && sender.tab.id, url: sender.url };
    sendResponse({ welcome: message.hello });
  } else if (message.heard) {
    (heard[message.heard] = heard[message.heard] || []).push(message.what);
  }
});
chrome.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((m) => {
    if (m === 'hi') port.postMessage({ to: port.name });
    if (m === 'bye') port.disconnect();
  });
});
)"},
        {"cs.js", R"(
const me = location.hostname + location.pathname;
const tell = (what) => chrome.runtime.sendMessage({ heard: me, what });
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  tell({ message });
  if (message.ask) sendResponse({ from: me });
});
chrome.storage.onChanged.addListener((changes) => tell({ storage: changes.k.newValue }));
const port = chrome.runtime.connect({ name: me });
port.onMessage.addListener((m) => { tell({ port: m }); port.postMessage('bye'); });
port.postMessage('hi');
port.onDisconnect.addListener(() => tell({ disconnected: true }));
chrome.runtime.sendMessage({ hello: me }).then((reply) => tell({ reply }));
)"},
    };
}

// Manifest version 3, no content scripts: scripting.executeScript from one of its pages.
Files scripted_extension() {
    return {
        {"manifest.json", R"({
  "manifest_version": 3, "name": "Scripted", "version": "1.0", "permissions": ["scripting"],
  "host_permissions": ["http://127.0.0.1/*", "http://127.0.0.2/*"]
})"},
        {"page.html", "<!doctype html><title>page</title><p>page"},
        {"one.js", "var counted = (typeof counted === 'number' ? counted : 0) + 1;"},
        {"two.js", "Promise.resolve(counted * 10);"},
    };
}

class ExtensionFramesTest : public ExtensionApiTest {
protected:
    void SetUp() override {
        ExtensionApiTest::SetUp();
        other_.page("/child.html", "<!doctype html><title>child</title><p>cross-origin child</p>");
        server_.page(
            "/same.html",
            "<!doctype html><title>same</title><p>same-origin child<script>window.pageName = 'same page';</script>");
        server_.page("/top.html", "<!doctype html><title>top</title><iframe src='/same.html'></iframe><iframe src='" +
                                      other_.url("/child.html") + "'></iframe>");
    }

    vanu::test::HttpServer other_{"127.0.0.2"};
};

constexpr const char* kTop = "127.0.0.1/top.html";
constexpr const char* kSame = "127.0.0.1/same.html";
constexpr const char* kChild = "127.0.0.2/child.html";

TEST_F(ExtensionFramesTest, EveryFrameIsToldApartAndHearsWhatIsMeantForIt) {
    auto context = load_extension("framed", framed_extension());
    ASSERT_TRUE(context);
    WebKitWebView* bg = context->background_web_view();
    WebKitWebView* tab = open_tab(server_.url("/top.html"));
    const int tab_id = this->tab_id(tab);

    // Each frame says who it is: the top frame is 0, the others have ids of their own, and every
    // document an id of its own.
    ASSERT_TRUE(wait_for(bg, "Object.keys(hello).length === 3")) << run(bg, "return hello;").dump();
    const json hello = run(bg, "return hello;");
    EXPECT_EQ(hello[kTop]["frameId"], 0);
    std::map<std::string, std::int64_t> frame_of;
    std::set<std::string> documents;
    for (const char* name : {kTop, kSame, kChild}) {
        SCOPED_TRACE(name);
        const json& sender = hello[name];
        ASSERT_TRUE(sender["frameId"].is_number_integer()) << sender.dump();
        frame_of[name] = sender["frameId"].get<std::int64_t>();
        EXPECT_EQ(sender["tab"], tab_id);
        EXPECT_EQ(sender["url"], std::string(name == kChild ? other_.base_url() : server_.base_url()) + "/" +
                                     std::string(name).substr(std::string(name).find('/') + 1));
        ASSERT_TRUE(sender["documentId"].is_string()) << hello.dump();
        EXPECT_EQ(sender["documentId"].get<std::string>().size(), 32u);
        documents.insert(sender["documentId"].get<std::string>());
    }
    EXPECT_GT(frame_of[kSame], 0);
    EXPECT_GT(frame_of[kChild], 0);
    EXPECT_NE(frame_of[kSame], frame_of[kChild]);
    EXPECT_EQ(documents.size(), 3u);

    // The answer to each hello and the port messages reach the frame that sent them, and the port's
    // close reaches it too.
    for (const char* name : {kTop, kSame, kChild}) {
        SCOPED_TRACE(name);
        const std::string heard = "heard[" + json(name).dump() + "]";
        EXPECT_TRUE(wait_for(bg, heard + " && " + heard + ".some((w) => w.disconnected)")) << run(bg, "return heard;");
        const json seen = run(bg, "return " + heard + ";");
        EXPECT_NE(std::find(seen.begin(), seen.end(), json{{"reply", {{"welcome", name}}}}), seen.end()) << seen;
        EXPECT_NE(std::find(seen.begin(), seen.end(), json{{"port", {{"to", name}}}}), seen.end()) << seen;
    }

    // tabs.sendMessage with a frame id reaches that frame only, and its answer comes back.
    for (const char* name : {kTop, kSame, kChild}) {
        SCOPED_TRACE(name);
        const json answer =
            run(bg, "return await chrome.tabs.sendMessage(" + std::to_string(tab_id) + ", {ask: " + json(name).dump() +
                        "}, {frameId: " + std::to_string(frame_of[name]) + "});");
        EXPECT_EQ(answer, (json{{"from", name}}));
    }
    for (const char* name : {kTop, kSame, kChild}) {
        const json seen = run(bg, "return heard[" + json(name).dump() + "].filter((w) => w.message && w.message.ask);");
        EXPECT_EQ(seen, json::array({json{{"message", {{"ask", name}}}}})) << name;
    }

    // Without a frame id it reaches every frame, and so does a change in storage.
    EXPECT_EQ(run(bg, "chrome.tabs.sendMessage(" + std::to_string(tab_id) +
                          ", {all: true}); await chrome.storage.local.set({k: 'v'}); return true;"),
              true);
    for (const char* name : {kTop, kSame, kChild}) {
        SCOPED_TRACE(name);
        const std::string heard = "heard[" + json(name).dump() + "]";
        EXPECT_TRUE(wait_for(
            bg, heard + ".some((w) => w.message && w.message.all) && " + heard + ".some((w) => w.storage === 'v')"))
            << run(bg, "return " + heard + ";");
    }

    // A frame the tab does not have, and a frame id that is no number.
    const std::string prefix = "try { await chrome.tabs.sendMessage(" + std::to_string(tab_id) + ", {}, ";
    const std::string suffix = "); return 'sent'; } catch (e) { return e.message; }";
    EXPECT_EQ(run(bg, prefix + "{frameId: 987654321}" + suffix),
              "Could not establish connection. Receiving end does not exist.");
    EXPECT_EQ(run(bg, prefix + "{frameId: 'top'}" + suffix),
              "Error in invocation of tabs.sendMessage: No matching signature.");

    // Code from the background runs in the extension's world of each frame asked for, where the
    // content script's names are.
    EXPECT_EQ(run(bg, "return (await new Promise((ok) => chrome.tabs.executeScript(" + std::to_string(tab_id) +
                          ", {code: 'me', allFrames: true}, ok))).sort();"),
              json::array({kSame, kTop, kChild}));
    EXPECT_EQ(run(bg, "return await new Promise((ok) => chrome.tabs.executeScript(" + std::to_string(tab_id) +
                          ", {code: 'me', frameId: " + std::to_string(frame_of[kChild]) + "}, ok));"),
              json::array({kChild}));
}

TEST_F(ExtensionFramesTest, ScriptsRunInTheFramesAskedFor) {
    auto context = load_extension("scripted", scripted_extension());
    ASSERT_TRUE(context);
    WebKitWebView* page = open_extension_page(context, "page.html");
    WebKitWebView* tab = open_tab(server_.url("/top.html"));
    const std::string tab_id = std::to_string(this->tab_id(tab));
    // The frames' ids, as the tab's frames report them to a script run in all of them.
    const std::string where = "() => location.hostname + location.pathname";
    json all;
    ASSERT_TRUE(pump_until([&] {
        all = run(page, "return await chrome.scripting.executeScript({target: {tabId: " + tab_id +
                            ", allFrames: true}, func: " + where + "});");
        return all.is_array() && all.size() == 3;
    })) << all.dump();
    EXPECT_EQ(all[0], (json{{"frameId", 0}, {"result", kTop}}));
    std::map<std::string, std::int64_t> frame_of;
    for (const auto& one : all) frame_of[one["result"].get<std::string>()] = one["frameId"].get<std::int64_t>();
    ASSERT_EQ(frame_of.size(), 3u) << all.dump();
    const std::string same = std::to_string(frame_of[kSame]), child = std::to_string(frame_of[kChild]);

    const std::string call = "try { return await chrome.scripting.executeScript({target: {tabId: " + tab_id + ", ";
    const std::string caught = "}); } catch (e) { return e.message; }";
    struct Case {
        const char* what;
        std::string details;
        json expected;
    };
    const Case cases[] = {
        {"a function with arguments, the extension's world of a cross-origin frame",
         "frameIds: [" + child + "]}, func: (a, b) => a + b + chrome.runtime.id, args: ['x', '-']",
         json::array({json{{"frameId", frame_of[kChild]}, {"result", "x-scripted"}}})},
        {"the page's own world", "frameIds: [" + same + "]}, world: 'MAIN', func: () => window.pageName",
         json::array({json{{"frameId", frame_of[kSame]}, {"result", "same page"}}})},
        {"files in order, a promise settled", "frameIds: [" + same + "]}, files: ['one.js', 'two.js']",
         json::array({json{{"frameId", frame_of[kSame]}, {"result", 10}}})},
        {"two frames named", "frameIds: [" + child + ", 0]}, func: " + where,
         json::array(
             {json{{"frameId", frame_of[kChild]}, {"result", kChild}}, json{{"frameId", 0}, {"result", kTop}}})},
        {"a frame the tab does not have", "frameIds: [987654321]}, func: " + where,
         "No frame with id 987654321 in tab " + tab_id + "."},
        {"all frames and some", "allFrames: true, frameIds: [0]}, func: " + where,
         "Cannot specify both 'allFrames' and 'frameIds'."},
        {"a script that throws", "frameIds: [" + child + "]}, func: () => { throw new Error('thrown in the child'); }",
         "thrown in the child"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(page, call + c.details + caught), c.expected) << c.what;
}

}  // namespace
}  // namespace ext_api_test
