// chrome.notifications through a fake desktop notification server: buttons as the server's
// actions and their clicks back, closes by the user told apart, list and progress in the body,
// pictures as files the server can read, priority as urgency, and the browsers' refusals; the web
// Notification of extension pages and the worker's registration, on the same route.
#include "extension_data_apis_support.h"

namespace ext_api_test {
namespace {

// Runs the "notifications" fixture extension against a fake desktop notification bus. The tests
// read the Notify and Close calls the bus records, and send back action and closed signals.
class ExtensionNotifications : public ExtensionApiTest {
protected:
    // Runs `body` in the current extension's background view, so context_ must be set first.
    json background(const std::string& body) { return run(context_->background_web_view(), body); }
    // The last Notify call whose title is `title`.
    std::optional<vanu::test::NotifyCall> shown(const std::string& title) {
        // The whole call log is scanned and every match overwrites `found`. After an update or a
        // tag replacement, the newest call is therefore the one returned.
        std::optional<vanu::test::NotifyCall> found;
        for (const auto& call : bus_.notify_calls())
            if (call.summary == title) found = call;
        return found;
    }
    // Waits until at least `calls` Notify calls carry this title. bus_ lives for the whole test,
    // so a second call for a title, or round n of a loop that reuses a title, needs the count
    // rather than just "shown".
    bool wait_shown(const std::string& title, std::size_t calls = 1) {
        return pump_until([&] {
            std::size_t n = 0;
            for (const auto& call : bus_.notify_calls()) n += call.summary == title;
            return n >= calls;
        });
    }

    // Records every Notify and CloseNotification call it receives, and emits ActionInvoked and
    // NotificationClosed on demand.
    vanu::test::FakeDbusServices bus_;
    // Kept in the fixture so that background() can reach whichever extension the test loaded last.
    std::shared_ptr<webext::Context> context_;
};

TEST_F(ExtensionNotifications, ButtonsClicksAndClosesComeBack) {
    context_ = load_extension("notifier", fixture_extension("notifications"));
    ASSERT_TRUE(context_);
    // The promise resolves with the id that was passed in. The three buttons are given to see how
    // many of them reach the server.
    EXPECT_EQ(background(R"(return await chrome.notifications.create('ask', {type: 'basic', iconUrl: 'icon.png',
        title: 'Question', message: 'Go on?', requireInteraction: true,
        buttons: [{title: 'Yes'}, {title: 'No'}, {title: 'Ignored'}]});)"),
              "ask");
    ASSERT_TRUE(wait_shown("Question"));
    const auto ask = shown("Question");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->body, "Go on?");
    // Actions go to the server as key/label pairs. The "default" action labelled "Open" comes
    // first, then one "button-N" pair per button. Only two buttons are forwarded, so "Ignored" is
    // dropped.
    EXPECT_EQ(ask->actions, (std::vector<std::string>{"default", "Open", "button-0", "Yes", "button-1", "No"}));
    // A requireInteraction notification is sent with an expire timeout of 0.
    EXPECT_EQ(ask->expire_timeout, 0) << "stays until the user closes it";
    // The relative iconUrl reaches the server as a path inside the extension's folder.
    EXPECT_EQ(ask->hints.at("image-path"), context_->extension().folder() + "/icon.png");
    const std::uint32_t ask_id = ask->id;

    // The button click is sent before the default action. The expected list shows that
    // onButtonClicked reports index 1 and that the two events arrive in the order they were sent.
    bus_.emit_action_invoked(ask_id, "button-1");
    bus_.emit_action_invoked(ask_id, "default");
    ASSERT_TRUE(wait_for(context_->background_web_view(), "self.heard.length === 2"));
    EXPECT_EQ(background("return self.heard;"), json::parse(R"([["button", "ask", 1], ["clicked", "ask"]])"));

    // Dismissed by the user, or run out: onClosed tells which.
    background(
        "await chrome.notifications.create('later', {type: 'basic', iconUrl: 'icon.png', title: 'Later', "
        "message: 'x'}); return 0;");
    ASSERT_TRUE(wait_shown("Later"));
    // The close reasons are 2 for "ask" and 1 for "later". The expected byUser flags are true for
    // "ask" and false for "later".
    bus_.emit_notification_closed(ask_id, 2);
    bus_.emit_notification_closed(shown("Later")->id, 1);
    ASSERT_TRUE(wait_for(context_->background_web_view(), "self.heard.length === 4"));
    // Once both are closed, getAll returns an empty object, so closes reported by the server also
    // take the notifications off the extension's list.
    EXPECT_EQ(background("return [self.heard.slice(2), await chrome.notifications.getAll()];"),
              json::parse(R"([[["closed", "ask", true], ["closed", "later", false]], {}])"));
    EXPECT_EQ(background("return await chrome.notifications.getPermissionLevel();"), "granted");
}

