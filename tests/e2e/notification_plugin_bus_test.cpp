// The notification plug-in's commands against a fake notification server on the private session
// bus, with the plug-in in this process and window operations that record what a click asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/notification/plugin_commands.h"
#include "fake_dbus_services.h"
#include "main_loop.h"
#include "platform/base/main_thread.h"

namespace vanu::notification {
namespace {

using nlohmann::json;
using test::FakeDbusOptions;
using test::FakeDbusServices;
using test::NotifyCall;
using test::pump_until;

// Stands in for window operations: has_window answers from the label set given at construction,
// and each other operation appends "verb label" to calls, so a test can check the exact order a
// click asked for, e.g. "unminimize vanu", "show vanu", "focus vanu".
class RecordingWindows : public NotificationWindowOps {
public:
    explicit RecordingWindows(std::set<std::string> open) : open_(std::move(open)) {}
    std::vector<std::string> calls;

    bool has_window(const std::string& label) override { return open_.count(label) > 0; }
    void window_unminimize(const std::string& label) override { calls.push_back("unminimize " + label); }
    void window_show(const std::string& label) override { calls.push_back("show " + label); }
    void window_focus(const std::string& label) override { calls.push_back("focus " + label); }
    // The script text is dropped; the label alone shows whether a click reached a page.
    void run_script_in_page(const std::string& label, const std::string&) override {
        calls.push_back("script " + label);
    }

private:
    std::set<std::string> open_;
};

class NotificationPluginBus : public ::testing::Test {
protected:
    // Commands run and the main loop is pumped on this thread, so it is marked as the main thread
    // before any test body runs.
    void SetUp() override { platform::mark_main_thread(); }

    // The command's answer, once it has come (the main loop runs meanwhile).
    json run(const std::string& label, const std::string& command, const json& args = json::object()) {
        // Held by shared_ptr so that an answer arriving after a "no answer" timeout still writes
        // into live storage, since the callback keeps its own copy of the pointer.
        auto answer = std::make_shared<std::optional<Result<json>>>();
        // A false return means the plug-in took no such command; the string "not handled" then
        // fails any comparison with an expected answer.
        if (!plugin_.run("plugin:notification|" + command, label, args,
                         [answer](Result<json> given) { *answer = std::move(given); }))
            return "not handled";
        if (!pump_until([&] { return answer->has_value(); })) return "no answer";
        // Failures become {"error": message}, so success and failure are both checked with one
        // EXPECT_EQ, as the no-server test does.
        if (!(*answer)->ok()) return json{{"error", (*answer)->error()}};
        return (*answer)->value();
    }

    // Pumps the main loop while scanning the fake server's Notify calls; the last call with that
    // summary wins.
    std::optional<NotifyCall> shown(const FakeDbusServices& bus, const std::string& summary) {
        std::optional<NotifyCall> found;
        pump_until([&] {
            for (const NotifyCall& call : bus.notify_calls())
                if (call.summary == summary) found = call;
            return found.has_value();
        });
        return found;
    }

    static bool closed(const FakeDbusServices& bus, std::uint32_t id) {
        auto calls = bus.close_calls();
        return std::find(calls.begin(), calls.end(), id) != calls.end();
    }

    static std::vector<std::string> active_titles(const json& list) {
        std::vector<std::string> titles;
        // at() throws if a record has no title, which fails the test instead of yielding an empty
        // name.
        for (const json& record : list) titles.push_back(record.at("title").get<std::string>());
        return titles;
    }

    // Only "vanu" is an open window; "vanu-1" and "vanu-popup-1" are labels with no window behind
    // them.
    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>(std::set<std::string>{"vanu"});
    NotificationPlugin plugin_{{"Vanu Test", "app.vanu.test", "app.vanu.test"}, windows_};
};

TEST_F(NotificationPluginBus, ShownNotificationsStayActiveUntilTheDesktopClosesThem) {
    FakeDbusServices bus;
    EXPECT_EQ(run("vanu", "notify", {{"options", {{"id", 7}, {"title", "P"}, {"body", "Q"}, {"extra", {{"k", 1}}}}}}),
              nullptr);
    auto seven = shown(bus, "P");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->body, "Q");
    EXPECT_TRUE(seven->has_action("default"));
    EXPECT_EQ(seven->hints["desktop-entry"], "app.vanu.test");
    // The whole options object, extra included, comes back from get_active.
    EXPECT_EQ(run("vanu", "get_active"), json::parse(R"([{"id": 7, "title": "P", "body": "Q", "extra": {"k": 1}}])"));
    // get_active is scoped by the calling label, so "vanu-1" sees none of "vanu"'s.
    EXPECT_EQ(run("vanu-1", "get_active"), json::array()) << "a page sees only its own window's";

