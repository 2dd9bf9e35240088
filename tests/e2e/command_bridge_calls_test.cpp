// Page calls through the command bridge in real web views: who may call, what the calls carry, and
// how they are answered.
#include "command_bridge_fixture.h"

namespace bridge_test {
namespace {

using nlohmann::json;

// Adds nothing to BridgeTest. Every test below works through its members: server_ serves the
// pages, calls_ records each call that reached a handler, and on_call_ can take over the
// answering.
class CommandBridge : public BridgeTest {};

TEST_F(CommandBridge, AnAllowedOriginGetsTheJsonResultAndTheCallCarriesItsCaller) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));

    // The third argument is script source evaluated in the page, not JSON text, so object
    // literals, single-quoted strings and a JavaScript null all pass. The null has to come back as
    // JSON null, which is nullptr in the expected value.
    Outcome outcome = invoke(view, "set_zoom", "{percent: 120, nested: {list: [1, 'two', null]}}");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The expected answer repeats the command, the view's label and the arguments unchanged, so
    // the test depends on the handler echoing back what it was called with.
    EXPECT_EQ(outcome.value, json({{"command", "set_zoom"},
                                   {"label", "vanu"},
                                   {"args", {{"percent", 120}, {"nested", {{"list", {1, "two", nullptr}}}}}}}));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].label, "vanu");
    // frame_url is the full address of the calling frame. The origin is split into scheme, host
    // and port, and the port is compared with the loopback server's own random one.
    EXPECT_EQ(calls_[0].frame_url, server_->url("/"));
    EXPECT_EQ(calls_[0].origin.scheme, "http");
    EXPECT_EQ(calls_[0].origin.host, "127.0.0.1");
    EXPECT_EQ(calls_[0].origin.port, server_->port());
    EXPECT_EQ(calls_[0].web_view, view);

    // The page's own view of the bridge and of its configuration.
    EXPECT_EQ(js(view, "return window.__VANU_INTERNALS__.label;"), "\"vanu\"");
    // Both sides are parsed before comparing, so key order and spacing in default_config() cannot
    // make the check fail.
    EXPECT_EQ(json::parse(js(view, "return window.vanuConfig;")), json::parse(default_config()));
    // No arguments reach the handler as an empty object.
    ASSERT_TRUE(invoke(view, "set_zoom").ok);
    // back() is used because calls_ still holds the first call; nothing clears it between the two
    // invokes.
    EXPECT_EQ(calls_.back().args, json::object());
}

// The grant follows the document's origin, not the view. One view is refused after moving
// elsewhere and accepted again on its way back.
TEST_F(CommandBridge, OtherOriginsInTheSameViewGetTheAclRefusal) {
    // These two servers differ from server_ in one way each: one only by port, the other only by
    // loopback address.
    vanu::test::HttpServer other_port("127.0.0.1");
    vanu::test::HttpServer other_address("127.0.0.2");
    for (auto* server : {&other_port, &other_address}) server->page("/", "<!doctype html><p>elsewhere</p>");
    // A sandbox policy that still allows scripts lets the probe run, but it gives the document an
    // opaque origin. Its URL matches the granted server, yet its origin does not.
    server_->route("/sandboxed", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.body = "<!doctype html><p>sandboxed</p>";
        response.headers.push_back({"Content-Security-Policy", "sandbox allow-scripts"});
        return response;
    });

    WebKitWebView* view = open_view("vanu", server_->url("/"));
    ASSERT_TRUE(invoke(view, "set_zoom", "{percent: 90}").ok);
    // The successful call proves the view starts out granted. Clearing calls_ makes the final
    // empty check count only the refused calls.
    calls_.clear();

    const std::string elsewhere[] = {
        other_port.url("/"), other_address.url("/"),
        "http://localhost:" + std::to_string(server_->port()) + "/",  // same address, another host name
        server_->url("/sandboxed"),                                   // the allowed address, an opaque origin
    };
    for (const auto& url : elsewhere) {
        // Each load must finish first, so a refusal cannot come from a page that never arrived.
        ASSERT_TRUE(load(view, url));
        Outcome outcome = invoke(view, "set_zoom", "{percent: 90}");
        EXPECT_FALSE(outcome.ok) << url;
        EXPECT_EQ(outcome.error, "Command set_zoom not allowed by ACL") << url;
        // The rejection value is a primitive string, so pages read the message directly rather
        // than through an Error's message property.
        EXPECT_EQ(outcome.error_type, "string") << "a plain text, not an Error";
    }
    EXPECT_TRUE(calls_.empty()) << "no refused call reached a handler";

    ASSERT_TRUE(load(view, server_->url("/")));
    EXPECT_TRUE(invoke(view, "set_zoom", "{percent: 90}").ok) << "the same view, back on the granted origin";
}

