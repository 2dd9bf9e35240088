// The browser/chrome namespaces in real web views, driven by fixture extensions that do what real
// ones do: content scripts talking to their background, ports, options pages storing settings,
// popups listing tabs, scripts put into pages from the background, and the limits between worlds.
#include "extension_api_support.h"

namespace ext_api_test {
namespace {

// Manifest version 3: service worker, content script, options page, popup, messages.
Files messenger_v3() {
    // The background answers each message type in a different way. 'hello' replies at once.
    // 'later' returns true so that sendResponse still works after the 30 ms timer. 'promise'
    // returns a promise whose value becomes the reply. 'notify' answers from the notification
    // callback. The content script writes each result as JSON into a data attribute on the
    // document element, under a key such as 'hello' or 'port', and the tests read it back by the
    // same key. The greeting's $NAME$ placeholder takes the first substitution, and $$ stays a
    // literal dollar sign.
    return {
        {"manifest.json", R"({
  "manifest_version": 3, "name": "__MSG_extName__", "version": "1.0", "default_locale": "en",
  "permissions": ["storage", "notifications", "scripting"],
  "host_permissions": ["http://127.0.0.1/*"],
  "optional_permissions": ["bookmarks"], "optional_host_permissions": ["https://example.org/*"],
  "background": {"service_worker": "background.js"},
  "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["content.js"]}],
  "options_ui": {"page": "options.html"},
  "action": {"default_popup": "popup.html", "default_title": "Messenger"}
})"},
        {"_locales/en/messages.json", R"({
  "extName": {"message": "Messenger"},
  "greeting": {"message": "Hello, $NAME$! Costs $$1.", "placeholders": {"name": {"content": "$1", "example": "Ann"}}}
})"},
        {"background.js", R"(
let installed = null;
const clicked = [];
chrome.notifications.onClicked.addListener((id) => clicked.push(id));
chrome.runtime.onInstalled.addListener((details) => { installed = details; });
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message.type) {
    case 'hello':
      sendResponse({text: chrome.i18n.getMessage('greeting', [message.name]), tabId: sender.tab && sender.tab.id,
                    url: sender.url, id: sender.id});
      return;
    case 'later':
      setTimeout(() => sendResponse({later: true}), 30);
      return true;
    case 'promise':
      return Promise.resolve({doubled: message.n * 2});
    case 'notify':
      chrome.notifications.create('n1', {type: 'basic', iconUrl: 'icon.png', title: 'From the extension',
                                          message: chrome.i18n.getMessage('greeting', ['Bob'])}, (id) => {
        sendResponse({id, error: chrome.runtime.lastError ? chrome.runtime.lastError.message : null});
      });
      return true;
    case 'installed':
      sendResponse(installed);
      return;
  }
});
let stayClosed = 0;
chrome.runtime.onConnect.addListener((port) => {
  if (port.name === 'greet') port.postMessage({welcome: port.name});
  if (port.name === 'stay') port.onDisconnect.addListener(() => { stayClosed++; });
  port.onMessage.addListener((m) => {
    if (m === 'bye') port.disconnect();
    else port.postMessage({echo: m, name: port.name});
  });
});
)"},
        {"content.js", R"(
const root = document.documentElement;
const put = (key, value) => { root.dataset[key] = JSON.stringify(value === undefined ? null : value); };
chrome.runtime.sendMessage({type: 'hello', name: 'Ann'}, (answer) => put('hello', answer));
browser.runtime.sendMessage({type: 'later'}).then((answer) => put('later', answer));
browser.runtime.sendMessage({type: 'promise', n: 21}).then((answer) => put('promise', answer));
chrome.runtime.sendMessage({type: 'notify'}).then((answer) => put('notify', answer));
const port = chrome.runtime.connect({name: 'keep'});
const got = [];
port.onMessage.addListener((m) => {
  got.push(m);
  put('port', got);
  port.postMessage(got.length === 1 ? 'second' : 'bye');
});
port.onDisconnect.addListener(() => put('portClosed', true));
port.postMessage('first');
chrome.runtime.connect({name: 'stay'});
chrome.runtime.connect({name: 'greet'}).onMessage.addListener((m) => put('greeted', m));
chrome.storage.sync.get({color: 'none'}, (items) => put('color', items.color));
chrome.storage.onChanged.addListener((changes, area) => put('changed', {area, changes}));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.type === 'ping') sendResponse({pong: location.pathname, from: sender.id});
});
window.addEventListener('message', (e) => {
  if (e.source === window && e.data && e.data.from === 'page')
    window.postMessage({from: 'content', reply: e.data.text.toUpperCase()}, '*');
});
put('probe', {tabs: typeof chrome.tabs, scripting: typeof chrome.scripting, windows: typeof browser.windows,
              id: chrome.runtime.id, url: chrome.runtime.getURL('/x.html'),
              message: chrome.i18n.getMessage('extName'), pageSecret: typeof window.pageSecret});
)"},
        {"options.html", "<!doctype html><title>Options</title><script src=options.js></script>"},
        {"options.js", R"(
chrome.storage.sync.set({color: 'green'}).then(() => { document.title = 'saved'; });
)"},
        {"popup.html", "<!doctype html><title>Popup</title><script src=popup.js></script>"},
        {"popup.js", R"(
Promise.all([chrome.tabs.query({}), chrome.tabs.query({active: true, currentWindow: true})]).then(([all, active]) => {
  document.title = 'tabs:' + all.map((t) => t.title).join('|') + ';active:' + active.map((t) => t.id).join(',');
});
chrome.runtime.sendMessage({type: 'promise', n: 2}, (answer) => { window.fromBackground = answer; });
)"},
        {"frame.html", "<!doctype html><title>Frame host</title><body><script src=frame.js></script>"},
        {"frame.js", R"(
window.addEventListener('message', (e) => { document.title = 'frame:' + JSON.stringify(e.data); });
const frame = document.createElement('iframe');
frame.src = decodeURIComponent(location.hash.slice(1));
document.body.append(frame);
)"},
        {"injected.js", "document.documentElement.dataset.injected = JSON.stringify('by file'); 'file result';"},
    };
}

