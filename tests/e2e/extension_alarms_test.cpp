// chrome.alarms in real backgrounds: periodic alarms that keep ringing, the answers of get, getAll
// and clear, the browsers' errors, and alarms that outlive a restart of the program.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Runs script in the extension's background: a page for MV2, and the service worker's global for
// MV3 through the probe the support header appends.
class ExtensionAlarms : public ExtensionApiTest {
protected:
    json background(const std::shared_ptr<webext::Context>& context, const std::string& body) {
        return run(context->background_web_view(), body);
    }
};

// Reuses the fixture's files but swaps in an MV2 manifest with a background page. The fixture must
// therefore hold a background.js.
Files alarms_v2() {
    Files files = fixture_extension("alarms");
    files["manifest.json"] = R"({"manifest_version": 2, "name": "Alarm clock", "version": "1.0",
  "permissions": ["alarms"], "background": {"scripts": ["background.js"]}})";
    return files;
}

TEST_F(ExtensionAlarms, APeriodicAlarmKeepsRingingUntilCleared) {
    // The same checks run for both background kinds, each under its own trace label.
    for (const auto& [label, files] :
         {std::pair{"MV3 worker", fixture_extension("alarms")}, {"MV2 page", alarms_v2()}}) {
        SCOPED_TRACE(label);
        auto context = load_extension("alarms", files);
        ASSERT_TRUE(context);
        // console.warn is captured only around create, so the test can see the short-period
        // warning.
        const json created = background(context, R"(
const warned = [];
const warn = console.warn;
console.warn = (text) => warned.push(text);
const before = Date.now();
const result = await chrome.alarms.create('tick', {periodInMinutes: 0.01});
console.warn = warn;
const alarm = await chrome.alarms.get('tick');
return {result: result === undefined, warned, name: alarm.name, period: alarm.periodInMinutes,
        due: alarm.scheduledTime - before};)");
        EXPECT_EQ(created["result"], true) << created;
        EXPECT_EQ(created["name"], "tick");
        EXPECT_EQ(created["period"], 0.01);
        // 0.01 minutes is 600 ms. The 550–1200 ms window allows for time spent between taking
        // `before` and the create call.
        EXPECT_GE(created["due"].get<double>(), 550);
        EXPECT_LE(created["due"].get<double>(), 1200);
        EXPECT_EQ(created["warned"],
                  json::array({"Alarm period is less than minimum of 0.5 minutes. In released .crx, alarm \"tick\" "
                               "will fire approximately every 0.5 minutes."}));

        // The fixture's background collects each rung alarm in self.rang.
        ASSERT_TRUE(wait_for(context->background_web_view(), "self.rang.length >= 2"));
        const json rang = background(context, "return self.rang.slice(0, 2);");
        EXPECT_EQ(rang[0]["name"], "tick");
        EXPECT_EQ(rang[0]["periodInMinutes"], 0.01);
        // Consecutive rings are 600 ms apart, within 1 ms. The period is kept as asked, despite
        // the warning about 0.5 minutes.
        EXPECT_NEAR(rang[1]["scheduledTime"].get<double>() - rang[0]["scheduledTime"].get<double>(), 600, 1);

        // clear answers whether there was one; after it nothing rings.
        EXPECT_EQ(background(context, R"(
const cleared = await chrome.alarms.clear('tick');
const again = await new Promise((done) => chrome.alarms.clear('tick', done));
self.rang.length = 0;
return [cleared, again, await chrome.alarms.getAll(), await chrome.alarms.get('tick') === undefined];)"),
                  json::parse(R"([true, false, [], true])"));
        // 900 ms is longer than the 600 ms period, so an alarm still scheduled would have rung at
        // least once.
        pump_until([] { return false; }, std::chrono::milliseconds(900));  // a fixed wait: no alarm is to ring
        EXPECT_EQ(background(context, "return self.rang.length;"), 0);
        // Unloaded so the next variant loads the same id afresh.
        ASSERT_TRUE(controller_->unload(context));
    }
}