TEST_F(CommandBridge, ACrossOriginIframeReachesNothingAndASameOriginOneSpeaksAsItsTop) {
    vanu::test::HttpServer other("127.0.0.2");
    // Reports whether the frame has its own bridge, whether it can see the config, and what
    // reading top's invoke gives. When top's invoke is a function, the probe calls it and sends
    // the report only after the call settles.
    const std::string probe = R"(<!doctype html><script>
      const report = {
        internals: typeof window.__VANU_INTERNALS__,
        configUrl: window.vanuConfig && window.vanuConfig.url,
      };
      try { report.top = typeof top.__VANU_INTERNALS__.invoke; } catch (e) { report.top = 'blocked ' + e.name; }
      const send = () => fetch('/report?data=' + encodeURIComponent(JSON.stringify(report)));
      if (report.top === 'function') {
        top.__VANU_INTERNALS__.invoke('set_zoom', {percent: 55})
          .then(v => { report.call = 'resolved'; }, e => { report.call = 'rejected ' + e; }).then(send);
      } else send();
    </script>)";
    // Both servers serve the same probe. Its relative /report fetch therefore lands on the server
    // of the frame that sent it, which keeps the two reports apart.
    other.page("/child", probe);
    // The report routes return an empty response; only the request and its data parameter matter.
    other.route("/report", [](const vanu::test::HttpRequest&) { return vanu::test::HttpResponse{}; });
    server_->page("/same-child", probe);
    server_->route("/report", [](const vanu::test::HttpRequest&) { return vanu::test::HttpResponse{}; });
    server_->page("/host", "<!doctype html><iframe src='" + other.url("/child") +
                               "'></iframe><iframe src='/same-child'></iframe>");

    WebKitWebView* view = open_view("vanu", server_->url("/host"));
    // The two reports can arrive in any order, so each server is waited on separately.
    ASSERT_TRUE(wait_for_request(other, "/report"));
    ASSERT_TRUE(wait_for_request(*server_, "/report"));

    json foreign = json::parse(other.requests_for("/report").at(0).param("data"));
    EXPECT_EQ(foreign["internals"], "undefined") << "sub-frames get no bridge";
    // Reading a property of a cross-origin top window throws, and the probe records the
    // exception's name.
    EXPECT_EQ(foreign["top"], "blocked SecurityError");
    EXPECT_EQ(foreign["configUrl"], "https://app.quor.example/signin") << "every frame gets window.vanuConfig";

    json same = json::parse(server_->requests_for("/report").at(0).param("data"));
    // The same-origin child has no bridge of its own either, yet it can reach top's, as the next
    // two checks show.
    EXPECT_EQ(same["internals"], "undefined");
    EXPECT_EQ(same["top"], "function");
    EXPECT_EQ(same["call"], "resolved");
    ASSERT_EQ(calls_.size(), 1u) << "only the same-origin frame's call, made through its top frame";
    // The call is recorded against /host, not /same-child, because the child used the top frame's
    // invoke, and the call belongs to that document.
    EXPECT_EQ(calls_[0].frame_url, server_->url("/host"));
    EXPECT_EQ(calls_[0].args, json({{"percent", 55}}));
    (void)view;
}