// Manifest version 2: background scripts, browser action, tabs.executeScript, its own storage.
Files other_v2() {
    // A second extension with its own id and manifest version 2. Its background stores owner:
    // 'other' in local storage. Its content script runs at document_start and copies every local
    // item it can read into the otherItems data attribute. The isolation test uses this to show
    // that neither extension sees the other's keys.
    return {
        {"manifest.json", R"({
  "manifest_version": 2, "name": "Other", "version": "2.0",
  "permissions": ["storage", "tabs", "http://127.0.0.1/*"],
  "background": {"scripts": ["bg.js"]},
  "browser_action": {"default_popup": "popup.html"},
  "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["cs.js"], "run_at": "document_start"}]
})"},
        {"bg.js", "chrome.storage.local.set({owner: 'other'});"},
        {"cs.js",
         "chrome.storage.local.get(null, (items) => { document.documentElement.dataset.otherItems = "
         "JSON.stringify(items); });"},
    };
}

// One tab on the test server exercises the whole messenger fixture. The checks cover the content
// script's reduced API, each reply style of the background, notifications going out over the fake
// bus and clicks coming back, the port round trips, and the install event.
TEST_F(ExtensionApiTest, ContentScriptTalksToItsBackgroundAndThePage) {
    // Records the notification Notify and Close calls that reach the bus, and can emit an
    // ActionInvoked signal back. The notification checks below read from it.
    vanu::test::FakeDbusServices bus;
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));

    // The probe is written synchronously at the end of content.js, so it is the first key that can
    // be waited for. The script's other keys depend on replies from the background.
    const json probe = wait_for_data(tab, "probe");
    EXPECT_EQ(probe["tabs"], "undefined") << "content scripts get the reduced set";
    EXPECT_EQ(probe["scripting"], "undefined");
    EXPECT_EQ(probe["windows"], "undefined");
    EXPECT_EQ(probe["id"], "messenger");
    // getURL('/x.html') drops the leading slash: base_url() already ends the prefix, and the
    // result is base_url() + "x.html".
    EXPECT_EQ(probe["url"], context->base_url() + "x.html");
    EXPECT_EQ(probe["message"], "Messenger");
    EXPECT_EQ(probe["pageSecret"], "undefined") << "the page's globals stay out of the content world";

    const json hello = wait_for_data(tab, "hello");
    // The worked substitution: 'Ann' fills $1, which the placeholder 'name' maps to $NAME$, and
    // the $$1 in the message becomes the literal '$1'.
    EXPECT_EQ(hello["text"], "Hello, Ann! Costs $1.");
    // sender.tab.id must equal the controller's id for this web view, so tabs.sendMessage can
    // later address the same tab.
    EXPECT_EQ(hello["tabId"], tab_id(tab));
    EXPECT_EQ(hello["url"], server_.url("/page.html"));
    EXPECT_EQ(hello["id"], "messenger");
    // The reply arrives 30 ms after the listener returned. It only works because the 'later' case
    // returned true and kept the response channel open.
    EXPECT_EQ(wait_for_data(tab, "later"), (json{{"later", true}}));
    EXPECT_EQ(wait_for_data(tab, "promise"), (json{{"doubled", 42}}));

    // The callback of notifications.create saw the caller's id 'n1', and runtime.lastError was
    // unset, so the error field is null.
    const json notify = wait_for_data(tab, "notify");
    EXPECT_EQ(notify, (json{{"id", "n1"}, {"error", nullptr}}));
    // The D-Bus call is asynchronous to the extension's callback, so the test pumps the loop until
    // the fake bus has seen it.
    ASSERT_TRUE(pump_until([&] { return !bus.notify_calls().empty(); }));
    EXPECT_EQ(bus.notify_calls().front().summary, "From the extension");
    EXPECT_EQ(bus.notify_calls().front().body, "Hello, Bob! Costs $1.");
    // A click on it reaches the extension; clearing withdraws it.
    bus.emit_action_invoked(bus.notify_calls().front().id, "default");
    EXPECT_TRUE(wait_for(context->background_web_view(), "clicked.length === 1 && clicked[0] === 'n1'"));
    // The first clear removes the notification and resolves true. The second finds nothing left to
    // remove and resolves false.
    EXPECT_EQ(run(context->background_web_view(),
                  "return [await chrome.notifications.clear('n1'), await chrome.notifications.clear('n1')];"),
              json::array({true, false}));
    // Clearing must turn into a Close call on the bus, and that call arrives asynchronously as
    // well.
    EXPECT_TRUE(pump_until([&] { return !bus.close_calls().empty(); }));

    // The port stays open for two round trips, then the background closes it.
    EXPECT_EQ(wait_for_data(tab, "portClosed"), true);
    // Port order: content.js posts 'first' and gets an echo. It answers that echo with 'second',
    // gets a second echo, then sends 'bye', and the background disconnects. Waiting for portClosed
    // first guarantees that both echoes are already stored.
    EXPECT_EQ(wait_for_data(tab, "port"),
              (json{{{"echo", "first"}, {"name", "keep"}}, {{"echo", "second"}, {"name", "keep"}}}));
    // The background may post on a port from inside its onConnect listener.
    EXPECT_EQ(wait_for_data(tab, "greeted"), (json{{"welcome", "greet"}}));

    // The content script answers the page's postMessage.
    EXPECT_TRUE(wait_for(tab, "document.title === 'reply:HI'"));

    // The background heard of the install once it started.
    EXPECT_EQ(run(context->background_web_view(), "return installed;"),
              (json{{"reason", "install"}, {"temporary", false}}));
}