TEST_F(ExtensionNotifications, TypesPicturesAndPriorityReachTheServer) {
    context_ = load_extension("notifier", fixture_extension("notifications"));
    ASSERT_TRUE(context_);
    // Makes one notification of each non-basic type, plus a basic one whose icon is a data URL.
    // Priority -1 and priority 2 exercise both ends of the urgency mapping.
    background(R"(
await chrome.notifications.create('list', {type: 'list', iconUrl: 'icon.png', title: 'List', message: 'Two things',
  items: [{title: 'Milk', message: '1 l'}, {title: 'Bread', message: 'rye'}], priority: -1});
await chrome.notifications.create('bar', {type: 'progress', iconUrl: 'icon.png', title: 'Bar', message: 'Copying',
  progress: 40, priority: 2, contextMessage: 'disk one'});
const png = await (await fetch('icon.png')).blob();
await chrome.notifications.create('pic', {type: 'image', iconUrl: 'icon.png', title: 'Picture', message: 'blob',
  imageUrl: URL.createObjectURL(png)});
await chrome.notifications.create('data', {type: 'basic', title: 'Data', message: 'data',
  iconUrl: 'data:image/png;base64,' + btoa('not really a png')});
return 0;)");
    // All four must be shown before their hints are read, since the Notify calls arrive
    // asynchronously.
    ASSERT_TRUE(wait_shown("List") && wait_shown("Bar") && wait_shown("Picture") && wait_shown("Data"));
    // A list notification's items are appended to the message as "title: message" lines. Priority
    // -1 becomes the low urgency byte 0x00.
    EXPECT_EQ(shown("List")->body, "Two things\nMilk: 1 l\nBread: rye");
    EXPECT_EQ(shown("List")->hints.at("urgency"), "0x00");
    // A progress notification gets its percentage, then its contextMessage, each on a line after
    // the message. Priority 2 becomes urgency 0x02.
    EXPECT_EQ(shown("Bar")->body, "Copying\n40%\ndisk one");
    EXPECT_EQ(shown("Bar")->hints.at("urgency"), "0x02");
    // Pictures the server could not load from their addresses come as files it can read.
    const std::string icon = vanu::test::read_file(context_->extension().folder() + "/icon.png");
    EXPECT_EQ(vanu::test::read_file(shown("Picture")->hints.at("image-path")), icon);
    EXPECT_EQ(vanu::test::read_file(shown("Data")->hints.at("image-path")), "not really a png");

    // An update changes what it names and keeps the rest, in place.
    EXPECT_EQ(background("return [await chrome.notifications.update('bar', {progress: 80}), "
                         "await chrome.notifications.update('none', {progress: 1})];"),
              json::array({true, false}));
    // The update produces a second Notify call for "Bar", and shown() then returns that second
    // call.
    ASSERT_TRUE(wait_shown("Bar", 2));
    // Only the progress changed. The message and contextMessage are carried over from the first
    // call into the rebuilt body.
    EXPECT_EQ(shown("Bar")->body, "Copying\n80%\ndisk one");
    // A nonzero replaces_id tells the server to swap the old notification in place instead of
    // adding a new one.
    EXPECT_NE(shown("Bar")->replaces_id, 0u);
}

