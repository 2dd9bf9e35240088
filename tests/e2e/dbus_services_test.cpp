// Notifications, the launcher badge and file reveal against fake desktop services on the private
// session bus. The app side runs in this process; the fakes answer from their own thread.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/notification/system_notifications.h"
#include "app_process.h"
#include "fake_dbus_services.h"
#include "http_server.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/launcher_badge.h"
#include "recording_notification_windows.h"
#include "temp_dir.h"

namespace vanu {
namespace {

using notification::NotificationOutcome;
using notification::NotificationParams;
using notification::NotificationSystem;
using test::FakeDbusOptions;
using test::FakeDbusServices;
using test::pump_until;

constexpr const char* kDesktopEntry = "app.vanu.test";

// The first field is what the fake server sees as app_name ("Vanu Test"), and the second is what
// comes back as the "desktop-entry" hint.
platform::NotificationSender test_sender() { return {"Vanu Test", kDesktopEntry, kDesktopEntry}; }

// Every test notification has no icon and is not silent, so only the id, title and body vary
// between cases; the body defaults to "B" where it does not matter.
NotificationParams params(const std::string& id, const std::string& title, const std::string& body = "B") {
    return NotificationParams{.id = id, .title = title, .body = body, .icon = "", .silent = false};
}

// The three outcomes the tests compare against: shown through a server known at setup, shown as a
// one-off when none was known, or dropped as another window's duplicate.
constexpr NotificationOutcome kShownNative{.native_click = true, .suppressed = false};
constexpr NotificationOutcome kShownOneOff{.native_click = false, .suppressed = false};
constexpr NotificationOutcome kSuppressed{.native_click = false, .suppressed = true};

using test::RecordingWindows;

// Lets everything posted to the main thread so far run.
void drain_posted_work() {
    // The flag lives on this stack frame, so the pump below must see it set before the function
    // returns; the marker goes in last, behind any work already posted.
    bool reached = false;
    platform::post_to_main_thread([&] { reached = true; });
    // An ASSERT inside a void helper only returns from this helper; the calling test keeps running
    // after a timeout, with a failure recorded.
    ASSERT_TRUE(pump_until([&] { return reached; }));
}

// Returns the first call whose summary matches, or nullopt when none has reached the fake yet;
// later calls with the same title are not looked at.
std::optional<test::NotifyCall> call_titled(const FakeDbusServices& fake, const std::string& summary) {
    for (const auto& call : fake.notify_calls()) {
        if (call.summary == summary) return call;
    }
    return std::nullopt;
}

// True once the client has asked the fake to close this server-side id, whether or not the fake
// had it open.
bool closed(const FakeDbusServices& fake, std::uint32_t id) {
    auto calls = fake.close_calls();
    return std::find(calls.begin(), calls.end(), id) != calls.end();
}

// Sets the system up and waits for the bus's answer; gives native_notifications_ready.
bool set_up(NotificationSystem& system, std::shared_ptr<notification::NotificationWindowOps> windows) {
    // The flag is shared with the callback, so a bus answer that arrives after a timed-out pump
    // still writes into live memory.
    auto ready = std::make_shared<std::optional<bool>>();
    system.setup(test_sender(), std::move(windows), [ready](bool given) { *ready = given; });
    // The pump's result is ignored on purpose: a timeout leaves the optional empty, and value_or
    // then reports native notifications as not ready.
    pump_until([&] { return ready->has_value(); });
    return ready->value_or(false);
}

// send_notification, waiting (on the main loop) for its answer.
Result<NotificationOutcome> send(NotificationSystem& system, const std::string& label, const NotificationParams& p) {
    // Shared for the same reason as in set_up; the 30-second limit covers a delivery that waits
    // for the server's capabilities before it is sent.
    auto answer = std::make_shared<std::optional<Result<NotificationOutcome>>>();
    system.send_notification(label, p, [answer](Result<NotificationOutcome> given) { *answer = std::move(given); });
    if (!pump_until([&] { return answer->has_value(); }, std::chrono::seconds(30))) return fail("no answer");
    // The first dereference goes through the shared_ptr and the second unwraps the optional,
    // giving the Result the system answered with.
    return **answer;
}

// A one-off notification, waiting for the server's answer.
Result<void> show_one_off(const std::string& title, const std::string& body) {
    auto answer = std::make_shared<std::optional<Result<void>>>();
    // Goes straight to the platform one-off path and bypasses NotificationSystem, so there is no
    // window label, id or suppression involved.
    platform::show_plugin_notification(test_sender(), title, body, std::nullopt,
                                       [answer](Result<void> given) { *answer = std::move(given); });
    if (!pump_until([&] { return answer->has_value(); })) return fail("no answer");
    return **answer;
}

class DbusNotifications : public ::testing::Test {
protected:
    // Runs before each test so that work the fakes post from their own thread lands on, and is
    // pumped by, this test thread.
    void SetUp() override { platform::mark_main_thread(); }

