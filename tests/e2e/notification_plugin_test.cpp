// The notification plug-in's commands from a page of the real program: each of the commands the
// capability grants answers, a notification reaches the desktop, and a click on it brings the
// window back.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_process.h"
#include "fake_dbus_services.h"
#include "notification_page_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vanu::test::AppProcess;
using vanu::test::FakeDbusServices;
using vanu::test::NotifyCall;
using vanu::test::test_config;
using vanu::test::wait_until;
using vanu::test::notifications::app_window;
using vanu::test::notifications::is_active_window;
using vanu::test::notifications::ScriptedPage;

// Starts the real program on a scripted page, calls all seventeen notification commands from one
// page script, and checks that each resolved rather than threw.
TEST(NotificationPlugin, EveryGrantedCommandAnswersFromThePage) {
    // Declared before the program, so the app is destroyed first: C++ destroys locals in reverse
    // order of declaration.
    FakeDbusServices bus;
    ScriptedPage page;
    AppProcess app(test_config(page.url()));
    app.start();
    // The page must report ready before page.call can run script in it.
    ASSERT_TRUE(page.next("ready"));

    // Each command is awaited in turn, so get_active sees what notify, show and batch added, and
    // remove_active runs after show. Each failure is caught into its own err entry, so one bad
    // command hides none of the others.
    auto answers = page.call(R"(
      const calls = [
        ['is_permission_granted', {}], ['request_permission', {}], ['permission_state', {}],
        ['check_permissions', {}], ['notify', {options: {id: 11, title: 'From the plug-in', body: 'b'}}],
        ['show', {options: {id: 12, title: 'Shown'}}], ['batch', {notifications: ['Batched']}],
        ['get_active', {}], ['remove_active', {notifications: [{id: 12}]}], ['get_pending', {}],
        ['cancel', {notifications: [1]}], ['register_action_types', {types: []}],
        ['register_listener', {event: 'actionPerformed', handler: 'x'}],
        ['remove_listener', {event: 'actionPerformed', channelId: 1}],
        ['create_channel', {id: 'c', name: 'C'}], ['delete_channel', {id: 'c'}], ['list_channels', {}],
      ];
      const out = {};
      for (const [name, args] of calls) {
        try { out[name] = {ok: await window.__VANU_NATIVE__.core.invoke('plugin:notification|' + name, args)}; }
        catch (error) { out[name] = {err: String(error && error.message || error)}; }
      }
      return out;)");
    ASSERT_TRUE(answers);
    // One entry per distinct name in calls; a repeated name would overwrite its entry and lower
    // this count.
    EXPECT_EQ(answers->size(), 17u);
    for (const auto& [name, answer] : answers->items()) EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer;
    EXPECT_EQ((*answers)["is_permission_granted"]["ok"], true);
    EXPECT_EQ((*answers)["request_permission"]["ok"], "granted");
    EXPECT_EQ((*answers)["permission_state"]["ok"], "granted");
    // show resolves to the id it was given.
    EXPECT_EQ((*answers)["show"]["ok"], 12);
    EXPECT_EQ((*answers)["get_pending"]["ok"], json::array());
    EXPECT_EQ((*answers)["list_channels"]["ok"], json::array());
    // remove_active runs after get_active, so the list still holds notify's 11, show's 12 and the
    // batched one.
    const json& active = (*answers)["get_active"]["ok"];
    ASSERT_EQ(active.size(), 3u) << active;
    // notify passed no extra, yet its entry carries an empty object under that key.
    EXPECT_EQ(active[0], json({{"id", 11}, {"title", "From the plug-in"}, {"body", "b"}, {"extra", json::object()}}));

    NotifyCall shown;
    // Polls the bus until a Notify call titled Shown arrives and keeps it, since its id is the one
    // the bus assigned.
    ASSERT_TRUE(bus.wait_until([&] {
        auto calls = bus.notify_calls();
        auto found = std::find_if(calls.begin(), calls.end(), [](const NotifyCall& c) { return c.summary == "Shown"; });
        if (found == calls.end()) return false;
        shown = *found;
        return true;
    }));
    // remove_active named plug-in id 12; the close must arrive with the bus's id for that
    // notification, so the plug-in maps one id onto the other.
    EXPECT_TRUE(bus.wait_until([&] {
        auto closes = bus.close_calls();
        return std::find(closes.begin(), closes.end(), shown.id) != closes.end();
    })) << "remove_active withdrew it";
}