// The list covers plugin commands with no grant, a case variant, a trailing-space variant and
// nonsense. A refused "Set_zoom" and "set_zoom " show that names are matched exactly.
TEST_F(CommandBridge, CommandsNoPermissionGrantsAreRefused) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    for (const char* command :
         {"plugin:opener|open_url", "plugin:http|fetch", "plugin:oauth|start", "plugin:global-shortcut|register",
          "plugin:window-state|save_window_state", "plugin:window|set_title", "plugin:shell|execute", "Set_zoom",
          "set_zoom ", "nonsense"}) {
        // The arguments are a valid object in every case, so a refusal can only come from the
        // command name.
        Outcome outcome = invoke(view, command, "{url: 'https://example.invalid/'}");
        EXPECT_FALSE(outcome.ok) << command;
        // The refusal text embeds the command exactly as the page sent it.
        EXPECT_EQ(outcome.error, std::string("Command ") + command + " not allowed by ACL");
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(CommandBridge, OnlyViewsLabelledVanuOrVanuDashAnythingMayCall) {
    struct Case {
        const char* label;
        bool allowed;
    };
    // "vanux" shares the prefix without the dash, "Vanu" differs only in case, and the empty label
    // matches nothing. All three are refused, like the unrelated label.
    for (const Case& c : {Case{"vanu", true}, Case{"vanu-7", true}, Case{"vanu-popup-12", true},
                          Case{"extension-page", false}, Case{"vanux", false}, Case{"Vanu", false}, Case{"", false}}) {
        WebKitWebView* view = open_view(c.label, server_->url("/"));
        Outcome outcome = invoke(view, "set_zoom", "{percent: 100}");
        EXPECT_EQ(outcome.ok, c.allowed) << c.label << ": " << outcome.error;
        if (!c.allowed) {
            EXPECT_EQ(outcome.error, "Command set_zoom not allowed by ACL");
        }
    }

    // A web view the bridge was never told about has the page global (the context is shared) but
    // reaches nothing.
    auto* stray = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform::web_context(), nullptr));
    // The stray view shares the web context but was never attached with a label or config.
    show_in_window(stray);
    ASSERT_TRUE(load(stray, server_->url("/")));
    Outcome outcome = invoke(stray, "set_zoom", "{percent: 100}");
    EXPECT_EQ(outcome.error, "Command set_zoom not allowed by ACL");
    // The stray view has the shared bridge global, but no page data reaches it, so vanuConfig
    // stays undefined.
    EXPECT_EQ(js(stray, "return window.vanuConfig === undefined;"), "true");
}