TEST_F(ExtensionNotifications, BadOptionsAreRefusedAsBrowsersRefuseThem) {
    context_ = load_extension("notifier", fixture_extension("notifications"));
    ASSERT_TRUE(context_);
    struct Case {
        const char* options;
        const char* error;
    };
    // Each case fails on exactly one rule: iconUrl is missing, imageUrl is given for a basic
    // notification, items are given for a basic notification, progress is above 100, or the type
    // is unknown. The messages must match the browsers' wording character for character.
    const Case cases[] = {
        {"{type: 'basic', title: 't', message: 'm'}",
         "Some of the required properties are missing: type, iconUrl, title and message."},
        {"{type: 'basic', iconUrl: 'icon.png', title: 't', message: 'm', imageUrl: 'icon.png'}",
         "Image resource provided for notification type != image"},
        {"{type: 'basic', iconUrl: 'icon.png', title: 't', message: 'm', items: []}",
         "List items provided for notification type != list"},
        {"{type: 'progress', iconUrl: 'icon.png', title: 't', message: 'm', progress: 150}",
         "The progress value should range from 0 to 100"},
        {"{type: 'fancy', iconUrl: 'icon.png', title: 't', message: 'm'}",
         "Invalid value for argument 2. Property 'type': Value must be one of basic, image, list, progress."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The callback form is used so that each refusal is read from runtime.lastError.
        EXPECT_EQ(
            background(std::string("return await new Promise((done) => chrome.notifications.create('bad', ") +
                       c.options + ", () => done(chrome.runtime.lastError && chrome.runtime.lastError.message)));"),
            c.error);
    }
    // update() called with only an id throws a TypeError at the call itself, before any callback.
    EXPECT_EQ(background("try { chrome.notifications.update('x'); return 'accepted'; } catch (e) { return e.name; }"),
              "TypeError");
    // None of the refused creates left a notification behind under 'bad'.
    EXPECT_EQ(background("return Object.keys(await chrome.notifications.getAll()).length;"), 0);

    Files without = fixture_extension("notifications");
    // This manifest lists no notifications permission, and its worker only records the type of
    // chrome.notifications.
    without["manifest.json"] = R"({"manifest_version": 3, "name": "Quiet", "version": "1",
  "background": {"service_worker": "probe.js"}})";
    without["probe.js"] = "self.kind = typeof chrome.notifications;";
    auto quiet = load_extension("quiet", without);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(run(quiet->background_web_view(), "return self.kind;"), "undefined");
}

// The fixture as a manifest version 2 extension whose background page runs `scripts`.
Files as_background_page(const std::string& permissions, const std::string& scripts) {
    // Both arguments are pasted between the brackets of a JSON array, so callers pass
    // already-quoted, comma-separated strings. An empty permissions string yields "permissions":
    // [].
    Files files = fixture_extension("notifications");
    files["manifest.json"] = R"({"manifest_version": 2, "name": "Notifier", "version": "1", "permissions": [)" +
                             permissions + R"(], "background": {"scripts": [)" + scripts + "]}}";
    return files;
}