    // The same id again replaces what is shown; a title alone and show's own id are fine too.
    EXPECT_EQ(run("vanu", "notify", {{"options", {{"id", 7}, {"title", "P2"}}}}), nullptr);
    auto replaced = shown(bus, "P2");
    ASSERT_TRUE(replaced);
    // Replaced in place, or closed once the server has named it: either way one is left on screen.
    EXPECT_TRUE(pump_until([&] {
        auto open = bus.open_notifications();
        return open.count(replaced->id) && (replaced->id == seven->id || !open.count(seven->id));
    }));
    // Without an id, show answers with an integer id the plug-in chose.
    json auto_id = run("vanu", "show", {{"title", "Numbered by us"}});
    ASSERT_TRUE(auto_id.is_number_integer()) << auto_id;
    // A bare string in the list is a title-only notification, as "B1" shows.
    EXPECT_EQ(run("vanu", "batch", {{"notifications", {"B1", {{"title", "B2"}}}}}), nullptr);
    ASSERT_TRUE(shown(bus, "Numbered by us") && shown(bus, "B1") && shown(bus, "B2"));
    EXPECT_EQ(active_titles(run("vanu", "get_active")), (std::vector<std::string>{"P2", "Numbered by us", "B1", "B2"}));

    // The user dismisses one on the desktop.
    bus.emit_notification_closed(shown(bus, "B1")->id, 2);
    // Closing happens when the NotificationClosed signal is handled, so this waits for the list to
    // shrink from four to three.
    ASSERT_TRUE(pump_until([&] { return run("vanu", "get_active").size() == 3; }));
    EXPECT_EQ(active_titles(run("vanu", "get_active")), (std::vector<std::string>{"P2", "Numbered by us", "B2"}));
}

TEST_F(NotificationPluginBus, RemoveActiveWithdrawsOnlyTheCallingWindowsNotifications) {
    FakeDbusServices bus;
    for (const char* title : {"a", "b", "c"})
        EXPECT_EQ(run("vanu", "notify", {{"options", {{"id", title[0] - 'a' + 1}, {"title", title}}}}), nullptr);
    // Id 1 under another label does not replace "a": ids are kept per window.
    EXPECT_EQ(run("vanu-1", "notify", {{"options", {{"id", 1}, {"title", "elsewhere"}}}}), nullptr);
    auto a = shown(bus, "a"), b = shown(bus, "b"), c = shown(bus, "c"), elsewhere = shown(bus, "elsewhere");
    ASSERT_TRUE(a && b && c && elsewhere);

    // Entries are objects whose id counts (tag ignored) or bare ids; 99 matches nothing and is
    // skipped without error, so only "b" closes.
    EXPECT_EQ(run("vanu", "remove_active", {{"notifications", {{{"id", 2}, {"tag", "ignored"}}, 99}}}), nullptr);
    ASSERT_TRUE(pump_until([&] { return closed(bus, b->id); }));
    EXPECT_EQ(active_titles(run("vanu", "get_active")), (std::vector<std::string>{"a", "c"}));

    // Without a list, every notification of the calling window goes, while "elsewhere" under
    // vanu-1 stays.
    EXPECT_EQ(run("vanu", "remove_active"), nullptr);
    ASSERT_TRUE(pump_until([&] { return closed(bus, a->id) && closed(bus, c->id); }));
    EXPECT_EQ(run("vanu", "get_active"), json::array());
    EXPECT_FALSE(closed(bus, elsewhere->id));
    EXPECT_EQ(active_titles(run("vanu-1", "get_active")), (std::vector<std::string>{"elsewhere"}));
}

TEST_F(NotificationPluginBus, AClickBringsItsWindowForwardOrOnlyClosesIt) {
    FakeDbusServices bus;
    EXPECT_EQ(run("vanu", "notify", {{"options", {{"id", 1}, {"title", "mine"}}}}), nullptr);
    EXPECT_EQ(run("vanu-popup-1", "notify", {{"options", {{"id", 1}, {"title", "from a closed popup"}}}}), nullptr);
    auto mine = shown(bus, "mine");
    auto orphan = shown(bus, "from a closed popup");
    ASSERT_TRUE(mine && orphan);

    bus.emit_action_invoked(mine->id, "default");
    // Waiting for both the close and all three window calls keeps the check from racing the main
    // loop.
    ASSERT_TRUE(pump_until([&] { return closed(bus, mine->id) && windows_->calls.size() == 3; }));
    EXPECT_EQ(windows_->calls, (std::vector<std::string>{"unminimize vanu", "show vanu", "focus vanu"}))
        << "no page call: the page holds no object for it";
    EXPECT_EQ(run("vanu", "get_active"), json::array());

    bus.emit_action_invoked(orphan->id, "default");
    ASSERT_TRUE(pump_until([&] { return closed(bus, orphan->id); }));
    // Still three calls: "vanu-popup-1" is not an open window, so its click only closes the
    // notification.
    EXPECT_EQ(windows_->calls.size(), 3u);
    EXPECT_EQ(run("vanu-popup-1", "get_active"), json::array());
}

TEST_F(NotificationPluginBus, WithoutANotificationServerShowingFails) {
    FakeDbusServices bus({.notifications = false});
    // All three showing commands fail with this message, while get_active and
    // is_permission_granted still answer.
    const json failed = {{"error", "Failed to show notification: no notification server is running"}};
    EXPECT_EQ(run("vanu", "notify", {{"options", "T"}}), failed);
    EXPECT_EQ(run("vanu", "show", {{"title", "T"}}), failed);
    EXPECT_EQ(run("vanu", "batch", {{"notifications", {"T"}}}), failed);
    EXPECT_EQ(run("vanu", "get_active"), json::array());
    EXPECT_EQ(run("vanu", "is_permission_granted"), true);
}

}  // namespace
}  // namespace vanu::notification