TEST_F(CommandBridge, ThePageGlobalCannotBeReplacedOrDeleted) {
    // The page tries before anything else runs, and replaces the built-ins the bridge relies on.
    server_->page("/hostile", R"(<!doctype html><script>
      window.attempts = [];
      try { window.__VANU_INTERNALS__ = {invoke: () => 'fake'}; } catch (e) { attempts.push('assign ' + e.name); }
      try { delete window.__VANU_INTERNALS__; } catch (e) { attempts.push('delete ' + e.name); }
      try { Object.defineProperty(window, '__VANU_INTERNALS__', {value: 1}); } catch (e) { attempts.push('define ' + e.name); }
      try { window.__VANU_INTERNALS__.invoke = () => 'fake'; } catch (e) { attempts.push('member ' + e.name); }
      try { Object.setPrototypeOf(window.__VANU_INTERNALS__, {}); } catch (e) { attempts.push('proto ' + e.name); }
      JSON.stringify = () => '{"forged":true}';
      window.Promise = function () { throw new Error('no'); };
    </script>)");
    // The hostile script runs in sloppy mode. Assigning a non-writable property, deleting a
    // non-configurable one and setting a member of a frozen object fail silently there, while
    // defineProperty and setPrototypeOf on such targets throw TypeError.
    WebKitWebView* view = open_view("vanu", server_->url("/hostile"));

    json state = json::parse(js(view, R"(
        const d = Object.getOwnPropertyDescriptor(window, '__VANU_INTERNALS__');
        const i = window.__VANU_INTERNALS__;
        return {attempts: window.attempts, writable: d.writable, configurable: d.configurable,
                enumerable: d.enumerable, frozen: Object.isFrozen(i), listed: Object.keys(window).includes('__VANU_INTERNALS__'),
                invoke: typeof i.invoke, fake: String(i.invoke).includes('fake'), label: i.label};)"));
    // So exactly two attempts were recorded, in script order: define, then proto.
    EXPECT_EQ(state["attempts"], json({"define TypeError", "proto TypeError"}));
    EXPECT_EQ(state["writable"], false);
    EXPECT_EQ(state["configurable"], false);
    EXPECT_EQ(state["enumerable"], false);
    EXPECT_EQ(state["frozen"], true);
    // The property is non-enumerable, so Object.keys(window) leaves it out.
    EXPECT_EQ(state["listed"], false);
    EXPECT_EQ(state["invoke"], "function");
    // invoke's source text does not contain 'fake', which shows the member assignment had no
    // effect.
    EXPECT_EQ(state["fake"], false);
    EXPECT_EQ(state["label"], "vanu");

    // The bridge still works with the engine's own built-ins and sends the real arguments.
    std::string text = js(view, R"(
        const p = window.__VANU_INTERNALS__.invoke('set_zoom', {percent: 77});
        const result = await p;
        return result.args.percent;)");
    // The page replaced JSON.stringify and Promise, yet the call sends the real arguments and
    // returns 77. The bridge does not go through the page's versions of these built-ins.
    EXPECT_EQ(text, "77");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].args, json({{"percent", 77}}));
}

TEST_F(CommandBridge, APopupOpenedByAnAllowedPageSpeaksWithItsOwnLabel) {
    server_->page("/popup", R"(<!doctype html><script>
      const report = {label: window.__VANU_INTERNALS__.label, popup: window.vanuConfig && window.vanuConfig.page_popup,
                      url: window.vanuConfig && window.vanuConfig.url};
      window.__VANU_INTERNALS__.invoke('set_zoom', {from: 'popup'}).then(
        v => { report.result = v.label; }, e => { report.result = 'rejected ' + e; })
        .then(() => fetch('/report?data=' + encodeURIComponent(JSON.stringify(report))));
    </script>)");
    server_->route("/report", [](const vanu::test::HttpRequest&) { return vanu::test::HttpResponse{}; });

    // make_view gives a view labelled vanu that loads nothing until load() is called below, after
    // the create handler is connected.
    WebKitWebView* opener = make_view("vanu");
    // Shared with both signal callbacks: the test, for show_in_window; a counter, for naming
    // popups; and the last popup made, for comparing against the recorded call.
    struct Popups {
        BridgeTest* test;
        int count = 0;
        WebKitWebView* last = nullptr;
    } popups{this};
    // The unary + turns the captureless lambda into a plain function pointer so G_CALLBACK can
    // take it. The returned widget becomes the page's popup.
    g_signal_connect(
        opener, "create", G_CALLBACK(+[](WebKitWebView* parent, WebKitNavigationAction*, gpointer data) -> GtkWidget* {
            auto* p = static_cast<Popups*>(data);
            auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
            // The counter is pre-incremented, so the first popup is labelled vanu-popup-1, the
            // label the checks below expect.
            platform::attach_web_view(popup, {"vanu-popup-" + std::to_string(++p->count), true, default_config()});
            // The popup is put into a window only when WebKit says it is ready to show.
            g_signal_connect(
                popup, "ready-to-show",
                G_CALLBACK(+[](WebKitWebView* v, gpointer t) { static_cast<Popups*>(t)->test->show_in_window(v); }), p);
            p->last = popup;

            return GTK_WIDGET(popup);
        }),
        &popups);
    ASSERT_TRUE(load(opener, server_->url("/")));
    // window.open returns a window object, and !! turns it into true.
    EXPECT_EQ(js(opener, "return !!window.open('/popup', 'pop', 'width=400,height=300');"), "true");
    // The popup fetches /report only after its own call has settled, so this wait also covers the
    // call.
    ASSERT_TRUE(wait_for_request(*server_, "/report"));

    json report = json::parse(server_->requests_for("/report").at(0).param("data"));
    EXPECT_EQ(report["label"], "vanu-popup-1");
    EXPECT_EQ(report["popup"], true);
    EXPECT_EQ(report["url"], "https://app.quor.example/signin");
    // The answer names vanu-popup-1, so it was produced for the popup's call, not the opener's.
    EXPECT_EQ(report["result"], "vanu-popup-1");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].label, "vanu-popup-1");
    EXPECT_EQ(calls_[0].web_view, popups.last);
    EXPECT_EQ(calls_[0].frame_url, server_->url("/popup"));

    // The opener keeps its own identity.
    EXPECT_EQ(js(opener, "return [window.__VANU_INTERNALS__.label, window.vanuConfig.page_popup === undefined];"),
              "[\"vanu\",true]");
    // After the popup's call, the opener's own calls still answer under its label.
    Outcome from_opener = invoke(opener, "set_zoom", "{}");
    ASSERT_TRUE(from_opener.ok);
    EXPECT_EQ(from_opener.value["label"], "vanu");
}

