// A page's web notifications and badge in the real program: they reach the desktop's notification
// server and launcher entry (fakes on the private session bus), and a click on the desktop
// notification brings the window forward and reaches the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "notification_page_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vanu::test::AppProcess;
using vanu::test::FakeDbusOptions;
using vanu::test::FakeDbusServices;
using vanu::test::LauncherUpdate;
using vanu::test::NotifyCall;
using vanu::test::test_config;
using vanu::test::wait_until;
using vanu::test::notifications::app_window;
using vanu::test::notifications::is_active_window;
using vanu::test::notifications::ScriptedPage;

std::optional<NotifyCall> notified(const FakeDbusServices& bus, const std::string& summary) {
    for (const NotifyCall& call : bus.notify_calls())
        if (call.summary == summary) return call;
    return std::nullopt;
}

std::optional<NotifyCall> wait_notified(FakeDbusServices& bus, const std::string& summary) {
    std::optional<NotifyCall> found;
    bus.wait_until([&] { return (found = notified(bus, summary)).has_value(); });
    return found;
}

bool was_closed(const FakeDbusServices& bus, std::uint32_t id) {
    auto calls = bus.close_calls();
    return std::find(calls.begin(), calls.end(), id) != calls.end();
}

// The program with its page loaded and its window on screen.
struct RunningPage {
    explicit RunningPage(const json& window = json::object(), bool wait_for_window = true)
        : app(test_config(page.url(), window)) {
        app.start();
        ready = page.next("ready").has_value() && (!wait_for_window || app.wait_visible(10s));
    }
    ScriptedPage page;
    AppProcess app;
    bool ready = false;
};

TEST(NotificationPage, ShownOnTheDesktopAndAClickBringsTheWindowAndThePageBack) {
    FakeDbusServices bus;
    RunningPage running(json{{"hide_on_close", true}});
    ASSERT_TRUE(running.ready);
    ScriptedPage& page = running.page;
    const std::string window = *app_window(running.app);

    page.run(R"(
      const n = new Notification('T', {body: 'B'});
      window.kept = n;
      n.onshow = () => report('show', n.title);
      n.onclick = (event) => report('click', {same: event.target === n, type: event.type});
    )");
    auto call = wait_notified(bus, "T");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->body, "B");
    EXPECT_TRUE(call->has_action("default"));
    EXPECT_EQ(call->hints["desktop-entry"], running.app.identifier());
    EXPECT_EQ(page.next("show"), json("T"));
    // Unread (nothing happened in the page since) and clickable from the desktop: it counts on the badge.
    ASSERT_TRUE(bus.wait_until([&] { return !bus.launcher_updates().empty(); }));
    EXPECT_EQ(bus.launcher_updates().back().count, 1);

    // What the page script is answered for such a notification.
    auto outcome = page.call(R"(
      return await window.__VANU_NATIVE__.core.invoke('send_notification',
          {params: {id: 'direct-1', title: 'Direct', body: 'D', icon: '', silent: false}});)");
    EXPECT_EQ(outcome, json({{"nativeClick", true}, {"suppressed", false}}));

    // The user closes the window (it only hides) and later clicks the notification.
    page.run("window.__VANU_NATIVE__.window.getCurrentWindow().close();");
    ASSERT_TRUE(running.app.wait_hidden(10s));
    EXPECT_FALSE(page.arrives("click", 300ms));
    bus.emit_action_invoked(call->id, "default");

    ASSERT_TRUE(running.app.wait_visible(10s)) << "the click brings the hidden window back";
    EXPECT_TRUE(wait_until([&] { return is_active_window(window); }, 5s)) << "and gives it the focus";
    EXPECT_EQ(page.next("click"), json({{"same", true}, {"type", "click"}}));
    EXPECT_TRUE(bus.wait_until([&] { return was_closed(bus, call->id); })) << "a clicked notification goes away";
}

