// declarativeNetRequest in real views: static, dynamic and session rules deciding which images of a
// page load (and which requests never reach the server), the browsers' errors, refused rules that
// leave the others in force, and rules that outlive a restart of the program.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// The four image names, in the order the page writes them. The script in SetUp repeats the same
// list, so the two must stay in step. images() checks each of these names against both the page
// and the server's request log.
const char* const kImages[] = {"ad", "ad-ok", "extra", "plain"};

// Runs a page with four images, served from fixture routes, against the rules of the "net-rules"
// fixture extension. Each test reloads that page after changing rules and compares which images
// loaded with which ones the server was asked for.
class ExtensionNetRules : public ExtensionApiTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so server_ already exists when the page and the image routes
        // are added to it.
        ExtensionApiTest::SetUp();
        // The images carry the page's query, so that every load asks the server again.
        server_.page("/rules.html", R"(<!doctype html><title>Rules</title><body><script>
for (const name of ['ad', 'ad-ok', 'extra', 'plain'])
  document.write('<img id="' + name + '" src="/img/' + name + '.svg' + location.search + '">');
</script>)");
        // Each route answers with the same 4×4 SVG. An image that loads therefore has a
        // naturalWidth above zero, and a blocked one has a naturalWidth of 0. images() relies on
        // that difference.
        for (const char* name : kImages)
            server_.route(std::string("/img/") + name + ".svg", [](const vanu::test::HttpRequest&) {
                vanu::test::HttpResponse response;
                response.content_type = "image/svg+xml";
                response.body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
                return response;
            });
    }

    // Runs `body` in the extension's background view and gives back the JSON value it returns.
    json background(const std::shared_ptr<webext::Context>& context, const std::string& body) {
        return run(context->background_web_view(), body);
    }

    // Which images of the page loaded; each one that did not must not have reached the server.
    json images(WebKitWebView* view, const std::string& step) {
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that gives a
        // value. With step "step2", location.search is "?step2", so every image is asked for as
        // /img/<name>.svg?step2.
        EXPECT_TRUE(load(view, server_.url("/rules.html?" + step)));
        // Gives a map from each image id to whether it decoded, for example {"ad": false, "ad-ok":
        // true, ...}.
        const json shown =
            run(view, "return Object.fromEntries([...document.images].map((i) => [i.id, i.naturalWidth > 0]));");
        for (const char* name : kImages) {
            // Only requests whose query equals this step count. Loads of the same image in earlier
            // steps carry a different query and are ignored.
            const auto asked = server_.requests_for(std::string("/img/") + name + ".svg");
            const bool reached =
                std::any_of(asked.begin(), asked.end(), [&](const auto& r) { return r.query == step; });
            // An image that loaded must have reached the server in this step, so it was not served
            // from cache. An image that did not load must not have reached it, so it was blocked
            // and did not merely fail. An id missing from the page counts as not loaded.
            EXPECT_EQ(reached, shown.value(name, false)) << name << " at " << step;
        }
        return shown;
    }

    // Builds the map that images() returns, with one flag per image, so a step can state its whole
    // expected result in one call.
    static json expect(bool ad, bool ad_ok, bool extra, bool plain) {
        return {{"ad", ad}, {"ad-ok", ad_ok}, {"extra", extra}, {"plain", plain}};
    }
};