TEST_F(CommandBridge, APopupTouchedByItsOpenerAtOnceStillGetsItsOwnData) {
    // window.open('') hands the opener the popup's empty document synchronously, before the
    // popup's page data can reach its web process.
    WebKitWebView* opener = make_view("vanu");
    // No user data is passed, and each popup gets the fixed label vanu-popup-9.
    g_signal_connect(opener, "create",
                     G_CALLBACK(+[](WebKitWebView* parent, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
                         platform::attach_web_view(popup, {"vanu-popup-9", true, default_config()});
                         return GTK_WIDGET(popup);
                     }),
                     nullptr);
    ASSERT_TRUE(load(opener, server_->url("/")));
    // early is read synchronously, right after window.open. The 300 ms wait gives the popup's page
    // data time to arrive before its label, config and invoke are used.
    json seen = json::parse(js(opener, R"(
        const w = window.open('', 'empty');
        const early = typeof w.__VANU_INTERNALS__;
        await new Promise(resolve => setTimeout(resolve, 300));
        const result = await w.__VANU_INTERNALS__.invoke('set_zoom', {});
        return {early, label: w.__VANU_INTERNALS__.label, popup: w.vanuConfig && w.vanuConfig.page_popup,
                answeredFor: result.label};)"));
    EXPECT_EQ(seen["early"], "object") << "the bridge exists from the first document on";
    EXPECT_EQ(seen["label"], "vanu-popup-9");
    EXPECT_EQ(seen["popup"], true);
    // result.label also reads vanu-popup-9, so the answer was produced for the popup's call rather
    // than the opener's.
    EXPECT_EQ(seen["answeredFor"], "vanu-popup-9") << "the call belongs to the popup's document";
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].label, "vanu-popup-9");
}