TEST_F(ExtensionNotifications, WebNotificationsOfExtensionPagesReachTheDesktopAndHearBack) {
    struct Case {
        const char* name;
        bool background_page;
        const char* page;  // the extension page shown, when it is not the background page
    };
    std::size_t round = 0;
    // The three cases run in one test and share bus_, so titles such as "Hello" pile up in the
    // call log across rounds.
    for (const Case c : {Case{"extension page", false, "page.html"}, Case{"background page", true, ""},
                         Case{"page in a frame of an extension page", false, "framed.html"}}) {
        SCOPED_TRACE(c.name);
        ++round;
        // Each round loads a fresh extension under its own name, web-1 to web-3. The
        // background-page case adds page.js to the MV2 background scripts and grants the
        // notifications permission.
        context_ =
            load_extension("web-" + std::to_string(round),
                           c.background_page ? as_background_page(R"("notifications")", R"("background.js", "page.js")")
                                             : fixture_extension("notifications"));
        ASSERT_TRUE(context_);
        WebKitWebView* page =
            c.background_page ? context_->background_web_view() : open_extension_page(context_, c.page);
        // With the permission, the callback form and the promise form of requestPermission both
        // give "granted", and Notification.permission is already "granted".
        EXPECT_EQ(run(page, R"(const asked = await new Promise((done) => Notification.requestPermission(done));
            return [Notification.permission, asked, await Notification.requestPermission()];)"),
                  json({"granted", "granted", "granted"}));

        run(page, "notify('Hello', {body: 'From the page', icon: 'icon.png'}); return 0;");
        // Round n waits for the n-th "Hello" call, because the earlier rounds' calls are still in
        // the log.
        ASSERT_TRUE(wait_shown("Hello", round));
        const auto hello = shown("Hello");
        EXPECT_EQ(hello->body, "From the page");
        EXPECT_EQ(hello->hints.at("image-path"), context_->extension().folder() + "/icon.png");
        // Two events, the listener's and the on-handler's, mark the "show". The click and the
        // close later add two events each.
        EXPECT_TRUE(wait_for(page, "self.events.length === 2"));
        bus_.emit_action_invoked(hello->id, "default");
        EXPECT_TRUE(wait_for(page, "self.events.length === 4"));
        // The notification is closed with reason 2. The expected events show a close event
        // followed by onclose.
        bus_.emit_notification_closed(hello->id, 2);
        EXPECT_TRUE(wait_for(page, "self.events.length === 6"));
        EXPECT_EQ(run(page, "return self.events;"), json::parse(R"([["Hello", "show", false], ["Hello", "onshow"],
            ["Hello", "click", true], ["Hello", "onclick"], ["Hello", "close", false], ["Hello", "onclose"]])"));
        // Web notifications go through the same desktop route, but chrome.notifications listeners
        // in the background must record nothing.
        EXPECT_EQ(run(context_->background_web_view(), "return self.heard;"), json::array())
            << "the namespace's own listeners hear none of it";

        // One notification per tag: the newer replaces the older on the screen, and close() takes it
        // off and tells its page.
        run(page, "self.events = []; notify('First', {tag: 'news'}); return 0;");
        ASSERT_TRUE(wait_shown("First", round));
        run(page, "notify('Second', {tag: 'news'}); return 0;");
        ASSERT_TRUE(wait_shown("Second", round));
        // The second notification with tag "news" replaces the first on the server, by passing the
        // first one's id as replaces_id.
        EXPECT_EQ(shown("Second")->replaces_id, shown("First")->id);
        EXPECT_TRUE(wait_for(page, "self.events.length === 4"));
        run(page, "self.shown.Second.close(); return 0;");
        EXPECT_TRUE(wait_for(page, "self.events.length === 6"));
        EXPECT_EQ(
            run(page, "return self.events.map((e) => e[0] + ' ' + e[1]);"),
            json({"First show", "First onshow", "Second show", "Second onshow", "Second close", "Second onclose"}));
        // Calling close() from the page must also send CloseNotification to the server for
        // Second's id, not only fire the page's events.
        EXPECT_TRUE(pump_until([&] {
            const auto closed = bus_.close_calls();
            return std::find(closed.begin(), closed.end(), shown("Second")->id) != closed.end();
        }));
    }
}