    // Sends the sentinel from "vanu" and waits for it: every delivery posted before has reached the
    // server by then, since they travel in order.
    void settle(FakeDbusServices& fake, NotificationSystem& system) {
        // The sentinel comes from "vanu" with its own id and title, so it is never suppressed as a
        // duplicate and never replaces a notification a test is checking.
        ASSERT_TRUE(send(system, "vanu", params("sentinel", "sentinel", "sentinel")).ok());
        ASSERT_TRUE(pump_until([&] { return call_titled(fake, "sentinel").has_value(); }));
    }
};

TEST_F(DbusNotifications, DeliveryReachesTheServerWithADefaultAction) {
    FakeDbusServices fake;
    NotificationSystem system;
    // Before setup() the system has not asked the bus anything, so it must report not ready.
    EXPECT_FALSE(system.native_notifications_ready());
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{"vanu"})));
    EXPECT_TRUE(system.native_notifications_ready());

    auto outcome = send(system, "vanu", params("a-1", "Title", "Body text"));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, kShownNative);

    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
    const auto call = fake.notify_calls()[0];
    EXPECT_EQ(call.summary, "Title");
    EXPECT_EQ(call.body, "Body text");
    EXPECT_TRUE(call.has_action("default"));
    EXPECT_EQ(call.app_name, "Vanu Test");
    EXPECT_EQ(call.hints.at("desktop-entry"), kDesktopEntry);
    // A fresh id replaces nothing, so replaces_id is 0, and an expire_timeout of -1 leaves the
    // expiry to the server.
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.expire_timeout, -1);
}

TEST_F(DbusNotifications, InvalidIdsAreRejectedBeforeAnythingIsShown) {
    FakeDbusServices fake;
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    // 65 characters is one past the limit of 64, so the check fails before the server is
    // contacted.
    auto too_long = send(system, "vanu", params(std::string(65, 'a'), "x"));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "Notification id must be 1-64 characters");
    // '|' is outside the allowed set of letters, digits, '-' and '_', so close_notification fails
    // synchronously with no bus traffic.
    auto bar = system.close_notification("vanu", "a|b");
    ASSERT_FALSE(bar.ok());
    EXPECT_EQ(bar.error(), "Notification id must be alphanumeric, '-' or '_'");

    settle(fake, system);
    // Only the sentinel from settle reached the server, so neither rejected call leaked through.
    EXPECT_EQ(fake.notify_calls().size(), 1u);
}