TEST_F(CommandBridge, AFunctionKeptFromAnEarlierDocumentNoLongerSpeaks) {
    server_->page("/second", "<!doctype html><title>second</title>");
    WebKitWebView* opener = make_view("vanu");
    // Gives every popup the label vanu-popup-2, so the popup that keeps the function is attached
    // like any other.
    g_signal_connect(opener, "create",
                     G_CALLBACK(+[](WebKitWebView* parent, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
                         platform::attach_web_view(popup, {"vanu-popup-2", true, default_config()});
                         return GTK_WIDGET(popup);
                     }),
                     nullptr);
    ASSERT_TRUE(load(opener, server_->url("/")));
    // The same-origin popup keeps the opener's invoke, then the opener moves on to a new document.
    EXPECT_EQ(
        js(opener,
           "window.kept = window.open('', 'keeper'); window.kept.f = window.__VANU_INTERNALS__.invoke; return 1;"),
        "1");
    // After this load, the document whose invoke was kept is gone from the opener.
    ASSERT_TRUE(load(opener, server_->url("/second")));
    EXPECT_EQ(js(opener, "return document.title;"), "\"second\"");
    // Clearing calls_ makes the empty check below see only what the kept function sends.
    calls_.clear();

    // The new document (same origin) reaches the kept function through the popup and calls it. The
    // answer can only settle in the old document's realm, which runs nothing any more, so what
    // shows is that the call never reaches native code.
    EXPECT_EQ(js(opener, "window.open('', 'keeper').f('set_zoom', {from: 'kept'}); return 'sent';"), "\"sent\"");
    // 500 ms is a fixed window for a stray call to arrive. None may arrive.
    pump_for(500ms);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(invoke(opener, "set_zoom", "{}").ok) << "the new document's own bridge works";
    ASSERT_EQ(calls_.size(), 1u);
    // "{}" reaches the handler as an empty object.
    EXPECT_EQ(calls_[0].args, json::object());
}

TEST_F(CommandBridge, TheBridgesOwnTextsForUnknownCommandsAndBadArguments) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    // Granted, but nobody handles it (the notification plug-in is not installed here).
    EXPECT_EQ(invoke(view, "plugin:notification|notify", "{}").error, "Command plugin:notification|notify not found");
    // Whatever the not-found call left in calls_ is cleared, so the final check covers only the
    // argument errors.
    calls_.clear();
    // An array, a number, a string and a boolean are each valid JSON but not objects, and each
    // gets the same text.
    for (const char* args : {"[1, 2]", "5", "'text'", "true"}) {
        Outcome outcome = invoke(view, "set_zoom", args);
        EXPECT_EQ(outcome.error, "Invalid arguments for command set_zoom: expected a JSON object") << args;
    }
    // A self-referencing object cannot be serialised. Only the prefix of the error is fixed here;
    // the rest of the text is not checked.
    Outcome cyclic = invoke(view, "set_zoom", "(() => { const o = {}; o.self = o; return o; })()");
    EXPECT_FALSE(cyclic.ok);
    EXPECT_EQ(cyclic.error_type, "string");
    // rfind with start position 0 is a starts-with test: it returns 0 only when the prefix opens
    // the string.
    EXPECT_EQ(cyclic.error.rfind("Invalid arguments for command set_zoom: ", 0), 0u) << cyclic.error;
    EXPECT_TRUE(calls_.empty()) << "argument errors are answered before any handler runs";
}

TEST_F(CommandBridge, RepliesFromAnyThreadOnceAndNeverLost) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    std::vector<std::thread> workers;
    // Returns true when it has taken the call and its reply, and false for any other mode.
    on_call_ = [&](const platform::CommandCall& call, const platform::CommandReply& reply) {
        const json args = json::parse(call.args_json);
        const std::string mode = args.value("mode", "");
        if (mode == "worker") {
            // The worker holds its own copy of the reply. It resolves after 50 ms from a non-main
            // thread and then rejects; only the first answer counts, as the ok result with the
            // worker's value shows.
            workers.emplace_back([reply] {
                std::this_thread::sleep_for(50ms);
                reply.resolve(R"({"from":"worker"})");
                reply.reject("second answer");
            });
        } else if (mode == "twice") {
            // The first answer, the rejection, wins. The later resolve is dropped, so the error
            // reads "first".
            reply.reject("first");
            reply.resolve("1");
        } else if (mode == "not-json") {
            // Text that does not parse as JSON is turned into the bridge's own rejection, not
            // passed on.
            reply.resolve("{not json");
        } else if (mode == "dropped") {
            // Taken, never answered.
        } else if (mode == "dropped-on-worker") {
            // The last copy of the reply is destroyed on a worker thread with no answer given. The
            // page still gets the no-answer rejection.
            workers.emplace_back([reply] { std::this_thread::sleep_for(20ms); });
        } else {
            return false;
        }
        return true;
    };
    Outcome worker = invoke(view, "set_zoom", "{mode: 'worker'}");
    ASSERT_TRUE(worker.ok) << worker.error;
    EXPECT_EQ(worker.value, json({{"from", "worker"}}));
    EXPECT_EQ(invoke(view, "set_zoom", "{mode: 'twice'}").error, "first");
    EXPECT_EQ(invoke(view, "set_zoom", "{mode: 'not-json'}").error,
              "Command set_zoom returned a value that is not JSON");
    EXPECT_EQ(invoke(view, "set_zoom", "{mode: 'dropped'}").error, "Command set_zoom returned no answer");
    EXPECT_EQ(invoke(view, "set_zoom", "{mode: 'dropped-on-worker'}").error, "Command set_zoom returned no answer");
    // Joining is required before workers goes out of scope: destroying a joinable std::thread
    // calls std::terminate.
    for (auto& t : workers) t.join();
}