// The same extension, with its background slowed so that the content script's messages and
// connects are sent before any listener is registered.
TEST_F(ExtensionApiTest, MessagesWaitForABackgroundStillStarting) {
    // The tab opens while the background is still loading, as the application's first page does.
    Files files = messenger_v3();
    // The busy loop blocks the worker for 300 ms before background.js adds its listeners. Any
    // message sent in that window has to be held until the listeners exist.
    files["background.js"] = "for (const end = Date.now() + 300; Date.now() < end;) {}\n" + files["background.js"];
    // The extra false argument is the one difference from the other tests' loading. The tab below
    // is opened straight after, during the 300 ms loop.
    auto context = load_extension("messenger", files, false);
    ASSERT_TRUE(context);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    // Both a one-off message and the 'keep' port complete. Neither was dropped for arriving before
    // the background was ready.
    EXPECT_EQ(wait_for_data(tab, "hello")["text"], "Hello, Ann! Costs $1.");
    EXPECT_EQ(wait_for_data(tab, "portClosed"), true);
}

// A setting saved by the options page reaches content scripts in open and new tabs. It also
// survives a restart of the controller when a data path is given.
TEST_F(ExtensionApiTest, OptionsPageStoresASettingThatContentScriptsRead) {
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    WebKitWebView* first = open_tab(server_.url("/page.html"));
    // storage.sync.get with a defaults object returns 'none' because nothing is stored yet.
    EXPECT_EQ(wait_for_data(first, "color"), "none");

    // Loading the options page runs options.js, which sets color to 'green' and then changes the
    // title to 'saved'.
    WebKitWebView* options = open_extension_page(context, "options.html");
    EXPECT_TRUE(wait_for(options, "document.title === 'saved'"));

    // The open tab hears of the change; a new tab reads the stored value.
    EXPECT_EQ(wait_for_data(first, "changed"),
              (json{{"area", "sync"}, {"changes", {{"color", {{"newValue", "green"}}}}}}));
    // This tab's content script starts after the save, so its get sees the stored value instead of
    // the default.
    WebKitWebView* second = open_tab(server_.url("/other.html"));
    EXPECT_EQ(wait_for_data(second, "color"), "green");

    // Kept in the extension's file, and there again for the next controller.
    stop_controller();
    // The old tabs and extension pages are torn down with their windows before the new controller
    // starts, so no web view of the old controller stays alive.
    for (GtkWidget* window : gtk_windows_) gtk_widget_destroy(window);
    gtk_windows_.clear();
    // The same extension-data path as the first controller, which is what lets the stored color
    // come back.
    start_controller(temp_.file("extension-data"));
    // The same id and version load again. This is why the checks below expect a start rather than
    // an install.
    auto again = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(again);
    EXPECT_EQ(run(again->background_web_view(), "return await chrome.storage.sync.get('color');"),
              (json{{"color", "green"}}));
    // The background sends a message while it is the only listener. The call rejects with the
    // no-receiver error, because a sender's own onMessage listener is not called.
    EXPECT_EQ(run(again->background_web_view(),
                  "return await chrome.runtime.sendMessage({type: 'installed'}).catch((e) => e.message);"),
              "Could not establish connection. Receiving end does not exist.")
        << "a background does not receive its own messages";
    // onInstalled did not fire, so installed keeps its initial null.
    EXPECT_EQ(run(again->background_web_view(), "return installed;"), nullptr)
        << "the same version starts, not installs";
}

// The controller is started with an empty path. The test then checks that, after a restart,
// storage is empty, the extension counts as newly installed, and no extension-data file was
// written.
TEST_F(ExtensionApiTest, ANonPersistentControllerKeepsNothing) {
    stop_controller();
    start_controller("");
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    EXPECT_EQ(run(context->background_web_view(),
                  "await chrome.storage.local.set({k: 1}); return await chrome.storage.local.get('k');"),
              (json{{"k", 1}}));
    stop_controller();
    start_controller("");
    auto again = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(again);
    EXPECT_EQ(run(again->background_web_view(), "return await chrome.storage.local.get(null);"), json::object());
    // Because nothing was kept, the reloaded extension gets onInstalled again with reason
    // 'install'.
    EXPECT_EQ(run(again->background_web_view(), "return installed && installed.reason;"), "install");
    // Only the test's temp file path is checked. No data file was created there by either
    // controller.
    EXPECT_FALSE(std::filesystem::exists(temp_.file("extension-data")));
}