TEST(NotificationPage, AClickAfterThePageHasGoneOnlyBringsTheWindowForward) {
    FakeDbusServices bus;
    RunningPage running;
    ASSERT_TRUE(running.ready);
    ScriptedPage& page = running.page;
    page.run("new Notification('Old page', {body: 'x'}); location.href = '/other';");
    auto call = wait_notified(bus, "Old page");
    ASSERT_TRUE(call);
    ASSERT_TRUE(page.next("ready"));
    ASSERT_TRUE(page.call(R"(
      const original = window.__vanuNotificationClick;
      window.__vanuNotificationClick = (id) => { report('native-click', id); original(id); };
      Notification.prototype.dispatchEvent = function () { report('event', this.title); };
      return 1;)"));

    bus.emit_action_invoked(call->id, "default");
    EXPECT_TRUE(bus.wait_until([&] { return was_closed(bus, call->id); }));
    auto id = page.next("native-click");
    ASSERT_TRUE(id) << "the click still reaches the window's page";
    EXPECT_TRUE(id->is_string() && id->get<std::string>().rfind("vanu-", 0) == 0) << *id;
    EXPECT_FALSE(page.arrives("event", 1s)) << "the new document holds no notification with that id";
}

TEST(NotificationPage, PageApiFollowsTheWebStandard) {
    FakeDbusServices bus;
    RunningPage running;
    ASSERT_TRUE(running.ready);
    ScriptedPage& page = running.page;

    auto basics = page.call(R"(
      let called = null;
      const granted = await Notification.requestPermission((value) => { called = value; });
      const n = new Notification('Fields', {tag: '', icon: '/icon.png'});
      n.onerror = () => {};
      return {permission: Notification.permission, granted, called,
              replaced: window.Notification !== undefined && 'Notification' in window,
              isTarget: n instanceof EventTarget && n instanceof Notification,
              id: /^vanu-\d+-[0-9a-z]{0,8}$/.test(n._id), idHidden: !Object.keys(n).includes('_id'),
              fields: [n.title, n.body, n.tag, n.data, n.dir, n.lang, n.silent, n.requireInteraction,
                       typeof n.timestamp, n.icon === location.origin + '/icon.png'],
              onclick: n.onclick, onNames: ['onclick', 'onshow', 'onclose', 'onerror'].every((k) => k in n)};)");
    ASSERT_TRUE(basics);
    EXPECT_EQ((*basics)["permission"], "granted");
    EXPECT_EQ((*basics)["granted"], "granted");
    EXPECT_EQ((*basics)["called"], "granted");
    EXPECT_EQ((*basics)["isTarget"], true);
    EXPECT_EQ((*basics)["id"], true);
    EXPECT_EQ((*basics)["idHidden"], true);
    EXPECT_EQ((*basics)["fields"], json::parse(R"(["Fields","","",null,"auto","",false,false,"number",true])"));
    EXPECT_EQ((*basics)["onclick"], nullptr);
    EXPECT_EQ((*basics)["onNames"], true);

    // A body that is not a text is refused by native code: "error", and nothing is shown.
    auto refused = page.call(R"(
      const n = new Notification('Refused', {body: 42});
      return await new Promise((resolve) => {
        n.onshow = () => resolve('show');
        n.onerror = (event) => resolve(event.type);
      });)");
    EXPECT_EQ(refused, json("error"));
    EXPECT_FALSE(notified(bus, "Refused"));

    // A second notification with the same tag replaces the first: it is withdrawn, its "close"
    // fires after the constructor has returned, and only the second can still be clicked.
    auto tagged = page.call(R"(
      const order = [];
      const first = new Notification('First', {tag: 't'});
      first.onclose = () => order.push('first closed');
      first.onclick = () => report('click', 'first');
      await new Promise((resolve) => { first.onshow = resolve; });
      const second = new Notification('Second', {tag: 't'});
      second.onclick = () => report('click', 'second');
      order.push('constructed');
      await new Promise((resolve) => setTimeout(resolve, 50));
      return order;)");
    EXPECT_EQ(tagged, json({"constructed", "first closed"}));
    auto first = wait_notified(bus, "First");
    auto second = wait_notified(bus, "Second");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(bus.wait_until([&] { return was_closed(bus, first->id); })) << "the replaced one is withdrawn";
    bus.emit_action_invoked(first->id, "default");
    bus.emit_action_invoked(second->id, "default");
    EXPECT_EQ(page.next("click"), json("second"));
    EXPECT_FALSE(page.arrives("click", 500ms));

    // Closed at once: withdrawn again when the send answers, so nothing stays on the desktop.
    auto closed_at_once = page.call(R"(
      const n = new Notification('Gone', {body: 'b'});
      n.close();
      await new Promise((resolve) => { n.onclose = () => resolve(); });
      await new Promise((resolve) => setTimeout(resolve, 300));
      return 'closed';)");
    EXPECT_EQ(closed_at_once, json("closed"));
    EXPECT_TRUE(bus.wait_until([&] {
        auto gone = notified(bus, "Gone");
        return !gone || !bus.open_notifications().count(gone->id);
    }));
    std::this_thread::sleep_for(300ms);  // a fixed wait: the notification must not come back
    auto gone = notified(bus, "Gone");
    EXPECT_TRUE(!gone || !bus.open_notifications().count(gone->id));

    // At most 200 are kept: the 201st closes the oldest still kept.
    auto capped = page.call(R"(
      const oldest = new Notification('Oldest');
      const closed = new Promise((resolve) => { oldest.onclose = () => resolve('oldest closed'); });
      for (let i = 1; i < 200; i++) new Notification('Kept ' + i);
      const before = await Promise.race([closed, new Promise((r) => setTimeout(() => r('still kept'), 100))]);
      new Notification('One too many');
      return [before, await closed];)");
    EXPECT_EQ(capped, json({"still kept", "oldest closed"}));
    auto oldest = wait_notified(bus, "Oldest");
    ASSERT_TRUE(oldest);
    EXPECT_TRUE(bus.wait_until([&] { return was_closed(bus, oldest->id); }));
}

TEST(NotificationPage, MarkupInTheBodyIsShownAsText) {
    FakeDbusServices bus({.body_markup = true});
    RunningPage running;
    ASSERT_TRUE(running.ready);
    running.page.run("new Notification('Markup', {body: '<b>&</b>'});");
    auto call = wait_notified(bus, "Markup");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->body, "&lt;b&gt;&amp;&lt;/b&gt;");
}