TEST(NotificationPlugin, ArgumentsNestedTooDeeplyAreRefusedAndTheProgramGoesOn) {
    FakeDbusServices bus;
    ScriptedPage page;
    AppProcess app(test_config(page.url()));
    app.start();
    ASSERT_TRUE(page.next("ready"));
    // Builds an extra object nested 5000 levels deep and sends it to notify and to show.
    auto answers = page.call(R"(
      const extra = {};
      let inner = extra;
      for (let i = 0; i < 5000; i++) inner = inner.x = {};
      const out = {};
      for (const name of ['notify', 'show']) {
        try { out[name] = {ok: await window.__VANU_NATIVE__.core.invoke('plugin:notification|' + name,
                                                                        {options: {id: 1, title: 't', extra}})}; }
        catch (error) { out[name] = {err: String(error && error.message || error)}; }
      }
      out.after = await window.__VANU_NATIVE__.core.invoke('plugin:notification|get_active', {});
      return out;)");
    // If the page call fails, the program's stderr is printed with the failure.
    ASSERT_TRUE(answers) << app.stderr_text();
    // Refused as the bridge refuses arguments nested deeper than it reads for its own commands.
    for (const std::string name : {"notify", "show"})
        EXPECT_EQ(
            (*answers)[name],
            json({{"err", "Invalid arguments for command plugin:notification|" + name + ": expected a JSON object"}}))
            << name;
    // An empty list shows that neither refused call stored a notification, and that the program
    // still answers afterwards.
    EXPECT_EQ((*answers)["after"], json::array());
}

TEST(NotificationPlugin, AClickBringsTheHiddenWindowBack) {
    FakeDbusServices bus;
    ScriptedPage page;
    // With hide_on_close, closing hides the window and the program keeps running, so it can still
    // take the click.
    AppProcess app(test_config(page.url(), {{"hide_on_close", true}}));
    app.start();
    ASSERT_TRUE(page.next("ready"));
    ASSERT_TRUE(app.wait_visible(10s));
    // The window is captured while it is shown, so later checks can test that this same window
    // becomes active.
    const std::string window = *app_window(app);

    // notify resolves to null, unlike show, which answers with an id.
    ASSERT_EQ(page.call("return await window.__VANU_NATIVE__.core.invoke('plugin:notification|notify',"
                        "  {options: {title: 'Click me', body: 'b'}});"),
              json(nullptr));
    std::optional<NotifyCall> call;
    ASSERT_TRUE(bus.wait_until([&] {
        for (const NotifyCall& c : bus.notify_calls())
            if (c.summary == "Click me") call = c;
        return call.has_value();
    }));
    // The notification must offer the default action, because that is the action emitted below to
    // stand for a click.
    EXPECT_TRUE(call->has_action("default"));

    page.run("window.__VANU_NATIVE__.window.getCurrentWindow().close();");
    ASSERT_TRUE(app.wait_hidden(10s));
    // Sends the action for the bus id the program itself received.
    bus.emit_action_invoked(call->id, "default");
    ASSERT_TRUE(app.wait_visible(10s));
    EXPECT_TRUE(wait_until([&] { return is_active_window(window); }, 5s));
    // After the click the program closes the notification on the bus, and it also leaves the
    // active list.
    EXPECT_TRUE(bus.wait_until([&] {
        auto closes = bus.close_calls();
        return std::find(closes.begin(), closes.end(), call->id) != closes.end();
    }));
    EXPECT_EQ(page.call("return await window.__VANU_NATIVE__.core.invoke('plugin:notification|get_active', {});"),
              json::array());
}

}  // namespace