// A popup lists tab titles and the active tab. The background then injects functions, files and
// style sheets into a tab, messages it, and navigates it.
TEST_F(ExtensionApiTest, PopupListsTabsAndTheBackgroundWorksOnThem) {
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    WebKitWebView* other = open_tab(server_.url("/other.html"));
    // Marks the second opened tab (index 1, the 'other' tab) as active. The popup's active list
    // must therefore hold tab_id(other) and not tab_id(tab).
    window_->active_ = 1;
    // Waiting for the content script's reply to change the first tab's title makes its title
    // stable before the popup reads all titles.
    EXPECT_TRUE(wait_for(tab, "document.title === 'reply:HI'"));

    WebKitWebView* popup = open_extension_page(context, "popup.html");
    EXPECT_TRUE(wait_for(popup, "document.title.startsWith('tabs:')"));
    // The popup joins every tab's title with '|' and the active ids with ','. With two tabs and
    // one active, it reads 'tabs:reply:HI|Other page;active:' plus the other tab's id.
    EXPECT_EQ(run(popup, "return document.title;"), "tabs:reply:HI|Other page;active:" + std::to_string(tab_id(other)));
    // The popup's message takes the 'promise' path: n is 2, so the reply's doubled is 4.
    EXPECT_TRUE(wait_for(popup, "window.fromBackground && window.fromBackground.doubled === 4"));

    WebKitWebView* background = context->background_web_view();
    const std::string id = std::to_string(tab_id(tab));
    // A function with arguments, in the extension's world and in the page's.
    EXPECT_EQ(run(background, "return await chrome.scripting.executeScript({target: {tabId: " + id +
                                  "}, func: (a, b) => document.querySelector('#p').textContent + a + b +"
                                  " typeof window.pageSecret, args: ['-', 7]});"),
              (json::array({{{"frameId", 0}, {"result", "page-7undefined"}}})));
    // With world 'MAIN' the function runs among the page's globals and sees pageSecret. The
    // default world above saw undefined.
    EXPECT_EQ(run(background, "return (await chrome.scripting.executeScript({target: {tabId: " + id +
                                  "}, world: 'MAIN', func: () => window.pageSecret}))[0].result;"),
              "from the page");
    // An injected file's result is the value of its last expression statement, here the string
    // literal at its end.
    EXPECT_EQ(run(background, "return (await chrome.scripting.executeScript({target: {tabId: " + id +
                                  "}, files: ['injected.js']}))[0].result;"),
              "file result");
    // The same file also wrote to the document, which the data attribute shows.
    EXPECT_EQ(wait_for_data(tab, "injected"), "by file");
    // A path that climbs out of the extension's directory is not loaded, and the promise rejects
    // with the file name in the message.
    EXPECT_EQ(run(background, "return await chrome.scripting.executeScript({target: {tabId: " + id +
                                  "}, files: ['../outside.js']}).catch((e) => e.message);"),
              "Could not load file: '../outside.js'.");
    // A promise the function returns is awaited.
    EXPECT_EQ(run(background,
                  "return (await chrome.scripting.executeScript({target: {tabId: " + id +
                      "}, func: () => new Promise((r) => setTimeout(() => r(location.pathname), 10))}))[0].result;"),
              "/page.html");

    // Style sheets: inserted, seen, removed.
    const std::string css = "'#p { color: rgb(1, 2, 3) !important; }'";
    // insertCSS resolves with no value, which reaches the test as JSON null. The rule uses
    // !important so that it wins over the page's own styles.
    EXPECT_EQ(
        run(background, "return await chrome.scripting.insertCSS({target: {tabId: " + id + "}, css: " + css + "});"),
        nullptr);
    // Applying the sheet is asynchronous to the promise, so the computed color is polled until it
    // changes.
    EXPECT_TRUE(wait_for(tab, "getComputedStyle(document.querySelector('#p')).color === 'rgb(1, 2, 3)'"));
    EXPECT_EQ(
        run(background, "return await chrome.scripting.removeCSS({target: {tabId: " + id + "}, css: " + css + "});"),
        nullptr);
    // Removing the same css string withdraws the rule, and the color no longer matches.
    EXPECT_TRUE(wait_for(tab, "getComputedStyle(document.querySelector('#p')).color !== 'rgb(1, 2, 3)'"));

    // Messages to a tab reach its content script.
    EXPECT_EQ(run(background, "return await chrome.tabs.sendMessage(" + id + ", {type: 'ping'});"),
              (json{{"pong", "/page.html"}, {"from", "messenger"}}));

    // tabs.update navigates; get follows.
    EXPECT_EQ(run(background, "return (await chrome.tabs.update(" + id +
                                  ", {url: " + json(server_.url("/other.html")).dump() + "})).id;"),
              tab_id(tab));
    // tabs.update resolved with the same id, and the navigation itself finishes later, so the test
    // waits on the path.
    EXPECT_TRUE(wait_for(tab, "location.pathname === '/other.html'"));
    // The old document's port closed with it; the new document's is open.
    EXPECT_TRUE(wait_for(background, "stayClosed === 1"));
    // The old document's 'stay' port disconnected during navigation, which counted stayClosed
    // once. The tab's title in tabs.get follows the new document only after it loads, so it is
    // polled.
    EXPECT_TRUE(pump_until(
        [&] { return run(background, "return (await chrome.tabs.get(" + id + ")).title;") == "Other page"; }));
}