TEST_F(ExtensionNetRules, RulesDecideWhichImagesLoad) {
    auto context = load_extension("net-rules", fixture_extension("net-rules"));
    ASSERT_TRUE(context);
    // The fixture's manifest enables only the "ads" static ruleset at install, and later steps
    // count on that starting point.
    EXPECT_EQ(background(context, "return await chrome.declarativeNetRequest.getEnabledRulesets();"),
              json::array({"ads"}));
    // The tab is opened once, and images() then reloads it for each step.
    WebKitWebView* tab = open_tab(server_.url("/page.html"));

    // One round: the rule calls to make, then the load flags expected afterwards.
    struct Step {
        const char* label;
        const char* calls;  // in the background, awaited before the page loads again
        json loaded;
    };
    // The steps run in order, and each one works on the rules left by the steps before it. Step 5
    // removes the session rule, the dynamic rule and "extra", which brings back step 1's result.
    // Step 6 enables "mixed" through the callback form, and only that ruleset's good rule
    // (blocking plain) takes effect. Step 7 disables both remaining rulesets, so all four images
    // load. Reordering the steps changes every later expectation.
    const Step steps[] = {
        {"the enabled static ruleset; its allow of higher priority wins", "", expect(false, true, true, true)},
        {"a ruleset enabled",
         "await chrome.declarativeNetRequest.updateEnabledRulesets({enableRulesetIds: ['extra']});",
         expect(false, true, false, true)},
        {"a dynamic rule",
         "await chrome.declarativeNetRequest.updateDynamicRules({addRules: [{id: 1, action: {type: 'block'}, "
         "condition: {urlFilter: 'plain.svg', resourceTypes: ['image']}}]});",
         expect(false, true, false, false)},
        {"a session allow above them all",
         "await chrome.declarativeNetRequest.updateSessionRules({addRules: [{id: 1, priority: 5, action: {type: "
         "'allow'}, condition: {urlFilter: '/img/'}}]});",
         expect(true, true, true, true)},
        {"removed again",
         "await chrome.declarativeNetRequest.updateSessionRules({removeRuleIds: [1]});"
         "await chrome.declarativeNetRequest.updateDynamicRules({removeRuleIds: [1]});"
         "await chrome.declarativeNetRequest.updateEnabledRulesets({disableRulesetIds: ['extra']});",
         expect(false, true, true, true)},
        {"a ruleset with refused rules: its good rule applies",
         "await new Promise((done) => chrome.declarativeNetRequest.updateEnabledRulesets({enableRulesetIds: "
         "['mixed']}, done));",
         expect(false, true, true, false)},
        {"every ruleset disabled",
         "await chrome.declarativeNetRequest.updateEnabledRulesets({disableRulesetIds: ['ads', 'mixed']});",
         expect(true, true, true, true)},
    };
    // Numbering the steps gives each reload a distinct query, "step1" through "step7". That is how
    // images() separates this step's requests from earlier ones.
    int number = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // The trailing "return true;" gives the first step, whose calls are empty, a value to
        // compare. For the other steps, the value comes only after every awaited rule call has
        // settled.
        EXPECT_EQ(background(context, std::string(step.calls) + "return true;"), true);
        EXPECT_EQ(images(tab, "step" + std::to_string(++number)), step.loaded);
    }
}