TEST_F(DbusNotifications, SameMessageFromTwoWindowsIsShownOnce) {
    FakeDbusServices fake;
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    // Suppression goes by content across windows: the same title from vanu-1 and vanu-2 is
    // dropped, but vanu sending it again with a new id is shown, so exactly two "News" calls reach
    // the server.
    EXPECT_EQ(*send(system, "vanu", params("a-1", "News")), kShownNative);
    EXPECT_EQ(*send(system, "vanu-1", params("b-1", "News")), kSuppressed);
    EXPECT_EQ(*send(system, "vanu-2", params("c-1", "News")), kSuppressed);
    // The first window repeating itself is shown.
    EXPECT_EQ(*send(system, "vanu", params("a-2", "News")), kShownNative);

    settle(fake, system);
    auto calls = fake.notify_calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.summary == "News"; }), 2);
}

TEST_F(DbusNotifications, ClickRoutesToItsWindowAndClosesTheNotification) {
    FakeDbusServices fake;
    NotificationSystem system;
    // RecordingWindows is given the labels of the windows that exist; "vanu-popup-1" is left out
    // so that its click finds no window.
    auto windows = std::make_shared<RecordingWindows>(std::set<std::string>{"vanu", "vanu-2"});
    ASSERT_TRUE(set_up(system, windows));

    ASSERT_TRUE(send(system, "vanu", params("a-1", "one")).ok());
    // Both windows use the page id "a-1", so routing must tell them apart by label.
    ASSERT_TRUE(send(system, "vanu-2", params("a-1", "two")).ok());
    ASSERT_TRUE(send(system, "vanu-popup-1", params("p-1", "three")).ok());
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 3; }));
    const std::uint32_t one = call_titled(fake, "one")->id;
    const std::uint32_t two = call_titled(fake, "two")->id;
    const std::uint32_t three = call_titled(fake, "three")->id;

    // The same page id from another window: the identifier keeps them apart.
    fake.emit_action_invoked(two, "default");
    // A click on a known window produces exactly four window operations: unminimize, show, focus,
    // then the page's click script with the page id.
    ASSERT_TRUE(pump_until([&] { return closed(fake, two) && windows->calls.size() == 4; }));
    EXPECT_EQ(windows->calls, (std::vector<std::string>{
                                  "unminimize vanu-2",
                                  "show vanu-2",
                                  "focus vanu-2",
                                  "script vanu-2 window.__vanuNotificationClick && "
                                  "window.__vanuNotificationClick('a-1')",
                              }));
    // Clicking "two" must leave the other window's notification open on the server.
    EXPECT_TRUE(fake.open_notifications().count(one));

    // The popup that raised "three" has closed: the notification only goes away.
    fake.emit_action_invoked(three, "default");
    ASSERT_TRUE(pump_until([&] { return closed(fake, three); }));
    // Still four calls: the popup's window is gone, so only the close happens and nothing is
    // routed.
    EXPECT_EQ(windows->calls.size(), 4u);

    // Only the default action counts, and another application's ids are not ours to route.
    fake.emit_action_invoked(one, "reply");
    fake.emit_action_invoked(9999, "default");
    fake.emit_action_invoked(one, "default");
    ASSERT_TRUE(pump_until([&] { return closed(fake, one); }));
    ASSERT_EQ(windows->calls.size(), 8u);
    EXPECT_EQ(windows->calls[4], "unminimize vanu");
    auto closes = fake.close_calls();
    EXPECT_EQ(std::count(closes.begin(), closes.end(), 9999u), 0);
}

TEST_F(DbusNotifications, CloseBeforeTheServerAnsweredIsCarriedOutOnceTheIdIsKnown) {
    // The fake holds back its replies to Notify, so the client cannot learn the server id until
    // they are released.
    FakeDbusServices fake({.hold_notify_replies = true});
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    ASSERT_TRUE(send(system, "vanu", params("a-1", "pending")).ok());
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
    ASSERT_TRUE(system.close_notification("vanu", "a-1").ok());
    // Makes sure the close request has been handled before the test asserts that no
    // CloseNotification was sent.
    drain_posted_work();
    EXPECT_TRUE(fake.close_calls().empty());  // nothing to name yet

    const std::uint32_t id = fake.notify_calls()[0].id;
    fake.release_notify_replies();
    // Once the id arrives, the deferred close is carried out and the server holds nothing open.
    ASSERT_TRUE(pump_until([&] { return closed(fake, id); }));
    EXPECT_TRUE(fake.open_notifications().empty());
}