// Calls the host application handles itself or refuses. Tab creation and permission prompts go to
// the delegate, plus windows, action state, unsupported methods, lastError handling and event
// objects.
TEST_F(ExtensionApiTest, AnswersOfTheApplicationAndErrors) {
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    WebKitWebView* background = context->background_web_view();

    // The application opens no tabs: no tab and no error.
    EXPECT_EQ(run(background, R"(
        const tab = await chrome.tabs.create({url: 'https://example.invalid/'});
        const viaCallback = await new Promise((resolve) => chrome.tabs.create({url: 'popup.html'},
            (t) => resolve({t: t === undefined ? 'undefined' : t, error: chrome.runtime.lastError || null})));
        return {tab: tab === undefined ? 'undefined' : tab, viaCallback};)"),
              (json{{"tab", "undefined"}, {"viaCallback", {{"t", "undefined"}, {"error", nullptr}}}}));
    // The delegate saw both requests in order. The relative 'popup.html' was resolved against the
    // extension's base URL, while the promise and the callback each got undefined.
    EXPECT_EQ(delegate_.new_tabs,
              (std::vector<std::string>{"https://example.invalid/", context->base_url() + "popup.html"}));

    // Permission requests go to the application, which grants them; the user has just invoked the
    // extension.
    webext::grant_active_tab(*context, controller_->tab_for_web_view(tab));
    EXPECT_EQ(run(background, R"(
        const before = await chrome.permissions.contains({permissions: ['bookmarks']});
        const granted = await chrome.permissions.request({permissions: ['bookmarks'], origins: ['https://example.org/*']});
        const after = await chrome.permissions.contains({permissions: ['bookmarks'], origins: ['https://example.org/a/*']});
        const all = await chrome.permissions.getAll();
        return {before, granted, after, has: all.permissions.includes('bookmarks') && all.origins.includes('https://example.org/*')};)"),
              (json{{"before", false}, {"granted", true}, {"after", true}, {"has", true}}));
    // The delegate recorded exactly two prompts for the one request, and the first of them carries
    // the permission list.
    ASSERT_EQ(delegate_.prompts.size(), 2u);
    EXPECT_EQ(delegate_.prompts[0], json::array({"bookmarks"}));

    // openOptionsPage resolves with no value, and the delegate records the extension id of the
    // page to open.
    EXPECT_EQ(run(background, "return await chrome.runtime.openOptionsPage();"), nullptr);
    EXPECT_EQ(delegate_.options_pages, std::vector<std::string>{"messenger"});

    // Windows: the one window, with its tabs when asked.
    const json windows = run(background, "return await chrome.windows.getAll({populate: true});");
    // The controller reports a single window. With populate it lists the one tab opened in this
    // test.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["tabs"].size(), 1u);
    EXPECT_EQ(windows[0]["tabs"][0]["id"], tab_id(tab));
    // getCurrent and getLastFocused both return that same window.
    EXPECT_EQ(run(background, "return (await chrome.windows.getCurrent()).id;"), windows[0]["id"]);
    EXPECT_EQ(run(background, "return (await chrome.windows.getLastFocused()).id;"), windows[0]["id"]);

    EXPECT_EQ(run(background, "return (await chrome.runtime.getPlatformInfo()).os;"), "linux");
    // Badge text and title set through the action API read back unchanged. getPopup returns the
    // manifest's default_popup as an absolute URL. No onClicked listener is registered, so
    // hasListeners is false.
    EXPECT_EQ(run(background, R"(
        await chrome.action.setBadgeText({text: '3'});
        await chrome.action.setTitle({title: 'Three'});
        return [await chrome.action.getBadgeText({}), await chrome.action.getTitle({}),
                await chrome.action.getPopup({}), chrome.action.onClicked.hasListeners()];)"),
              (json::array({"3", "Three", context->base_url() + "popup.html", false})));

    // What this engine has not, named in the rejection (detectLanguage it has); lastError in callbacks.
    EXPECT_EQ(run(background, R"(
        const errors = [];
        for (const f of [() => chrome.tabs.remove(1), () => chrome.runtime.reload(), () => chrome.i18n.detectLanguage('x')])
          errors.push(await f().then(() => 'resolved', (e) => e.message));
        errors.push(await new Promise((resolve) => chrome.tabs.get(987654, (t) =>
          resolve(chrome.runtime.lastError ? chrome.runtime.lastError.message : 'no error'))));
        errors.push(chrome.runtime.lastError === undefined ? 'cleared' : 'left set');
        errors.push(typeof chrome.contextMenus, typeof chrome.alarms);
        return errors;)"),
              (json::array({"Not supported: tabs.remove", "Not supported: runtime.reload", "resolved",
                            "No tab with id: 987654.", "cleared", "undefined", "undefined"})));

    // Events objects: listeners come and go.
    EXPECT_EQ(run(background, R"(
        const f = () => {};
        chrome.tabs.onUpdated.addListener(f);
        const had = chrome.tabs.onUpdated.hasListener(f);
        chrome.tabs.onUpdated.removeListener(f);
        return [had, chrome.tabs.onUpdated.hasListener(f)];)"),
              (json::array({true, false})));
}

