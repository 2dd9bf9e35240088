/*
 * Serves the notification plug-in's commands. A command name after the plug-in prefix picks a row
 * in a fixed table, and that row's function reads the arguments and answers through a Done
 * callback. Commands that show notifications first make sure there is a bus connection and a
 * notification server. They then deliver through a shared State, which holds the connection, the
 * window operations and the per-window record. Clicks come back through a weak reference to that
 * State, withdraw the notification and bring its window forward. Permission, pending and channel
 * commands answer fixed values.
 */
#include "app/notification/plugin_commands.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/notification/notification_id.h"
#include "app/notification/notification_windows.h"
#include "app/notification/plugin_active.h"
#include "app/notification/plugin_notification_data.h"
#include "platform/commands/command_args.h"

namespace vanu::notification {
namespace {

// The part of the command after this exact text names the row, as in "plugin:notification|show".
constexpr std::string_view kPrefix = "plugin:notification|";

std::optional<std::int32_t> parse_id(std::string_view text) {
    std::int32_t id = 0;
    // from_chars accepts a leading minus but no plus sign or spaces. "12x" fails the end check,
    // and a value beyond 32 bits fails with an error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

}  // namespace

// Shared ownership lets later callbacks hold weak references. A server answer or a click that
// arrives after the State is gone then finds nothing and does nothing.
struct NotificationPlugin::State : std::enable_shared_from_this<NotificationPlugin::State> {
    platform::NotificationSender sender;
    std::shared_ptr<NotificationWindowOps> windows;
    std::unique_ptr<platform::NotificationCenter> center;
    PluginActiveNotifications active;

    PluginActiveNotifications::StillShown still_shown() const {
        // The returned check captures this, so it must not outlive the State. Without a connection
        // nothing counts as still shown, so a prune then forgets every record.
        return [this](const std::string& identifier) { return center && center->is_delivered(identifier); };
    }

    // Whether a notification can be shown now: connected to the bus and a notification server on
    // it, checked each time so that without a server the page hears of it instead of losing the
    // notification. Asks the bus without waiting; `then` runs on the main loop.
    void ready_to_show(std::function<void(Result<void>)> then) {
        // The connection is made on the first show and kept afterwards. A failed connect leaves
        // center empty, so the next show tries again.
        if (!center) {
            std::weak_ptr<State> weak = weak_from_this();
            // The click handler holds only a weak reference, so the connection does not keep the
            // State alive.
            auto connected = platform::NotificationCenter::connect(sender, [weak](const std::string& identifier) {
                if (auto state = weak.lock()) state->on_clicked(identifier);
            });
            if (!connected) return then(fail("Failed to show notification: " + connected.error()));
            center = std::move(*connected);
        }
        platform::check_notification_service([then = std::move(then)](bool available) {
            if (!available) return then(fail("Failed to show notification: no notification server is running"));
            then(Result<void>{});
        });
    }

    std::int32_t show(const std::string& label, PluginNotification notification) {
        // Pruning first frees the ids of notifications the desktop has dropped, so unused_id can
        // hand them out again.
        active.prune(still_shown());
        if (!notification.id) notification.id = active.unused_id(label);
        // center is used without a check. show_when_ready calls this only after ready_to_show has
        // succeeded, and that happens only with center set.
        center->deliver(plugin_notification_identifier(label, *notification.id), notification.title, notification.body);
        // The id is read before the notification is moved into the record.
        std::int32_t id = *notification.id;
        active.add(label, std::move(notification));
        return id;
    }

    void withdraw(const std::string& label, std::int32_t id) {
        // Without a connection there is nothing to withdraw from the desktop, but the record is
        // still dropped.
        if (center) center->withdraw(plugin_notification_identifier(label, id));
        active.remove(label, id);
    }