TEST_F(DbusNotifications, CloseRightAfterSendBeforeAnythingWasSentShowsNothing) {
    FakeDbusServices fake;
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    // The first delivery waits for the server's capabilities, so the withdrawal finds it unsent.
    ASSERT_TRUE(send(system, "vanu", params("a-1", "gone")).ok());
    // The close lands while the delivery is still queued behind the capability query, so the
    // server is never told to show "gone" and is never asked to close anything.
    ASSERT_TRUE(system.close_notification("vanu", "a-1").ok());
    settle(fake, system);
    EXPECT_FALSE(call_titled(fake, "gone"));
    EXPECT_TRUE(fake.close_calls().empty());
}

TEST_F(DbusNotifications, CloseWithdrawsOnlyTheCallingWindowsNotification) {
    FakeDbusServices fake;
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    ASSERT_TRUE(send(system, "vanu", params("a-1", "mine")).ok());
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
    const std::uint32_t id = fake.notify_calls()[0].id;

    // Closing under another label, or an id that was never delivered, still succeeds but sends
    // nothing; only the matching label and id produce the single close of `id`.
    EXPECT_TRUE(system.close_notification("vanu-1", "a-1").ok());  // another window's page
    EXPECT_TRUE(system.close_notification("vanu", "never").ok());  // never delivered: no error
    EXPECT_TRUE(system.close_notification("vanu", "a-1").ok());
    ASSERT_TRUE(pump_until([&] { return closed(fake, id); }));
    EXPECT_EQ(fake.close_calls(), std::vector<std::uint32_t>{id});

    // Already withdrawn: answered, nothing more sent.
    EXPECT_TRUE(system.close_notification("vanu", "a-1").ok());
    settle(fake, system);
    EXPECT_EQ(fake.close_calls().size(), 1u);
}

TEST_F(DbusNotifications, DeliveringAnIdentifierAgainReplacesIt) {
    FakeDbusServices fake;
    NotificationSystem system;
    ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));

    ASSERT_TRUE(send(system, "vanu", params("a-1", "first")).ok());
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
    ASSERT_TRUE(send(system, "vanu", params("a-1", "second")).ok());
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 2; }));
    // The second delivery under the same label and id names the first server id in replaces_id, so
    // the server ends up with one notification, not two.
    EXPECT_EQ(fake.notify_calls()[1].replaces_id, fake.notify_calls()[0].id);
    EXPECT_EQ(fake.open_notifications().size(), 1u);
}

TEST_F(DbusNotifications, NotificationTheServerClosedIsForgotten) {
    FakeDbusServices fake;
    // Uses the center directly, with keys already in "label|id" form, to test what it tracks apart
    // from NotificationSystem.
    auto center = platform::NotificationCenter::connect(test_sender(), nullptr);
    ASSERT_TRUE(center.ok()) << center.error();
    auto& notifications = **center;

    notifications.deliver("vanu|a-1", "expires", "B");
    // The center counts a notification as delivered as soon as deliver() returns, before the
    // server has answered with an id.
    EXPECT_TRUE(notifications.is_delivered("vanu|a-1"));
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
    const std::uint32_t id = fake.notify_calls()[0].id;

    // Reason 1 stands for an expired notification, as the inline comment says; the center must
    // drop its record of the id.
    fake.emit_notification_closed(id, 1);  // expired
    ASSERT_TRUE(pump_until([&] { return !notifications.is_delivered("vanu|a-1"); }));

    // Shown anew rather than replacing the closed one, and withdrawn by its own id.
    notifications.deliver("vanu|a-1", "again", "B");
    ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 2; }));
    const auto again = fake.notify_calls()[1];
    // The closed id is forgotten, so the new delivery replaces nothing and gets its own id, and
    // withdraw closes only that new id.
    EXPECT_EQ(again.replaces_id, 0u);
    notifications.withdraw("vanu|a-1");
    EXPECT_FALSE(notifications.is_delivered("vanu|a-1"));
    ASSERT_TRUE(pump_until([&] { return closed(fake, again.id); }));
    EXPECT_FALSE(closed(fake, id));
}