// A 1×1 PNG, for a page's icon.
constexpr char kIcon[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xdf\xc0\xf0\x1f\x00\x06\x80\x02\x7f"
    "\x10\x4c\x1b\xe1\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// Error texts match what browsers write for promises, callbacks and bad arguments. A tab reports
// its favicon and last activation time, and a window reports the position and size of its GTK
// top-level.
TEST_F(ExtensionApiTest, ErrorsReadAsBrowsersWriteThemAndTabsAndWindowsHaveTheirShape) {
    // The page links an icon that the route below serves. WebKit fetches it and fills the tab's
    // favIconUrl.
    server_.page("/iconic.html", "<!doctype html><title>Iconic</title><link rel=icon href=/icon.png><p>icon</p>");
    server_.route("/icon.png", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.content_type = "image/png";
        // sizeof counts the string literal's terminating NUL, so subtracting one leaves only the
        // image's bytes.
        response.body = std::string(kIcon, sizeof(kIcon) - 1);
        return response;
    });
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    // g_get_real_time is in microseconds. Dividing by 1000 gives milliseconds, the unit
    // lastAccessed uses: 5,000,000 µs reads as 5000 ms.
    const double before = static_cast<double>(g_get_real_time()) / 1000.0;
    // Opening the tab after taking before makes its lastAccessed no earlier than that time.
    WebKitWebView* tab = open_tab(server_.url("/iconic.html"));
    WebKitWebView* background = context->background_web_view();
    const std::string id = std::to_string(tab_id(tab));
    // The content script listens for messages, and answers none but 'ping'.
    ASSERT_FALSE(wait_for_data(tab, "probe").is_null());

    // Each case's outcome: what the promise or callback got, or what the call threw.
    const std::string helpers = R"(
        const text = (e) => e.constructor.name + ': ' + e.message;
        const promised = async (f) => { try { return 'resolved ' + JSON.stringify(await f()); } catch (e) { return 'rejected ' + e.message; } };
        const called = (f) => new Promise((resolve) => f((v) => resolve('called ' + JSON.stringify(v) + ' lastError ' +
            (chrome.runtime.lastError ? chrome.runtime.lastError.message : 'none'))));
        const thrown = (f) => { try { f(); return 'no throw'; } catch (e) { return text(e); } };
    )";
    // Each case pairs a JavaScript call, run with the helpers in the background, with the exact
    // string it must yield. The word TAB in a call stands for the opened tab's id. A tab listener
    // that never answers gives a promise undefined, but a callback gets undefined plus the
    // port-closed lastError.
    const struct {
        const char* call;
        std::string outcome;
    } cases[] = {
        {"promised(() => chrome.tabs.sendMessage(999999, {}))",
         "rejected Could not establish connection. Receiving end does not exist."},
        {"called((k) => chrome.tabs.sendMessage(999999, {}, k))",
         "called undefined lastError Could not establish connection. Receiving end does not exist."},
        {"promised(() => chrome.tabs.sendMessage(TAB, {type: 'unanswered'}))", "resolved undefined"},
        {"called((k) => chrome.tabs.sendMessage(TAB, {type: 'unanswered'}, k))",
         "called undefined lastError The message port closed before a response was received."},
        {"called((k) => chrome.tabs.sendMessage(TAB, {type: 'ping'}, k))",
         R"(called {"from":"messenger","pong":"/iconic.html"} lastError none)"},
        {"promised(() => chrome.tabs.get(999999))", "rejected No tab with id: 999999."},
        {"promised(() => chrome.windows.get(999999))", "rejected No window with id: 999999."},
        {"thrown(() => chrome.tabs.get('1'))",
         "TypeError: Error in invocation of tabs.get(integer tabId, optional function callback): No matching "
         "signature."},
        {"thrown(() => chrome.tabs.sendMessage('1', {}))",
         "TypeError: Error in invocation of tabs.sendMessage(integer tabId, any message, optional object options, "
         "optional function callback): No matching signature."},
        {"thrown(() => chrome.storage.local.set('x'))",
         "TypeError: Error in invocation of storage.set(object items, optional function callback): No matching "
         "signature."},
    };
    // Cases run in order, each in a fresh run call that prepends the helpers again.
    for (const auto& c : cases) {
        std::string call = c.call;
        // Only the first TAB is replaced. Every case holds it at most once.
        if (auto at = call.find("TAB"); at != std::string::npos) call.replace(at, 3, id);
        // The original call text is streamed on failure, so a mismatch names its case.
        EXPECT_EQ(run(background, helpers + "return await " + call + ";"), c.outcome) << c.call;
    }

    // The tab's icon as WebKit's favicon database knows it, and when it was last active.
    ASSERT_TRUE(server_.wait_for("/icon.png"));
    // The favicon reaches the tab some time after the icon request, so tabs.get is polled until
    // the field appears. The last result is kept for the failure message.
    json shape;
    EXPECT_TRUE(pump_until([&] {
        shape = run(background, "return await chrome.tabs.get(" + id + ");");
        return shape.contains("favIconUrl");
    })) << shape;
    // favIconUrl is the served icon's absolute URL on the test server.
    EXPECT_EQ(shape["favIconUrl"], server_.url("/icon.png"));
    ASSERT_TRUE(shape["lastAccessed"].is_number()) << shape;
    const double opened = shape["lastAccessed"].get<double>();
    // lastAccessed must lie between the time taken before opening and now, both in milliseconds.
    EXPECT_GE(opened, before);
    EXPECT_LE(opened, static_cast<double>(g_get_real_time()) / 1000.0);
    // Activating the tab through the controller stamps a new time, which must be strictly later
    // than the first.
    controller_->did_activate_tab(controller_->tab_for_web_view(tab), nullptr);
    EXPECT_GT(run(background, "return (await chrome.tabs.get(" + id + ")).lastAccessed;").get<double>(), opened);

    // The window stands where its active tab's window stands, at that window's size.
    GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(tab)));
    // Resizing is asynchronous in GTK, so the window's reported size is polled until it reads 640
    // by 480.
    gtk_window_resize(top, 640, 480);
    json window;
    EXPECT_TRUE(pump_until([&] {
        window = run(background, "return await chrome.windows.getCurrent();");
        return window["width"] == 640 && window["height"] == 480;
    })) << window;
    // left and top come from the same top-level window's position as GTK reports it.
    int x = 0, y = 0;
    gtk_window_get_position(top, &x, &y);
    EXPECT_EQ(window["left"], x);
    EXPECT_EQ(window["top"], y);
}