TEST_F(ExtensionAlarms, CallsAnswerAsBrowsersDo) {
    auto context = load_extension("alarms", fixture_extension("alarms"));
    ASSERT_TRUE(context);
    // An alarm without a name is named ""; a second one of a name replaces the first; `when` in
    // the past rings at once; clearAll empties the list.
    EXPECT_EQ(background(context, R"(
await chrome.alarms.create({delayInMinutes: 5});
await chrome.alarms.create('a', {when: Date.now() + 3600000});
await chrome.alarms.create('a', {when: Date.now() + 7200000, periodInMinutes: 60});
const all = (await chrome.alarms.getAll()).map((a) => [a.name, a.periodInMinutes || null]).sort();
const unnamed = await new Promise((done) => chrome.alarms.get(done));
await chrome.alarms.create('now', {when: Date.now() - 1000});
return {all, unnamed: unnamed.name};)"),
              json::parse(R"({"all": [["", null], ["a", 60]], "unnamed": ""})"));
    // A `when` in the past rings at once, so waiting on self.rang is enough.
    EXPECT_TRUE(wait_for(context->background_web_view(), "self.rang.some((a) => a.name === 'now')"));
    EXPECT_EQ(background(context, "return [await chrome.alarms.clearAll(), (await chrome.alarms.getAll()).length];"),
              json::array({true, 0}));

    struct Case {
        const char* call;
        const char* error;
    };
    const Case bad[] = {
        {"chrome.alarms.create('x', {when: Date.now() + 1000, delayInMinutes: 1}, cb)",
         "Cannot set both when and delayInMinutes."},
        {"chrome.alarms.create('x', {}, cb)", "Must set at least one of when, delayInMinutes, or periodInMinutes."},
        {"chrome.alarms.create(42, {delayInMinutes: 1}, cb)",
         "Error in invocation of alarms.create(optional string name, alarms.AlarmCreateInfo alarmInfo, optional "
         "function callback): No matching signature."},
        {"chrome.alarms.create('x', {delayInMinutes: '1'}, cb)",
         "Error in invocation of alarms.create(optional string name, alarms.AlarmCreateInfo alarmInfo, optional "
         "function callback): Error at parameter 'alarmInfo': Error at property 'delayInMinutes': Invalid type: "
         "expected number, found string."},
        {"chrome.alarms.get(7, cb)",
         "Error in invocation of alarms.get(optional string name, optional function callback): No matching "
         "signature."},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.call);
        // Bad types throw at the call; bad values reach the callback as lastError.
        const json got = background(context, std::string("try { return await new Promise((done) => { const cb = () => "
                                                         "done(chrome.runtime.lastError && "
                                                         "chrome.runtime.lastError.message); ") +
                                                 c.call + "; }); } catch (e) { return 'threw ' + e.message; }");
        // Non-string results, such as null or a scriptError object, are dumped to text so a
        // failure message shows them.
        const std::string text = got.is_string() ? got.get<std::string>() : got.dump();
        EXPECT_TRUE(text == c.error || text == std::string("threw ") + c.error) << text;
    }
    // The failed creates must leave no alarm behind.
    EXPECT_EQ(background(context, "return (await chrome.alarms.getAll()).length;"), 0) << "nothing half-made";

    // Content scripts and extensions without the permission have no alarms.
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    // The fixture's content script records in data-alarms what it sees of the alarms API.
    EXPECT_EQ(wait_for_data(tab, "alarms"), "undefined");
    Files without = fixture_extension("alarms");
    // The manifest has no alarms permission. probe.js becomes the worker, so it also gets the test
    // probe.
    without["manifest.json"] = R"({"manifest_version": 3, "name": "No clock", "version": "1",
  "background": {"service_worker": "probe.js"}})";
    without["probe.js"] = "self.kind = typeof chrome.alarms;";
    auto other = load_extension("noclock", without);
    ASSERT_TRUE(other);
    EXPECT_EQ(run(other->background_web_view(), "return self.kind;"), "undefined");
}

// 'soon' is due 1.8 s after creation; 'tomorrow' is due 1440 minutes later.
TEST_F(ExtensionAlarms, AlarmsOutliveARestart) {
    auto context = load_extension("alarms", fixture_extension("alarms"));
    ASSERT_TRUE(context);
    const json due = background(context, R"(
await chrome.alarms.create('soon', {delayInMinutes: 0.03});
await chrome.alarms.create('tomorrow', {delayInMinutes: 1440, periodInMinutes: 1440});
return (await chrome.alarms.get('tomorrow')).scheduledTime;)");
    // The test's context is released before the controller that loaded it is destroyed.
    context.reset();
    stop_controller();

    // The same storage folder gives a persistent controller with the same fixed identifier, so it
    // reads back the stored alarms.
    start_controller(temp_.file("extension-data"));
    context = load_extension("alarms", fixture_extension("alarms"));
    ASSERT_TRUE(context);
    const json kept = background(context, "return (await chrome.alarms.getAll()).map((a) => a.name).sort();");
    EXPECT_EQ(kept, json::array({"soon", "tomorrow"}));
    // The scheduled time is kept as stored, not recomputed at load.
    EXPECT_EQ(background(context, "return (await chrome.alarms.get('tomorrow')).scheduledTime;"), due);
    // The one that was due rings in the new run, once.
    EXPECT_TRUE(wait_for(context->background_web_view(), "self.rang.length === 1 && self.rang[0].name === 'soon'"));
    // 'soon' has no period, so once it has rung it leaves the list.
    EXPECT_EQ(background(context, "return (await chrome.alarms.getAll()).map((a) => a.name);"),
              json::array({"tomorrow"}));
}

}  // namespace
}  // namespace ext_api_test