    // A click: the notification has done its job; its window comes forward when it is still open.
    void on_clicked(const std::string& identifier) {
        // Withdrawn first, so the notification goes away even when the identifier cannot be split
        // or the window has closed.
        if (center) center->withdraw(identifier);
        auto parts = split_notification_identifier(identifier);
        if (!parts) return;
        const auto& [label, id_text] = *parts;
        // An id that is not a 32-bit number leaves the records as they are, but the window is
        // still brought forward.
        if (auto id = parse_id(id_text)) active.remove(label, *id);
        if (!windows || !windows->has_window(label)) return;
        windows->window_unminimize(label);
        windows->window_show(label);
        windows->window_focus(label);
    }
};

namespace {

using State = NotificationPlugin::State;
using Answer = Result<nlohmann::json>;
using Done = NotificationPlugin::Done;

// Wraps the bridge's formatted text, which names the command and the offending key, as a failed
// answer.
Answer argument_error(std::string_view command, std::string_view key, std::string_view problem) {
    return fail(platform::argument_error_text(command, key, problem));
}

// Shows the notifications once the server is known to be there: all of them, or none.
void show_when_ready(State& state, const std::string& label, std::vector<PluginNotification> notifications,
                     bool answer_id, Done done) {
    // Weak, because the readiness answer comes later and the State may be gone by then.
    std::weak_ptr<State> weak = state.weak_from_this();
    state.ready_to_show([weak, label, notifications = std::move(notifications), answer_id,
                         done = std::move(done)](const Result<void>& ready) mutable {
        // A failed connection or a missing server reaches the page as a rejection, and nothing is
        // shown.
        if (!ready) return done(fail(ready.error()));
        auto living = weak.lock();
        if (!living) return done(fail("Failed to show notification: the notification service has gone"));
        std::int32_t id = 0;
        // Delivered in list order; id ends up holding the last one, which is the only one for a
        // single show.
        for (PluginNotification& notification : notifications) id = living->show(label, std::move(notification));
        // With answer_id false the answer is JSON null.
        done(answer_id ? nlohmann::json(id) : nlohmann::json());
    });
}

void show_one(State& state, std::string_view command, const std::string& label, const nlohmann::json& record,
              std::string_view key, bool answer_id, Done done) {
    // Errors name the key the record came from, "options" or "notification", so the page sees
    // which argument was wrong.
    auto notification = read_plugin_notification(command, key, record);
    if (!notification) return done(fail(notification.error()));
    std::vector<PluginNotification> one;
    one.push_back(std::move(*notification));
    show_when_ready(state, label, std::move(one), answer_id, std::move(done));
}

void batch(State& state, std::string_view command, const std::string& label, const nlohmann::json& args, Done done) {
    auto list = args.find("notifications");
    if (list == args.end() || !list->is_array())
        return done(argument_error(command, "notifications", "expected a list of notifications"));
    // All or nothing: a bad record shows none of them.
    std::vector<PluginNotification> notifications;
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Each record's key in an error message carries its index, as in "notifications[2]".
        auto notification = read_plugin_notification(command, "notifications[" + std::to_string(i) + "]", (*list)[i]);
        if (!notification) return done(fail(notification.error()));
        notifications.push_back(std::move(*notification));
    }
    // An empty list answers null at once, without connecting or asking about a server.
    if (notifications.empty()) return done(nlohmann::json());
    show_when_ready(state, label, std::move(notifications), false, std::move(done));
}

Answer get_active(State& state, const std::string& label) {
    nlohmann::json list = nlohmann::json::array();
    // Listing also forgets the window's records that the desktop no longer shows.
    for (const PluginNotification& notification : state.active.active(label, state.still_shown()))
        list.push_back(active_notification_json(notification));
    return list;
}

Answer remove_active(State& state, std::string_view command, const std::string& label, const nlohmann::json& args) {
    auto list = args.find("notifications");
    // An absent or null list withdraws all of the window's notifications. remove_all clears the
    // records first, so the remove inside withdraw then finds nothing.
    if (list == args.end() || list->is_null()) {
        for (std::int32_t id : state.active.remove_all(label)) state.withdraw(label, id);
        return nlohmann::json();
    }
    if (!list->is_array()) return argument_error(command, "notifications", "expected a list of ids");
    std::vector<std::int32_t> ids;
    for (const nlohmann::json& item : *list) {
        const nlohmann::json* value = &item;
        // Items may be bare ids or {id} records; a record without "id" counts as invalid.
        if (item.is_object()) {
            auto id = item.find("id");
            value = id == item.end() ? nullptr : &*id;
        }
        auto id = value ? read_plugin_notification_id(*value) : std::nullopt;
        // Ids are all collected first, so one bad item rejects the call before anything is
        // withdrawn.
        if (!id) return argument_error(command, "notifications", "expected ids of 32 bits, or {id} records");
        ids.push_back(*id);
    }
    // Ids that were never recorded are still withdrawn from the desktop. remove returns false for
    // them, and that result is ignored.
    for (std::int32_t id : ids) state.withdraw(label, id);
    return nlohmann::json();
}

}  // namespace

// The plug-in holds the lasting strong reference to State, and callbacks keep weak ones.
NotificationPlugin::NotificationPlugin(platform::NotificationSender sender,
                                       std::shared_ptr<NotificationWindowOps> windows)
    : state_(std::make_shared<State>()) {
    state_->sender = std::move(sender);
    state_->windows = std::move(windows);
}

NotificationPlugin::~NotificationPlugin() = default;

namespace {

// One command's work: its answer goes to `done`, at once or when the server is known.
struct PluginCall {
    // Holds references only, so a PluginCall is valid for one synchronous row call and must not be
    // stored. The show path copies the label and moves the notifications into its own callback.
    State& state;
    std::string_view command;
    const std::string& label;
    const nlohmann::json& args;
};
using PluginRow = std::pair<std::string_view, void (*)(const PluginCall&, Done&)>;

// Permission commands answer "granted" without asking anything.
void answer_granted(const PluginCall&, Done& done) { done(Answer("granted")); }
void answer_null(const PluginCall&, Done& done) { done(Answer(nlohmann::json())); }
// Pending notifications and channels are answered as empty lists, since this plug-in keeps
// neither.
void answer_empty_list(const PluginCall&, Done& done) { done(Answer(nlohmann::json::array())); }

// notify answers null on success, while show below answers the notification's id.
void notify(const PluginCall& c, Done& done) {
    auto options = c.args.find("options");
    if (options == c.args.end()) return done(argument_error(c.command, "options", "missing required key"));
    show_one(c.state, c.command, c.label, *options, "options", false, std::move(done));
}

// Takes either {"options": record} or the record as the whole argument object, which errors then
// call "notification".
void show(const PluginCall& c, Done& done) {
    auto options = c.args.find("options");
    if (options != c.args.end())
        return show_one(c.state, c.command, c.label, *options, "options", true, std::move(done));
    show_one(c.state, c.command, c.label, c.args, "notification", true, std::move(done));
}

constexpr PluginRow kRows[] = {
    {"is_permission_granted", [](const PluginCall&, Done& done) { done(Answer(true)); }},
    {"request_permission", answer_granted},
    {"permission_state", answer_granted},
    {"check_permissions", answer_granted},
    {"notify", notify},
    {"show", show},
    {"batch", [](const PluginCall& c, Done& done) { batch(c.state, c.command, c.label, c.args, std::move(done)); }},
    {"get_active", [](const PluginCall& c, Done& done) { done(get_active(c.state, c.label)); }},
    {"remove_active",
     [](const PluginCall& c, Done& done) { done(remove_active(c.state, c.command, c.label, c.args)); }},
    {"get_pending", answer_empty_list},
    {"list_channels", answer_empty_list},
    {"cancel", answer_null},
    {"register_action_types", answer_null},
    {"register_listener", answer_null},
    {"remove_listener", answer_null},
    {"create_channel", answer_null},
    {"delete_channel", answer_null},
};

// A linear search on the exact name; a name that is not listed gives nullptr.
const PluginRow* row_for(std::string_view command) {
    // substr stops at the end of the string, so a command shorter than the prefix simply fails the
    // comparison.
    if (command.substr(0, kPrefix.size()) != kPrefix) return nullptr;
    const std::string_view name = command.substr(kPrefix.size());
    const PluginRow* row =
        std::find_if(std::begin(kRows), std::end(kRows), [&](const PluginRow& r) { return r.first == name; });
    return row == std::end(kRows) ? nullptr : row;
}

}  // namespace

// Returns false only when the command is not one of this plug-in's. Otherwise it returns true,
// even though the answer may reach done later.
bool NotificationPlugin::run(std::string_view command, const std::string& label, const nlohmann::json& args,
                             Done done) {
    const PluginRow* row = row_for(command);
    if (!row) return false;
    // Arguments that are not an object, such as null, an array or a failed parse, become an empty
    // object. Each row then reports a missing key instead of reading some other kind of value.
    static const nlohmann::json no_arguments = nlohmann::json::object();
    // Moved into a local because rows take Done by reference and may move from it.
    Done answer = std::move(done);
    row->second(PluginCall{*state_, command, label, args.is_object() ? args : no_arguments}, answer);
    return true;
}

bool NotificationPlugin::handle(const platform::CommandCall& call, const platform::CommandReply& reply) {
    // A command outside the table is declined before any parsing.
    if (!row_for(call.command)) return false;
    // Read within the bridge's bound on nesting first: the records are copied recursively later,
    // and a page's deeply nested `extra` would use up the stack there.
    if (auto bounded = platform::CommandArgs::parse(call.command, call.args_json); !bounded) {
        reply.reject(bounded.error());
        return true;
    }
    // Parsed with exceptions switched off, so malformed text becomes a discarded value, which run
    // treats as an empty object.
    return run(call.command, call.label, nlohmann::json::parse(call.args_json, nullptr, false),
               [reply](Result<nlohmann::json> answer) {
                   if (answer) {
                       // A success sends the answer as JSON text; a failure sends its error text.
                       reply.resolve(answer.value().dump());
                   } else {
                       reply.reject(answer.error());
                   }
               });
}

// Registers the plug-in's commands under "notification" at start-up, with a sender built from the
// application's identity.
void install_notification_plugin(platform::Application& app) {
    const auto& identity = app.identity();
    platform::NotificationSender sender{identity.product_name, identity.identifier, identity.identifier};
    // Lives as long as the process: the server's answers and clicks may still arrive at exit.
    auto* plugin = new NotificationPlugin(std::move(sender), std::make_shared<ApplicationNotificationWindows>(app));
    platform::set_plugin_command_handler(
        "notification", [plugin](const platform::CommandCall& call, const platform::CommandReply& reply) {
            // plugin is never deleted, so this raw pointer stays valid for the whole process.
            return plugin->handle(call, reply);
        });
}

}  // namespace vanu::notification