// Enum objects and constants browsers define are present, and members browsers lack are absent.
// Some names exist only in some contexts, and storage follows its permission and the session
// area's access level.
TEST_F(ExtensionApiTest, NamesBrowsersDefineAreThereAndOthersAreNot) {
    // Its worker's first lines read enums: without them it would stop there.
    auto named = load_extension(
        "named", {
                     {"manifest.json", R"({
  "manifest_version": 3, "name": "Named", "version": "1.0", "permissions": ["storage"],
  "host_permissions": ["http://127.0.0.1/*"], "background": {"service_worker": "worker.js"},
  "commands": {"go": {"description": "Go"}},
  "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["content.js"]}]
})"},
                     {"worker.js",
                      R"(self.firstLines = [chrome.runtime.OnInstalledReason.INSTALL, chrome.tabs.TabStatus.COMPLETE,
  chrome.windows.WindowType.NORMAL, chrome.tabs.TAB_ID_NONE, chrome.windows.WINDOW_ID_CURRENT];
)"},
                     {"content.js", "document.documentElement.dataset.named = JSON.stringify(typeof chrome.storage);"},
                     {"page.html", "<!doctype html><title>Page</title>"},
                 });
    // This extension declares no permissions, so its worker must see no storage namespace at all.
    auto bare =
        load_extension("bare", {
                                   {"manifest.json", R"({"manifest_version": 3, "name": "Bare", "version": "1.0",
  "background": {"service_worker": "worker.js"}})"},
                                   {"worker.js", "self.ready = true;"},
                               });
    // Both must load. The named worker would stop at its first line if any enum it reads were
    // missing.
    ASSERT_TRUE(named && bare);
    WebKitWebView* worker = named->background_web_view();
    // An extension page of its own, where getBackgroundPage exists although the worker lacks it.
    WebKitWebView* page = open_extension_page(named, "page.html");
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    // Waiting for the content script's write makes sure its world exists before cases run in it.
    // Its value also shows storage is an object there.
    ASSERT_EQ(wait_for_data(tab, "named"), "object");
    // The content world's name is passed to run for every case that must execute as the content
    // script and not as the page.
    const std::string content = named->content_world();

    // kind reports 'event' for any object with an addListener function, so events are told apart
    // from plain objects and undefined.
    const std::string helpers = R"(
        const kind = (v) => v === undefined ? 'undefined' : v && typeof v.addListener === 'function' ? 'event' : typeof v;
        const outcome = async (f) => { try { return 'resolved ' + JSON.stringify(await f()); } catch (e) { return 'rejected ' + e.message; } };
    )";
    // One case: the web view to run in, the world to run in (left empty for the worker and
    // extension page), the expression, and the JSON it must produce.
    struct Case {
        WebKitWebView* view;
        std::string world;
        const char* expression;
        json expected;
    };
    // The order matters for the session storage cases. The worker stores k, opens the area to
    // untrusted contexts, and the content script reads {k: 1}. The worker then narrows access back
    // to trusted contexts, and the content script is refused again. A content script cannot change
    // the level itself, and 'NOBODY' is rejected with the list of allowed values.
    const Case cases[] = {
        {worker, "", "self.firstLines", json::array({"install", "complete", "normal", -1, -2})},
        // Feature tests see what browsers give in each context.
        {worker, "", "kind(chrome.runtime.getBackgroundPage)", "undefined"},
        {page, "", "kind(chrome.runtime.getBackgroundPage)", "function"},
        {worker, "", "kind(chrome.runtime.noSuchMethod)", "undefined"},
        {worker, "", "kind(chrome.tabs.onNoSuchEvent)", "undefined"},
        {tab, content, "kind(chrome.runtime.getPlatformInfo)", "undefined"},
        {worker, "", "outcome(() => chrome.runtime.restart())", "rejected Not supported: runtime.restart"},
        {worker, "", "kind(chrome.runtime.onSuspendCanceled)", "event"},
        {worker, "", "kind(chrome.commands && chrome.commands.getAll)", "function"},
        {worker, "", "[chrome.extension.inIncognitoContext, kind(chrome.extension.getURL)]",
         json::array({false, "undefined"})},
        {worker, "", "outcome(() => chrome.extension.isAllowedIncognitoAccess())", "resolved false"},
        {tab, content, "chrome.runtime.PlatformOs.LINUX", "linux"},
        // storage only with its permission; its session area for the extension's own pages first.
        {bare->background_web_view(), "", "kind(chrome.storage)", "undefined"},
        {tab, content, "outcome(() => chrome.storage.session.get(null))",
         "rejected Access to storage is not allowed from this context."},
        {worker, "", "outcome(() => chrome.storage.session.set({k: 1}))", "resolved undefined"},
        {worker, "", "outcome(() => chrome.storage.session.setAccessLevel({accessLevel: 'NOBODY'}))",
         "rejected Error in invocation of storage.setAccessLevel(object accessOptions, optional function callback): "
         "Error at parameter 'accessOptions': Error at property 'accessLevel': Value must be one of "
         "TRUSTED_AND_UNTRUSTED_CONTEXTS, TRUSTED_CONTEXTS."},
        {tab, content,
         "outcome(() => chrome.storage.session.setAccessLevel({accessLevel: 'TRUSTED_AND_UNTRUSTED_CONTEXTS'}))",
         "rejected Access to storage is not allowed from this context."},
        {worker, "",
         "outcome(() => chrome.storage.session.setAccessLevel({accessLevel: "
         "chrome.storage.AccessLevel.TRUSTED_AND_UNTRUSTED_CONTEXTS}))",
         "resolved undefined"},
        {tab, content, "outcome(() => chrome.storage.session.get('k'))", R"(resolved {"k":1})"},
        {worker, "", "outcome(() => chrome.storage.session.setAccessLevel({accessLevel: 'TRUSTED_CONTEXTS'}))",
         "resolved undefined"},
        {tab, content, "outcome(() => chrome.storage.session.get('k'))",
         "rejected Access to storage is not allowed from this context."},
    };
    for (const auto& c : cases) {
        // Each expression is awaited, so promise-valued cases report their outcome string and
        // plain values come back as they are.
        const json got = run(c.view, helpers + "return await " + c.expression + ";", c.world);
        EXPECT_EQ(got, c.expected) << c.expression << (c.world.empty() ? "" : " (content script)");
    }
}

// The background's listeners see a tab finish loading, become active, and close as part of its
// window closing.
TEST_F(ExtensionApiTest, TabEventsReachTheBackground) {
    auto context = load_extension("messenger", messenger_v3());
    ASSERT_TRUE(context);
    WebKitWebView* background = context->background_web_view();
    // The listeners are added before the tab opens, so its load events are seen. onUpdated keeps
    // only the 'complete' status change. Returning 0 gives run a value to hand back.
    run(background, R"(
        self.seen = [];
        chrome.tabs.onUpdated.addListener((id, change, tab) => { if (change.status === 'complete') seen.push(['updated', id, tab.url]); });
        chrome.tabs.onActivated.addListener((info) => seen.push(['activated', info.tabId]));
        chrome.tabs.onRemoved.addListener((id, info) => seen.push(['removed', id, info.isWindowClosing]));
        return 0;)");
    WebKitWebView* tab = open_tab(server_.url("/page.html"));
    const int id = tab_id(tab);
    auto shared = controller_->tab_for_web_view(tab);
    // The controller is told directly that the tab was activated, then closed with the window
    // closing flag set, which reaches onRemoved as isWindowClosing true.
    controller_->did_activate_tab(shared, nullptr);
    controller_->did_close_tab(shared, true);
    // All three events arrive asynchronously. The poll waits for at least three entries and does
    // not assume how many more arrive.
    EXPECT_TRUE(pump_until([&] {
        const json seen = run(background, "return seen;");
        return seen.size() >= 3;
    }));
    const json seen = run(background, "return seen;");
    // Each expected entry is searched for anywhere in seen, so neither event order nor extra
    // entries can fail the test.
    EXPECT_NE(std::find(seen.begin(), seen.end(), json::array({"updated", id, server_.url("/page.html")})), seen.end())
        << seen;
    EXPECT_NE(std::find(seen.begin(), seen.end(), json::array({"activated", id})), seen.end()) << seen;
    EXPECT_NE(std::find(seen.begin(), seen.end(), json::array({"removed", id, true})), seen.end()) << seen;
}