TEST_F(CommandBridge, AnswersReachTheViewThatAsked) {
    WebKitWebView* first = open_view("vanu", server_->url("/"));
    WebKitWebView* second = open_view("vanu-1", server_->url("/"));
    // Keyed by label, so each reply can be answered later, and in either order.
    std::map<std::string, platform::CommandReply> pending;
    on_call_ = [&](const platform::CommandCall& call, const platform::CommandReply& reply) {
        pending.emplace(call.label, reply);
        return true;
    };
    const std::string body = "return await window.__VANU_INTERNALS__.invoke('set_zoom', {});";
    // start_js starts each script without waiting for it. The returned handle's done and text fill
    // in once the script's await settles.
    auto from_first = start_js(first, body);
    auto from_second = start_js(second, body);
    // Both calls must be held before either is answered, so the answers really do go out in the
    // opposite order.
    ASSERT_TRUE(pump_until([&] { return pending.size() == 2; }));
    // Answered in the other order, each with the name of the view it is meant for.
    pending.at("vanu-1").resolve(R"("for vanu-1")");
    pending.at("vanu").resolve(R"("for vanu")");
    ASSERT_TRUE(pump_until([&] { return from_first->done && from_second->done; }));
    // Each view receives the text meant for it, even though the answers were sent in reverse
    // order.
    EXPECT_EQ(from_first->text, R"("for vanu")");
    EXPECT_EQ(from_second->text, R"("for vanu-1")");
}

TEST_F(CommandBridge, AStrictContentSecurityPolicyKeepsTheBridge) {
    server_->route("/strict", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.body = "<!doctype html><p>strict</p>";
        // script-src 'none' blocks every page script. The bridge and vanuConfig still appear, so
        // they do not come from page script.
        response.headers.push_back({"Content-Security-Policy", "default-src 'none'; script-src 'none'"});
        return response;
    });
    WebKitWebView* view = open_view("vanu", server_->url("/strict"));
    EXPECT_TRUE(invoke(view, "set_zoom", "{percent: 100}").ok);
    // vanuConfig still reads zoom 100 despite the strict policy.
    EXPECT_EQ(js(view, "return window.vanuConfig.zoom;"), "100");
}