TEST_F(DbusNotifications, BodyIsShownAsTextWhateverTheServerReads) {
    struct Case {
        bool markup;
        const char* expected_body;
    } cases[] = {{true, "&lt;b&gt;&amp;&lt;/b&gt;"}, {false, "<b>&</b>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup ? "server reads markup" : "server reads plain text");
        FakeDbusServices fake({.body_markup = c.markup});
        NotificationSystem system;
        ASSERT_TRUE(set_up(system, std::make_shared<RecordingWindows>(std::set<std::string>{})));
        ASSERT_TRUE(send(system, "vanu", params("a-1", "<i>title</i>", "<b>&</b>")).ok());
        ASSERT_TRUE(pump_until([&] { return fake.notify_calls().size() == 1; }));
        EXPECT_EQ(fake.notify_calls()[0].body, c.expected_body);
        EXPECT_EQ(fake.notify_calls()[0].summary, "<i>title</i>");  // summaries are never markup

        // The one-off path escapes the same way.
        ASSERT_TRUE(show_one_off("one-off", "<b>&</b>").ok());
        EXPECT_EQ(call_titled(fake, "one-off")->body, c.expected_body);
    }
}

TEST_F(DbusNotifications, AServerThatComesLaterIsAskedWhatItReads) {
    struct Case {
        bool markup;
        const char* expected_body;
    } cases[] = {{true, "&lt;b&gt;&amp;&lt;/b&gt;"}, {false, "<b>&</b>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup ? "server reads markup" : "server reads plain text");
        // Held in an optional so that the fake without a notification service can be torn down in
        // the middle of the loop before a real server appears.
        std::optional<FakeDbusServices> no_server(FakeDbusOptions{.notifications = false});
        auto center = platform::NotificationCenter::connect(test_sender(), nullptr);
        ASSERT_TRUE(center.ok()) << center.error();
        auto& notifications = **center;
        // With nobody to answer, the delivery fails and is forgotten.
        notifications.deliver("vanu|a-1", "lost", "B");
        // A delivery that fails for lack of a server must not stay recorded as delivered.
        ASSERT_TRUE(pump_until([&] { return !notifications.is_delivered("vanu|a-1"); }));
        no_server.reset();

        FakeDbusServices server({.body_markup = c.markup});
        notifications.deliver("vanu|a-2", "T", "<b>&</b>");
        ASSERT_TRUE(pump_until([&] { return server.notify_calls().size() == 1; }));
        // The body's escaping follows the capabilities of the server that came up later, so the
        // center asks again rather than keeping an answer from before.
        EXPECT_EQ(server.notify_calls()[0].body, c.expected_body);
    }
}

TEST_F(DbusNotifications, WithoutAServerAtSetupNotificationsAreOneOffAndNeverSuppressed) {
    FakeDbusServices file_manager_only({.notifications = false});
    NotificationSystem system;
    auto windows = std::make_shared<RecordingWindows>(std::set<std::string>{"vanu"});
    EXPECT_FALSE(set_up(system, windows));
    EXPECT_FALSE(system.native_notifications_ready());

    auto missing = send(system, "vanu", params("a-1", "T"));
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 checks only that the error starts with this prefix; the rest of the
    // message is whatever the bus reported.
    EXPECT_EQ(missing.error().rfind("Failed to show notification: ", 0), 0u) << missing.error();

    // A server that comes up later is used, one notification at a time.
    FakeDbusServices server({.file_manager = false});
    test::HttpServer icons;
    // VANU_SOURCE_DIR is a compile-time definition; the icon is served over local HTTP so that the
    // notification path has to fetch it itself.
    const std::string png = test::read_file(std::string(VANU_SOURCE_DIR) + "/config/icons/icon.png");
    icons.route("/icon.png", [png](const test::HttpRequest&) {
        test::HttpResponse response;
        response.content_type = "image/png";
        response.body = png;
        return response;
    });
    NotificationParams with_icon = params("a-1", "T");
    with_icon.icon = icons.url("/icon.png");
    EXPECT_EQ(*send(system, "vanu", with_icon), kShownOneOff);
    EXPECT_EQ(*send(system, "vanu-1", params("b-1", "T")), kShownOneOff);
    // No pump is needed here: a one-off send answers only after the server has replied, so both
    // calls are already recorded.
    auto calls = server.notify_calls();  // one-off delivery waits for the server's answer
    ASSERT_EQ(calls.size(), 2u);
    // One-off notifications carry no actions, because there is no click routing without a server
    // known at setup.
    EXPECT_TRUE(calls[0].actions.empty());
    EXPECT_EQ(calls[0].hints.at("desktop-entry"), kDesktopEntry);
    // The page's icon goes with it as pixels (servers load no web addresses), scaled down; none, none.
    EXPECT_EQ(calls[0].hints.count("image-path"), 0u);
    // The fetched icon is sent as decoded pixels at 256 by 256; the second notification had no
    // icon, so it gets no image data.
    ASSERT_TRUE(calls[0].image_data);
    EXPECT_EQ(calls[0].image_data->width, 256);
    EXPECT_EQ(calls[0].image_data->height, 256);
    EXPECT_FALSE(calls[1].image_data);
}

TEST(DbusLauncherBadge, NumbersShowAsCountOtherLabelsAsUrgent) {
    FakeDbusServices fake;
    platform::LauncherBadge badge(kDesktopEntry);
    EXPECT_EQ(badge.app_uri(), "application://app.vanu.test.desktop");

    struct Step {
        std::optional<std::string> label;
        std::int64_t count;
        bool count_visible;
        bool urgent;
    } steps[] = {
        {"3", 3, true, false},  {std::nullopt, 0, false, false},
        {"AB", 0, false, true}, {"42", 42, true, false},  // a number after a text label clears the urgent mark
        {"", 0, false, false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_TRUE(badge.set_badge_label(step.label).ok());
        // Each label change must send exactly one launcher update, so update i is matched to step
        // i.
        ASSERT_TRUE(pump_until([&] { return fake.launcher_updates().size() == i + 1; }));
        const auto update = fake.launcher_updates()[i];
        EXPECT_EQ(update.app_uri, "application://app.vanu.test.desktop");
        EXPECT_EQ(update.count.value_or(-1), step.count);
        // The fallback is the opposite of the expected value, so an update that omits the field
        // fails rather than passing by default.
        EXPECT_EQ(update.count_visible.value_or(!step.count_visible), step.count_visible);
        EXPECT_EQ(update.urgent.value_or(!step.urgent), step.urgent);
    }
    ASSERT_TRUE(badge.set_badge_label("AB").ok());
    // badge_label returns the stored label, and nullopt clears it.
    EXPECT_EQ(badge.badge_label(), "AB");
    ASSERT_TRUE(badge.set_badge_label(std::nullopt).ok());
    EXPECT_EQ(badge.badge_label(), std::nullopt);
}

TEST(DbusFileManager, RevealAsksTheFileManagerToShowTheFile) {
    FakeDbusServices fake;
    auto revealed = platform::reveal_in_file_manager("/tmp/downloads/my report.pdf");
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    auto calls = fake.show_items_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The path goes out as a file URI with the space percent-encoded.
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file:///tmp/downloads/my%20report.pdf"});
    EXPECT_EQ(calls[0].startup_id, "");
}

// A private set of XDG folders, so that the default application for folders is one we control.
// GLib reads these once per process, so the test skips when something read them already.
class DesktopFolders {
public:
    DesktopFolders() {
        for (const char* sub : {"data/applications", "config", "empty", "dl"}) {
            std::filesystem::create_directories(root_ / sub);
        }
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // The system-wide data and config lists point at an empty folder, so no installed handler
        // can win over the test's.
        setenv("XDG_DATA_DIRS", (root_ / "empty").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "empty").c_str(), 1);
        // GLib caches these folders on first read; if our data folder comes back, nothing read
        // them earlier and this process is using our private set.
        isolated_ = g_get_user_data_dir() == (root_ / "data").string();
    }

    bool isolated() const { return isolated_; }
    std::filesystem::path path(const std::string& sub) const { return root_ / sub; }

    // A folder handler that writes the address it was given to `opened.txt`.
    void install_folder_handler() {
        const auto script = root_ / "open-folder.sh";
        // printf with '%s' writes the argument with no trailing newline, so opened() can be
        // compared exactly; the output path is single-quoted for the shell.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root_ / "opened.txt").string() << "'\n";
        // Owner read, write and execute; without execute the desktop entry's Exec line could not
        // run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(root_ / "data/applications/test-folders.desktop")
            << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << script.string()
            << " %u\nMimeType=inode/directory;\n";
        // Makes the test desktop entry the default handler for inode/directory, the type of a
        // folder.
        std::ofstream(root_ / "config/mimeapps.list")
            << "[Default Applications]\ninode/directory=test-folders.desktop\n";
    }

    // Gives an empty string until the handler has written its file, which is what the pump in the
    // test waits on.
    std::string opened() const {
        std::ifstream in(root_ / "opened.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // temp_ is declared before root_, so the directory exists when root_ copies its path;
    // reordering these members would read an uninitialised member.
    vanu::test::TempDir temp_{"vanu-xdg"};
    std::filesystem::path root_ = temp_.path();
    bool isolated_ = false;
};

// With no file manager service on the bus, the reveal falls back to opening the containing folder
// "dl" through the default folder handler; report.pdf does not have to exist.
TEST(DbusFileManager, WithoutAFileManagerTheFolderIsOpened) {
    DesktopFolders folders;
    if (!folders.isolated()) GTEST_SKIP() << "XDG folders were read before this test; run it on its own";
    folders.install_folder_handler();
    FakeDbusServices notifications_only({.file_manager = false});

    auto revealed = platform::reveal_in_file_manager(folders.path("dl/report.pdf").string());
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    ASSERT_TRUE(pump_until([&] { return !folders.opened().empty(); }));
    // GIO hands a local folder to the handler as a path or as its file address.
    gchar* folder_uri = g_filename_to_uri(folders.path("dl").c_str(), nullptr, nullptr);
    EXPECT_TRUE(folders.opened() == folders.path("dl").string() || folders.opened() == folder_uri) << folders.opened();
    g_free(folder_uri);
}

TEST(DbusFileManager, WithNothingToShowTheFileTheErrorIsReported) {
    DesktopFolders folders;
    if (!folders.isolated()) GTEST_SKIP() << "XDG folders were read before this test; run it on its own";
    FakeDbusServices notifications_only({.file_manager = false});

    // No handler is installed and no file manager service is running, so the fallback has nothing
    // to open and the error must reach the caller.
    auto revealed = platform::reveal_in_file_manager(folders.path("dl/report.pdf").string());
    ASSERT_FALSE(revealed.ok());
    EXPECT_FALSE(revealed.error().empty());

    // A relative path also yields an error rather than success.
    auto relative = platform::reveal_in_file_manager("report.pdf");
    EXPECT_FALSE(relative.ok());
}

}  // namespace
}  // namespace vanu