// The page's world sees no extension API or message handler. Each extension reads only its own
// storage, one extension's content world cannot reach another's handler, and a framed foreign page
// gets nothing. The MV2 extension has executeScript and browserAction.
TEST_F(ExtensionApiTest, WorldsAndExtensionsStayApart) {
    auto messenger = load_extension("messenger", messenger_v3());
    auto other = load_extension("other", other_v2());
    ASSERT_TRUE(messenger && other);
    // bg.js stores owner without signalling, so the test polls until the value is there before
    // relying on it.
    ASSERT_TRUE(pump_until([&] {
        return run(other->background_web_view(), "return (await chrome.storage.local.get('owner')).owner || null;") ==
               "other";
    }));
    // Storing the secret before the tab opens means the other extension's document_start script
    // runs when both extensions' keys already exist.
    run(messenger->background_web_view(), "await chrome.storage.local.set({secret: 'messenger only'}); return 0;");
    // Opened after both stores are written, so otherItems shows whether a secret leaked across.
    WebKitWebView* tab = open_tab(server_.url("/page.html"));

    // The page's own world sees neither namespace nor either extension's message handler.
    EXPECT_EQ(run(tab, R"(
        const handlers = window.webkit && window.webkit.messageHandlers;
        const names = ['vanuExt_' + )" +
                           json(messenger->host_label()).dump() + R"(, 'vanuExt_' + )" +
                           json(other->host_label()).dump() + R"(];
        return {browser: typeof browser, chrome: typeof chrome, bridge: typeof __vanuExt,
                handlers: names.map((n) => !!(handlers && handlers[n]))};)"),
              (json{{"browser", "undefined"},
                    {"chrome", "undefined"},
                    {"bridge", "undefined"},
                    {"handlers", json::array({false, false})}}));

    // Each extension reads its own storage only, from its background and from its content script.
    EXPECT_EQ(run(other->background_web_view(), "return await chrome.storage.local.get(null);"),
              (json{{"owner", "other"}}));
    // The other extension's content script reads only its own key, with no sign of messenger's
    // secret.
    EXPECT_EQ(wait_for_data(tab, "otherItems"), (json{{"owner", "other"}}));
    // Messenger's local storage holds only its own key.
    EXPECT_EQ(run(messenger->background_web_view(), "return Object.keys(await chrome.storage.local.get(null));"),
              json::array({"secret"}));

    // A script of one extension's world cannot speak through another's handler.
    EXPECT_EQ(run(tab,
                  "const h = window.webkit.messageHandlers['vanuExt_" + messenger->host_label() +
                      "']; return h ? 'reachable' : 'unreachable';",
                  other->content_world()),
              "unreachable");

    // A page of another site framed by an extension page gets no API, and the handler it can see
    // there answers it nothing.
    // (A file, not inline: the extension page's policy reaches its frames too.)
    server_.page("/probe.html", "<!doctype html><script src=/probe.js></script>");
    // The framed page's script is served as a file because the extension page's policy also
    // applies to its frames. The script looks up the handler named by the label in its query and
    // sends it a storage request. Whatever it gets, answer or error, goes to the parent.
    server_.route("/probe.js", [](const vanu::test::HttpRequest&) {
        vanu::test::HttpResponse response;
        response.content_type = "text/javascript";
        response.body = R"(
          const handler = window.webkit && window.webkit.messageHandlers &&
              window.webkit.messageHandlers['vanuExt_' + new URLSearchParams(location.search).get('label')];
          const report = (answer) => parent.postMessage({chrome: typeof chrome, browser: typeof browser,
                                                         bridge: typeof __vanuExt, answer}, '*');
          if (!handler) report('no handler');
          else handler.postMessage(JSON.stringify({t: 'guess', api: 'storage', method: 'local.get', args: [null]}))
              .then((a) => report(JSON.parse(a)), (e) => report(String(e)));)";
        return response;
    });
    // frame.js decodes the URL from the hash and loads it in an iframe, passing messenger's label
    // so the probe looks up that extension's handler.
    WebKitWebView* framer =
        open_extension_page(messenger, "frame.html#" + server_.url("/probe.html?label=" + messenger->host_label()));
    // frame.js puts the frame's message into the title after 'frame:', so the title changes only
    // once the probe has reported.
    EXPECT_TRUE(wait_for(framer, "document.title.startsWith('frame:')"));
    // slice(6) removes the six characters of the 'frame:' prefix, leaving the JSON the probe
    // posted.
    const json framed = json::parse(run(framer, "return document.title.slice(6);").get<std::string>());
    EXPECT_EQ(framed["chrome"], "undefined");
    EXPECT_EQ(framed["browser"], "undefined");
    EXPECT_EQ(framed["bridge"], "undefined");
    // The answer, whether parsed JSON or an error string, must contain "Not allowed" somewhere in
    // its serialised form.
    EXPECT_NE(framed["answer"].dump().find("Not allowed"), std::string::npos) << framed;

    // The MV2 namespace: tabs.executeScript and browserAction.
    const std::string id = std::to_string(tab_id(tab));
    // The MV2 callback form of executeScript gets an array with one result per frame. Here there
    // is a single frame, and its result is the page's path.
    EXPECT_EQ(run(other->background_web_view(), "return await new Promise((r) => chrome.tabs.executeScript(" + id +
                                                    ", {code: 'location.pathname'}, (results) => r(results)));"),
              json::array({"/page.html"}));
    // The manifest version 2 extension sees browserAction and not the version 3 action namespace.
    EXPECT_EQ(run(other->background_web_view(), "return [typeof chrome.browserAction, typeof chrome.action];"),
              (json::array({"object", "undefined"})));
}

}  // namespace
}  // namespace ext_api_test