TEST_F(ExtensionNotifications, WithoutThePermissionWebNotificationsAreRefused) {
    for (const bool background_page : {false, true}) {
        SCOPED_TRACE(background_page ? "background page" : "extension page");
        // Every round starts from the MV2 background-page files with an empty permissions list.
        Files files = as_background_page("", R"("page.js")");
        if (!background_page) {
            // For the extension-page round, the manifest is replaced by an MV3 one with no
            // permissions and no background.
            files["manifest.json"] = R"({"manifest_version": 3, "name": "Quiet", "version": "1"})";
        }
        auto quiet = load_extension(background_page ? "quiet-mv2" : "quiet-mv3", files);
        ASSERT_TRUE(quiet);
        WebKitWebView* page = background_page ? quiet->background_web_view() : open_extension_page(quiet, "page.html");
        // Without the permission, the permission state starts as "default", the request is
        // answered "denied", and the state stays "denied" afterwards.
        EXPECT_EQ(run(page,
                      "return [Notification.permission, await Notification.requestPermission(), "
                      "Notification.permission];"),
                  json({"default", "denied", "denied"}));
        // The refused notification fires its error listener and onerror, and nothing else.
        run(page, "notify('Never', {body: 'x'}); return 0;");
        EXPECT_TRUE(wait_for(page, "self.events.length === 2"));
        EXPECT_EQ(run(page, "return self.events;"),
                  json::parse(R"([["Never", "error", false], ["Never", "onerror"]])"));
    }
    // Neither round reached the desktop server.
    EXPECT_TRUE(bus_.notify_calls().empty());
}

TEST_F(ExtensionNotifications, TheWorkerShowsThroughItsRegistrationAndHearsItsOwnEvents) {
    context_ = load_extension("notifier", fixture_extension("notifications"));
    ASSERT_TRUE(context_);
    // Two listeners and the onnotificationclick property are installed before the notification is
    // shown, so none of the later events is missed. getNotifications filtered by tag 'job' returns
    // the one just shown, with its body.
    EXPECT_EQ(background(R"(self.seen = [];
        const note = (e) => self.seen.push([e.type, e.notification.title, e.notification.tag, e.notification.data]);
        self.addEventListener('notificationclick', note);
        self.addEventListener('notificationclose', note);
        self.onnotificationclick = (e) => self.seen.push(['onnotificationclick', e.action]);
        await registration.showNotification('From the worker', {body: 'w', tag: 'job', data: {n: 1}});
        return (await registration.getNotifications({tag: 'job'})).map((n) => [n.title, n.body]);)"),
              json::parse(R"([["From the worker", "w"]])"));
    ASSERT_TRUE(wait_shown("From the worker"));
    EXPECT_EQ(shown("From the worker")->body, "w");
    // The click is sent before the close. The worker then expects three entries: the listener's
    // click, the property handler with an empty action, and the listener's close.
    bus_.emit_action_invoked(shown("From the worker")->id, "default");
    bus_.emit_notification_closed(shown("From the worker")->id, 2);
    EXPECT_TRUE(pump_until([&] { return background("return self.seen.length;") == 3; }));
    // The chrome.notifications listeners saw nothing, and once the notification is closed,
    // getNotifications no longer lists it.
    EXPECT_EQ(background("return [self.seen, self.heard, (await registration.getNotifications()).length];"),
              json::parse(R"([[["notificationclick", "From the worker", "job", {"n": 1}], ["onnotificationclick", ""],
                  ["notificationclose", "From the worker", "job", {"n": 1}]], [], 0])"));

    Files files = fixture_extension("notifications");
    files["manifest.json"] = R"({"manifest_version": 3, "name": "Quiet", "version": "1",
  "background": {"service_worker": "probe.js"}})";
    // An empty worker with no notifications permission.
    files["probe.js"] = "";
    auto quiet = load_extension("quiet", files);
    ASSERT_TRUE(quiet);
    // showNotification rejects with a TypeError, and no Notify call titled "Never" reaches the
    // server.
    EXPECT_EQ(run(quiet->background_web_view(),
                  "try { await registration.showNotification('Never'); return 'shown'; } catch (e) { return e.name; }"),
              "TypeError");
    EXPECT_FALSE(shown("Never"));
}

}  // namespace
}  // namespace ext_api_test