TEST_F(CommandBridge, AnAnswerAfterTheViewHasGoneIsHarmless) {
    WebKitWebView* view = open_view("vanu", server_->url("/"));
    std::optional<platform::CommandReply> kept;
    on_call_ = [&](const platform::CommandCall&, const platform::CommandReply& reply) {
        kept = reply;
        return true;
    };
    // Fire-and-forget: no callback is passed, so the promise is never awaited from C++.
    webkit_web_view_evaluate_javascript(view, "window.__VANU_INTERNALS__.invoke('set_zoom', {})", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    ASSERT_TRUE(pump_until([&] { return kept.has_value(); }));
    // windows_ holds the fixture's toplevel windows; destroying them takes the view with them.
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    windows_.clear();
    pump_for(200ms);  // the view goes for good before the answer
    // Both late answers go to a reply whose view is gone. Resetting the optional then drops the
    // last copy of the reply.
    kept->resolve("{}");
    kept->reject("again");
    kept.reset();
    pump_for(200ms);  // a fixed wait: the late answers must do nothing

    // The bridge goes on serving other views.
    on_call_ = nullptr;
    WebKitWebView* next = open_view("vanu", server_->url("/"));
    EXPECT_TRUE(invoke(next, "set_zoom", "{}").ok);
}

TEST_F(CommandBridge, ThePasskeyChannelCarriesLabelOriginAndReply) {
    std::vector<platform::PasskeyMessage> seen;
    // The handler answers twice. Only the first answer is to reach the page; "ignored" must not.
    platform::set_passkey_channel_handler(
        [&](const platform::PasskeyMessage& message, const platform::PasskeyReply& reply) {
            seen.push_back(message);
            reply.send(R"({"type":"available","available":false})");
            reply.send("ignored");
        });
    WebKitWebView* view = open_view("vanu-2", server_->url("/"));
    // The js helper returns the JSON text of the value. The reply string therefore appears quoted,
    // with its inner quotes escaped.
    EXPECT_EQ(js(view, R"(return await window.__VANU_INTERNALS__.postPasskey('{"kind":"available","id":"1"}');)"),
              R"("{\"type\":\"available\",\"available\":false}")");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].label, "vanu-2");
    EXPECT_EQ(seen[0].body, R"({"kind":"available","id":"1"})");
    EXPECT_EQ(seen[0].origin.scheme, "http");
    EXPECT_EQ(seen[0].origin.host, "127.0.0.1");
    EXPECT_EQ(seen[0].origin.port, server_->port());
    // The call came from the view's top document, not a sub-frame.
    EXPECT_TRUE(seen[0].is_top_frame);
    EXPECT_EQ(seen[0].web_view, view);

    js(view, "return await window.__VANU_INTERNALS__.postPasskey({kind: 'available'});");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].body.has_value()) << "a body that is not a text is reported as absent";

    // Passkeys are not commands: the ACL does not apply, and no handler still settles the promise.
    platform::set_passkey_channel_handler(nullptr);
    // With no handler, the promise still settles, with an empty string.
    EXPECT_EQ(js(view, "return await window.__VANU_INTERNALS__.postPasskey('x');"), "\"\"");
}

TEST_F(CommandBridge, AppLocalPagesAreLocalContent) {
    WebKitWebView* view = open_view("vanu", platform::local_origin() + "/");
    EXPECT_EQ(js(view, "return document.title;"), "\"local\"");
    // Pages on the app's local scheme count as a secure context, as HTTPS pages do.
    EXPECT_EQ(js(view, "return window.isSecureContext;"), "true");
    Outcome outcome = invoke(view, "set_zoom", "{percent: 110}");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(calls_.size(), 1u);
    // Local pages carry the vanu-app scheme and the localhost host in the recorded origin.
    EXPECT_EQ(calls_[0].origin.scheme, "vanu-app");
    EXPECT_EQ(calls_[0].origin.host, "localhost");
    EXPECT_EQ(calls_[0].frame_url, platform::local_origin() + "/");

    // A missing local file still loads a page, one whose body reads Not Found, so load() succeeds.
    ASSERT_TRUE(load(view, platform::local_origin() + "/missing.js"));
    EXPECT_EQ(js(view, "return document.body.textContent;"), "\"Not Found\"");

    // Local content is for the app's labels only.
    WebKitWebView* other = open_view("extension-page", platform::local_origin() + "/");
    // Local content is granted by label as well as origin: a non-app label is refused on the same
    // page.
    EXPECT_EQ(invoke(other, "set_zoom", "{}").error, "Command set_zoom not allowed by ACL");
}

}  // namespace
}  // namespace bridge_test