// The download section's failure notice is a notification like any other: it reaches the desktop.
TEST(NotificationPage, AFailedDownloadIsReportedOnTheDesktop) {
    FakeDbusServices bus;
    RunningPage running;
    ASSERT_TRUE(running.ready);
    running.page.run(R"(
      const link = document.createElement('a');
      link.href = '/files/missing.zip';
      link.textContent = 'missing';
      document.body.append(link);
      link.click();)");
    auto call = wait_notified(bus, "Download Error");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->body, "Download failed: missing.zip");
    EXPECT_TRUE(call->has_action("default"));
}

// Each badge step the page takes and what the launcher entry shows after it.
TEST(NotificationPage, BadgeFollowsThePageAndCountsUnreadNotifications) {
    FakeDbusServices bus;
    RunningPage running;
    ASSERT_TRUE(running.ready);
    ScriptedPage& page = running.page;
    const std::string window = *app_window(running.app);

    auto next_update = [&](std::size_t seen) -> std::optional<LauncherUpdate> {
        if (!bus.wait_until([&] { return bus.launcher_updates().size() > seen; })) return std::nullopt;
        return bus.launcher_updates()[seen];
    };
    struct Step {
        const char* script;
        std::optional<std::int64_t> count;  // none: the count is hidden
        bool urgent;
    };
    const Step steps[] = {
        {"await navigator.setAppBadge(3)", 3, false},          {"await navigator.clearAppBadge()", std::nullopt, false},
        {"await navigator.setAppBadge(3.7)", 3, false},        {"await navigator.setAppBadge(150000)", 99999, false},
        {"await navigator.setAppBadge()", std::nullopt, true}, {"await navigator.setAppBadge(0)", std::nullopt, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        std::size_t seen = bus.launcher_updates().size();
        ASSERT_EQ(page.call(std::string(step.script) + "; return 'ok';"), json("ok"));
        auto update = next_update(seen);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->app_uri, "application://" + running.app.identifier() + ".desktop");
        EXPECT_EQ(update->count_visible, step.count.has_value());
        if (step.count) {
            EXPECT_EQ(update->count, *step.count);
        }
        EXPECT_EQ(update->urgent.value_or(false), step.urgent);
    }
    auto rejected = page.call(R"(
      try { await navigator.setAppBadge(Infinity); return 'resolved'; }
      catch (error) { return [error instanceof TypeError, error.message]; })");
    EXPECT_EQ(rejected, json({true, "Badge count must be a finite number."}));

    // Notifications nobody has seen yet count; the next key press in the page clears them.
    std::size_t seen = bus.launcher_updates().size();
    ASSERT_EQ(page.call("new Notification('One'); new Notification('Two');"
                        "await new Promise((r) => setTimeout(r, 300)); return 1;"),
              json(1));
    ASSERT_TRUE(bus.wait_until([&] { return bus.launcher_updates().size() >= seen + 2; }));
    EXPECT_EQ(bus.launcher_updates()[seen + 1].count, 2);
    seen = bus.launcher_updates().size();
    vanu::test::run_command("xdotool windowactivate --sync " + window + " 2>/dev/null");
    ASSERT_TRUE(wait_until([&] { return is_active_window(window); }, 5s));
    vanu::test::run_command("xdotool key x");
    auto cleared = next_update(seen);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->count_visible, false);

    // While the page shows its own count, notifications leave the badge alone.
    ASSERT_EQ(page.call("await navigator.setAppBadge(5); return 1;"), json(1));
    ASSERT_TRUE(bus.wait_until([&] { return bus.launcher_updates().back().count == 5; }));
    seen = bus.launcher_updates().size();
    ASSERT_EQ(page.call("const n = new Notification('Three');"
                        "await new Promise((r) => { n.onshow = r; });"
                        "await new Promise((r) => setTimeout(r, 300)); return 1;"),
              json(1));
    EXPECT_EQ(bus.launcher_updates().size(), seen);
    ASSERT_EQ(page.call("await navigator.clearAppBadge(); new Notification('Four');"
                        "await new Promise((r) => setTimeout(r, 300)); return 1;"),
              json(1));
    ASSERT_TRUE(bus.wait_until([&] { return bus.launcher_updates().size() >= seen + 2; }));
    EXPECT_EQ(bus.launcher_updates()[seen + 1].count, 1) << "counting starts again after clearAppBadge";
}