TEST_F(ExtensionNetRules, CallsAnswerAsBrowsersDo) {
    auto context = load_extension("net-rules", fixture_extension("net-rules"));
    ASSERT_TRUE(context);
    // Adds dynamic rule 7 and session rule 8, which later parts of this test depend on. The
    // duplicate-id case expects rule 7 to exist, and the final check expects [7] and [8]. Reading
    // the rules back shows the default priority of 1 filled in for rule 7. Asking for the unknown
    // id 9 gives an empty list. The 'a|b' and '(a' patterns are both expected back as syntaxError.
    EXPECT_EQ(background(context, R"(
const dnr = chrome.declarativeNetRequest;
await dnr.updateDynamicRules({addRules: [{id: 7, action: {type: 'block'}, condition: {requestDomains: ['a.test']}}]});
await dnr.updateSessionRules({addRules: [{id: 8, priority: 3, action: {type: 'upgradeScheme'}, condition: {}}]});
return {
  dynamic: await dnr.getDynamicRules(), only: await dnr.getDynamicRules({ruleIds: [9]}),
  session: await new Promise((done) => dnr.getSessionRules(done)),
  available: await dnr.getAvailableStaticRuleCount(),
  regexes: [await dnr.isRegexSupported({regex: '^https://x\\.test/\\d+$'}), await dnr.isRegexSupported({regex: 'a|b'}),
            await dnr.isRegexSupported({regex: '(a'})],
  constants: [dnr.DYNAMIC_RULESET_ID, dnr.MAX_NUMBER_OF_REGEX_RULES, dnr.ResourceType.MAIN_FRAME]};)"),
              json::parse(R"({
  "dynamic": [{"id": 7, "priority": 1, "action": {"type": "block"}, "condition": {"requestDomains": ["a.test"]}}],
  "only": [],
  "session": [{"id": 8, "priority": 3, "action": {"type": "upgradeScheme"}, "condition": {}}],
  "available": 29998,
  "regexes": [{"isSupported": true}, {"isSupported": false, "reason": "syntaxError"},
              {"isSupported": false, "reason": "syntaxError"}],
  "constants": ["_dynamic", 1000, "main_frame"]})"));

    // Holds a call written against `dnr` that passes `cb`, and the exact error message expected
    // for it.
    struct Case {
        const char* call;
        const char* error;
    };
    // The prefix shared by the three schema errors from updateDynamicRules. Each error extends it
    // with the path down to the bad property.
    const std::string update =
        "Error in invocation of declarativeNetRequest.updateDynamicRules(declarativeNetRequest.UpdateRuleOptions "
        "options, optional function callback): Error at parameter 'options': ";
    // These strings live until the end of the test, so the c_str() pointers taken from them in
    // `bad` stay valid for the whole loop.
    const std::string updates[] = {
        update +
            "Error at property 'addRules': Error at index 0: Error at property 'id': Invalid type: expected "
            "integer, found string.",
        update +
            "Error at property 'addRules': Error at index 1: Error at property 'action': Error at property "
            "'type': Value must be one of allow, allowAllRequests, block, modifyHeaders, redirect, upgradeScheme.",
        update +
            "Error at property 'addRules': Error at index 0: Error at property 'condition': Error at property "
            "'resourceTypes': Error at index 0: Value must be one of main_frame, sub_frame, stylesheet, script, "
            "image, font, object, xmlhttprequest, ping, csp_report, media, websocket, webtransport, webbundle, "
            "other.",
    };
    // The cases fall into two groups. The first three have the wrong type or an unknown enum
    // value. The rest are well-formed but refused: a redirect action, id 4 twice in one batch, id
    // 7 which already exists, a regex that is too complex, allowAllRequests without resourceTypes,
    // and a valid ruleset listed beside the unknown 'nope'. Several batches pair a good rule with
    // a bad one, so the check after the loop can show that the good one was not kept.
    const Case bad[] = {
        {"dnr.updateDynamicRules({addRules: [{id: 'x', action: {type: 'block'}, condition: {}}]}, cb)",
         updates[0].c_str()},
        {"dnr.updateDynamicRules({addRules: [{id: 1, action: {type: 'block'}, condition: {}}, {id: 2, action: {type: "
         "'explode'}, condition: {}}]}, cb)",
         updates[1].c_str()},
        {"dnr.updateDynamicRules({addRules: [{id: 1, action: {type: 'block'}, condition: {resourceTypes: "
         "['picture']}}]}, cb)",
         updates[2].c_str()},
        {"dnr.updateDynamicRules({addRules: [{id: 1, action: {type: 'block'}, condition: {}}, {id: 3, action: {type: "
         "'redirect', redirect: {url: 'https://x.test/'}}, condition: {}}]}, cb)",
         "Rule with id 3 uses the \"redirect\" action, which is not supported."},
        {"dnr.updateDynamicRules({addRules: [{id: 4, action: {type: 'block'}, condition: {}}, {id: 4, action: {type: "
         "'allow'}, condition: {}}]}, cb)",
         "Rule with id 4 does not have a unique ID."},
        {"dnr.updateDynamicRules({addRules: [{id: 7, action: {type: 'block'}, condition: {}}]}, cb)",
         "Rule with id 7 does not have a unique ID."},
        {"dnr.updateSessionRules({addRules: [{id: 5, action: {type: 'block'}, condition: {regexFilter: "
         "'ads|track'}}]}, "
         "cb)",
         "Rule with id 5 specified a more complex regex than allowed as part of the \"regexFilter\" key."},
        {"dnr.updateSessionRules({addRules: [{id: 6, action: {type: 'allowAllRequests'}, condition: {}}]}, cb)",
         "Rule with id 6 is an \"allowAllRequests\" rule and must specify the \"resourceTypes\" key. It may only "
         "include the \"main_frame\" and \"sub_frame\" resource types."},
        {"dnr.updateEnabledRulesets({enableRulesetIds: ['extra', 'nope']}, cb)", "Invalid ruleset id: nope."},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.call);
        // Bad types throw at the call; bad values reach the callback as lastError.
        const json got = background(context, std::string("const dnr = chrome.declarativeNetRequest; try { return "
                                                         "await new Promise((done) => { const cb = () => "
                                                         "done(chrome.runtime.lastError && "
                                                         "chrome.runtime.lastError.message); ") +
                                                 c.call + "; }); } catch (e) { return 'threw ' + e.message; }");
        // A string result is either the lastError message or "threw " plus the exception message.
        // Any other result is dumped as JSON so that the failure output shows it.
        const std::string text = got.is_string() ? got.get<std::string>() : got.dump();
        // The table does not record which errors throw and which arrive as lastError, so either
        // form of the same message is accepted.
        EXPECT_TRUE(text == c.error || text == std::string("threw ") + c.error) << text;
    }
    // After every refused call, the only rules left are 7 and 8, and the only enabled ruleset is
    // "ads". In particular, rule 1 from the mixed batches was not added, and 'extra' was not
    // enabled beside 'nope'.
    EXPECT_EQ(background(context, R"(
const dnr = chrome.declarativeNetRequest;
return [(await dnr.getDynamicRules()).map((r) => r.id), (await dnr.getSessionRules()).map((r) => r.id),
        await dnr.getEnabledRulesets()];)"),
              json::parse(R"([[7], [8], ["ads"]])"))
        << "nothing half-made";

    // Content scripts and extensions without the permission have no such namespace.
    Files without = fixture_extension("net-rules");
    // Same files as the fixture, but the manifest grants no permissions, so the background script
    // runs without declarativeNetRequest.
    without["manifest.json"] = R"({"manifest_version": 3, "name": "No rules", "version": "1",
  "background": {"service_worker": "background.js"}})";
    auto other = load_extension("norules", without);
    ASSERT_TRUE(other);
    EXPECT_EQ(run(other->background_web_view(), "return self.kind;"), "undefined");
}