// Without a notification server at start-up no click comes back from the desktop; a switch to the
// window soon after a notification arrived in the background stands for the click.
TEST(NotificationPage, WithoutClicksFromTheDesktopFocusingTheWindowStandsForTheClick) {
    RunningPage running;
    ASSERT_TRUE(running.ready);
    FakeDbusServices bus;  // a server only now, after start-up
    ScriptedPage& page = running.page;
    const std::string window = *app_window(running.app);

    page.run("window.__VANU_NATIVE__.window.getCurrentWindow().minimize();");
    ASSERT_TRUE(running.app.wait_hidden(10s));
    auto background = page.call(R"(
      for (let i = 0; i < 100 && document.hasFocus(); i++) await new Promise((r) => setTimeout(r, 50));
      const n = new Notification('Background', {body: 'b'});
      n.onclick = () => report('click', 'background');
      await new Promise((resolve) => { n.onshow = resolve; });
      return document.hasFocus();)");
    ASSERT_EQ(background, json(false));
    auto call = wait_notified(bus, "Background");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->has_action("default")) << "a one-off notification: no click comes back";

    vanu::test::run_command("xdotool windowactivate --sync " + window + " 2>/dev/null");
    EXPECT_EQ(page.next("click"), json("background"));
    // Only once: focusing again is no click.
    vanu::test::run_command("xdotool windowminimize --sync " + window + " 2>/dev/null");
    vanu::test::run_command("xdotool windowactivate --sync " + window + " 2>/dev/null");
    EXPECT_FALSE(page.arrives("click", 1s));
}

// Without a notification server at start-up, the page's picture reaches the desktop as pixels,
// fetched with the page's cookies: servers load no web addresses, and this one is behind a login.
TEST(NotificationPage, OneOffNotificationsCarryThePagesPictureAsPixels) {
    RunningPage running;
    ASSERT_TRUE(running.ready);
    FakeDbusServices bus;  // a server only now, after start-up
    ScriptedPage& page = running.page;
    const std::string folder = std::string(VANU_BUILD_DIR) + "/notification-icons";
    vanu::test::run_command("mkdir -p " + folder + " && convert -size 48x40 'xc:rgb(10,200,60)' PNG32:" + folder +
                            "/small.png && convert -size 1024x768 'xc:rgb(220,30,90)' PNG32:" + folder + "/large.png");
    for (const char* name : {"small", "large"}) {
        const std::string png = vanu::test::read_file(folder + "/" + name + ".png");
        page.server().route(std::string("/") + name + ".png", [png](const vanu::test::HttpRequest& request) {
            vanu::test::HttpResponse response;
            if (request.header("cookie").find("session=signed-in") == std::string::npos) {
                response.status = 403;
                return response;
            }
            response.content_type = "image/png";
            response.body = png;
            return response;
        });
    }
    ASSERT_TRUE(page.call("document.cookie = 'session=signed-in; path=/'; return true;"));

    struct Case {
        const char* title;
        std::string icon;   // as the page gives it
        int width, height;  // 0: no picture
        std::vector<std::uint8_t> rgba;
    };
    const Case cases[] = {
        {"From the origin", "/small.png", 48, 40, {10, 200, 60, 255}},
        {"Relative to the page", "small.png", 48, 40, {10, 200, 60, 255}},
        {"Whole address", page.url("/small.png"), 48, 40, {10, 200, 60, 255}},
        {"Large, scaled down", "/large.png", 256, 192, {220, 30, 90, 255}},
        {"Not there", "/missing.png", 0, 0, {}},
    };
    for (const Case& c : cases) {
        page.run("new Notification(" + json(c.title).dump() + ", {body: 'b', icon: " + json(c.icon).dump() + "});");
        auto call = wait_notified(bus, c.title);
        ASSERT_TRUE(call) << c.title;
        for (const auto& [key, value] : call->hints)
            EXPECT_EQ(value.find("http"), std::string::npos) << c.title << ": " << key << " " << value;
        if (c.width == 0) {
            EXPECT_FALSE(call->image_data) << c.title;
            continue;
        }
        ASSERT_TRUE(call->image_data) << c.title;
        const vanu::test::NotifyImage& image = *call->image_data;
        EXPECT_EQ(std::vector<int>({image.width, image.height, image.rowstride, image.channels, image.bits_per_sample}),
                  std::vector<int>({c.width, c.height, c.width * 4, 4, 8}))
            << c.title;
        EXPECT_TRUE(image.has_alpha);
        ASSERT_EQ(image.data.size(), static_cast<std::size_t>(image.rowstride * image.height)) << c.title;
        const auto centre = static_cast<std::size_t>(image.rowstride * (image.height / 2) + 4 * (image.width / 2));
        EXPECT_EQ(std::vector<std::uint8_t>(image.data.begin() + static_cast<std::ptrdiff_t>(centre),
                                            image.data.begin() + static_cast<std::ptrdiff_t>(centre + 4)),
                  c.rgba)
            << c.title;
    }
}

}  // namespace