// Changes all three kinds of rules, restarts the controller on the same data folder, and checks
// that only the session rule is gone.
TEST_F(ExtensionNetRules, DynamicRulesAndChosenRulesetsOutliveARestart) {
    auto context = load_extension("net-rules", fixture_extension("net-rules"));
    ASSERT_TRUE(context);
    // After this call, "extra" is enabled, dynamic rule 1 blocks plain.svg, and session rule 2
    // blocks ad-ok.svg.
    EXPECT_EQ(background(context, R"(
const dnr = chrome.declarativeNetRequest;
await dnr.updateEnabledRulesets({enableRulesetIds: ['extra']});
await dnr.updateDynamicRules({addRules: [{id: 1, action: {type: 'block'}, condition: {urlFilter: 'plain.svg'}}]});
await dnr.updateSessionRules({addRules: [{id: 2, action: {type: 'block'}, condition: {urlFilter: 'ad-ok.svg'}}]});
return true;)"),
              true);
    // The context is released before the controller stops, so nothing still refers to the
    // extension while it shuts down.
    context.reset();
    stop_controller();

    // The new controller is started on the extension-data folder, so it can find what the first
    // run stored there.
    start_controller(temp_.file("extension-data"));
    context = load_extension("net-rules", fixture_extension("net-rules"));
    ASSERT_TRUE(context);
    // The expected result is "ads" plus "extra", dynamic rule 1, and no session rules.
    EXPECT_EQ(background(context, R"(
const dnr = chrome.declarativeNetRequest;
return [await dnr.getEnabledRulesets(), (await dnr.getDynamicRules()).map((r) => r.id),
        (await dnr.getSessionRules()).length];)"),
              json::parse(R"([["ads", "extra"], [1], 0])"));
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    // ad-ok loads again because session rule 2 did not survive the restart. "extra" and dynamic
    // rule 1 still block their images, and "ads" still blocks ad.
    EXPECT_EQ(images(tab, "after"), expect(false, true, false, false));
    // The data folder keeps the one compiled filter in force; the earlier run's go.
    auto kept = [&] {
        std::size_t files = 0;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(temp_.file("extension-data/net-rules.content-filters")))
            files += entry.is_regular_file() ? 1u : 0u;
        return files;
    };
    // The earlier run's files may be removed after the page has already loaded, so the count is
    // polled for up to 20 seconds. On failure, the last count is printed.
    EXPECT_TRUE(pump_until([&] { return kept() == 1; }, std::chrono::seconds(20))) << kept();
}

}  // namespace
}  // namespace ext_api_test