namespace {

// A notification server that takes its time never holds the window up: while it has not answered,
// the window paints and answers keys and the page's calls, and its answer still reaches the page.
TEST(NotificationPage, ASlowServerNeverHoldsTheWindowUp) {
    // No server at start: the page's notifications are one-off, answered once a server has shown them.
    FakeDbusServices no_server({.notifications = false});
    RunningPage running;
    ASSERT_TRUE(running.ready);
    ScriptedPage& page = running.page;
    auto window = app_window(running.app);
    ASSERT_TRUE(window);
    auto geometry = running.app.geometry();
    ASSERT_TRUE(geometry);

    FakeDbusServices slow({.notifications = true, .hold_notify_replies = true, .file_manager = false});
    ASSERT_TRUE(page.call(R"(
      addEventListener('keydown', e => { document.body.style.background = 'rgb(200,10,30)'; report('key', e.key); });
      window.__VANU_NATIVE__.core.invoke('send_notification', {params: {id: 'slow-1', title: 'Slow', body: 'B', icon: ''}})
          .then(v => report('notified', v), e => report('notified', {error: String(e)}));
      return null;)"));
    ASSERT_TRUE(slow.wait_until([&] { return slow.notify_calls().size() == 1; }));
    const auto asked = std::chrono::steady_clock::now();

    // Input reaches the page at once.
    vanu::test::run_command("xdotool windowactivate --sync " + *window + " key --clearmodifiers x");
    auto key = page.next("key", 1500ms);
    ASSERT_TRUE(key) << "the key waited for the notification server";
    EXPECT_EQ(*key, "x");
    // The page's calls are answered.
    EXPECT_EQ(page.call("return await window.__VANU_NATIVE__.core.invoke('plugin:notification|is_permission_granted');",
                        1500ms),
              json(true));
    // And the window shows what the page painted.
    auto centre = [&] {
        std::string shot = std::string(VANU_BUILD_DIR) + "/slow-notification-window.png";
        vanu::test::run_command("import -window root " + shot);
        return vanu::test::run_command(
            "convert " + shot + " -crop 1x1+" + std::to_string(geometry->x + geometry->width / 2) + "+" +
            std::to_string(geometry->y + geometry->height / 2) + " -format '%[pixel:p{0,0}]' info:");
    };
    EXPECT_TRUE(wait_until([&] { return centre() == "srgb(200,10,30)"; }, 1500ms)) << centre();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s) << "all of it while the server had not answered";
    EXPECT_FALSE(page.arrives("notified", 0ms));

    // The server answers after five seconds, and the page gets the answer it would have had at once.
    std::this_thread::sleep_until(asked + 5s);
    slow.release_notify_replies();
    EXPECT_EQ(page.next("notified", 10s), json({{"nativeClick", false}, {"suppressed", false}}));
}

}  // namespace
