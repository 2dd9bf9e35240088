#include "platform/tray/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/session_bus.h"
#include "util/text_controls.h"

namespace vanu::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

std::string valid_utf8(const std::string& text) {
    // Bus strings must be UTF-8; a stray byte would make GVariant refuse the whole message. A bus
    // string ends at a NUL, so the text does too, rather than showing it as a replacement mark.
    const std::size_t length = std::min(text.find('\0'), text.size());
    g_autofree gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(length));
    return valid;
}

std::string markup_escaped(const std::string& text) {
    g_autofree gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    return escaped;
}

// A page's bell, escape sequences or carriage returns would reach the server (and whatever it logs
// or speaks) as they are, and bidi overrides would turn its words around: bodies keep only their
// line breaks, titles no controls at all. This runs before markup escaping, which would turn the
// controls into character references.
std::string plain_body(const std::string& body) { return text::remove_controls_and_bidi_marks(body, true); }

// The picture as servers take pixels: width, height, row stride, alpha, bits per sample, channels.
GVariant* image_data(const Image& image) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(), image.rgba.size(), 1);
    return g_variant_new("(iiibii@ay)", image.width, image.height, image.width * 4, TRUE, 8, 4, pixels);
}

GVariant* notify_parameters(const NotificationSender& sender, std::uint32_t replaces_id, const std::string& title,
                            const std::string& body, bool with_default_action,
                            const std::optional<Image>& image = std::nullopt, const NotificationExtras& extras = {}) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (with_default_action) {
        // "default" is what servers run when the notification itself is clicked.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
    }
    for (const auto& [key, label] : extras.actions) {
        g_variant_builder_add(&actions, "s", valid_utf8(key).c_str());
        g_variant_builder_add(&actions, "s", valid_utf8(text::remove_controls_and_bidi_marks(label)).c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!sender.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(valid_utf8(sender.desktop_entry).c_str()));
    }
    // The page's own picture for this notification; the app icon stays the sender's.
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
        g_variant_builder_add(&hints, "{sv}", "image-data", image_data(*image));
    else if (!extras.image_path.empty())
        g_variant_builder_add(&hints, "{sv}", "image-path",
                              g_variant_new_string(valid_utf8(extras.image_path).c_str()));
    if (extras.urgency >= 0 && extras.urgency <= 2)
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(extras.urgency)));
    return g_variant_new("(susssasa{sv}i)", valid_utf8(sender.app_name).c_str(), replaces_id,
                         valid_utf8(sender.app_icon).c_str(),
                         valid_utf8(text::remove_controls_and_bidi_marks(title)).c_str(), valid_utf8(body).c_str(),
                         &actions, &hints, extras.timeout_ms);
}

bool capabilities_include_markup(GVariant* reply) {
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* capability = nullptr;
    bool markup = false;
    while (g_variant_iter_next(iter, "&s", &capability)) {
        if (std::string_view(capability) == "body-markup") markup = true;
    }
    return markup;
}

void close_on_server(GDBusConnection* connection, std::uint32_t server_id) {
    // Fire and forget: a notification the server already dropped answers with an error we ignore.
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

}  // namespace

namespace {

// One asking of the bus whether a notification server is there: first whether the name has an
// owner now, then whether the bus can start one.
struct ServiceCheck {
    GDBusConnection* connection = nullptr;
    std::function<void(bool)> done;
    ~ServiceCheck() { g_clear_object(&connection); }
};

void on_activatable_names(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ServiceCheck> check(static_cast<ServiceCheck*>(data));
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool available = false;
    if (reply) {
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(reply, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            if (std::string_view(name) == kBusName) available = true;
        }
    }
    check->done(available);
}

void on_name_has_owner(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ServiceCheck> check(static_cast<ServiceCheck*>(data));
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    gboolean has_owner = FALSE;
    if (reply) g_variant_get(reply, "(b)", &has_owner);
    if (has_owner) {
        check->done(true);
        return;
    }
    GDBusConnection* connection = check->connection;
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_activatable_names, check.release());
}

}  // namespace

void check_notification_service(std::function<void(bool)> done) {
    get_session_bus(std::make_shared<bool>(true),
                    [done = std::move(done)](GDBusConnection* connection, const std::string&) {
                        if (!connection) return done(false);
                        g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kBusName),
                                               G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                               on_name_has_owner, new ServiceCheck{connection, done});
                    });
}

// Everything the center knows, shared with the bus callbacks through weak references so that a
// late answer after destruction finds nothing to touch.
struct NotificationCenter::State : std::enable_shared_from_this<NotificationCenter::State> {
    enum class Markup { Unknown, Yes, No };

    // One identifier's notification. `ticket` names the delivery whose answer we are waiting
    // for (0: none); `server_id` is what the server shows now (0: nothing known).
    struct Entry {
        std::uint32_t server_id = 0;
        std::uint64_t ticket = 0;
        bool withdraw_when_known = false;
    };
    // A delivery held back until we know whether the server reads markup.
    struct Held {
        std::string identifier;
        std::uint64_t ticket = 0;
        std::string title;
        std::string body;
        NotificationExtras extras;
    };

    GDBusConnection* connection = nullptr;
    NotificationSender sender;
    ActivationHandler on_activated;
    ActionHandler on_action;
    ClosedHandler on_closed;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    Markup markup = Markup::Unknown;
    bool asking_capabilities = false;
    std::vector<Held> held;
    std::map<std::string, Entry> entries;
    std::map<std::uint32_t, std::string> identifiers;  // server id -> identifier
    std::uint64_t next_ticket = 1;

    ~State() { g_clear_object(&connection); }

    void send(const std::string& identifier, std::uint64_t ticket, const std::string& title, const std::string& body,
              const NotificationExtras& extras);
    void on_notify_answer(const std::string& identifier, std::uint64_t ticket, std::uint32_t server_id);
    void on_notify_failed(const std::string& identifier, std::uint64_t ticket);
    void ask_capabilities();
    void on_capabilities(std::optional<bool> markup_supported);
    void forget_server_id(std::uint32_t server_id);
    void connected(GDBusConnection* bus);
};

namespace {

using WeakState = std::weak_ptr<NotificationCenter::State>;

struct NotifyCall {
    WeakState state;
    std::string identifier;
    std::uint64_t ticket;
};

void delete_weak_state(gpointer data) { delete static_cast<WeakState*>(data); }

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    auto state = call->state.lock();
    if (!state) return;
    if (!reply) {
        state->on_notify_failed(call->identifier, call->ticket);
        return;
    }
    std::uint32_t server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    state->on_notify_answer(call->identifier, call->ticket, server_id);
}

void on_capabilities_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    auto state = weak->lock();
    if (!state) return;
    state->on_capabilities(reply ? std::optional<bool>(capabilities_include_markup(reply)) : std::nullopt);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t server_id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &server_id, &action);
    // Servers may broadcast other applications' actions to us: only our own ids count.
    auto found = state->identifiers.find(server_id);
    if (found == state->identifiers.end()) return;
    std::string identifier = found->second;
    if (std::string_view(action) != "default") {
        NotificationCenter::ActionHandler chosen = state->on_action;
        if (chosen) chosen(identifier, action);
        return;
    }
    NotificationCenter::ActivationHandler handler = state->on_activated;
    if (handler) handler(identifier);
}

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t server_id = 0;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    auto found = state->identifiers.find(server_id);
    const std::string identifier = found == state->identifiers.end() ? std::string() : found->second;
    state->forget_server_id(server_id);
    NotificationCenter::ClosedHandler closed = state->on_closed;
    if (!identifier.empty() && closed) closed(identifier, reason);
}

}  // namespace

void NotificationCenter::State::send(const std::string& identifier, std::uint64_t ticket, const std::string& title,
                                     const std::string& body, const NotificationExtras& extras) {
    if (!connection) return on_notify_failed(identifier, ticket);
    std::uint32_t replaces_id = entries[identifier].server_id;
    // Unless the server said it shows plain text, assume markup: a page's "<a href>" must not become a link.
    const std::string shown_body = markup != Markup::No ? markup_escaped(plain_body(body)) : plain_body(body);
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "Notify",
                           notify_parameters(sender, replaces_id, title, shown_body, true, std::nullopt, extras),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply,
                           new NotifyCall{weak_from_this(), identifier, ticket});
}

void NotificationCenter::State::on_notify_answer(const std::string& identifier, std::uint64_t ticket,
                                                 std::uint32_t server_id) {
    auto found = entries.find(identifier);
    if (found == entries.end() || found->second.ticket != ticket) {
        // A delivery overtaken by a later one for the same identifier (or withdrawn and
        // forgotten): unless the server replaced in place, its notification must not linger.
        auto mapped = identifiers.find(server_id);
        if (mapped == identifiers.end() || mapped->second != identifier) close_on_server(connection, server_id);
        return;
    }
    Entry& entry = found->second;
    entry.ticket = 0;
    if (entry.withdraw_when_known) {
        // The page withdrew it before the server told us its id.
        close_on_server(connection, server_id);
        entries.erase(found);
        return;
    }
    if (entry.server_id != 0 && entry.server_id != server_id) {
        // The server did not replace the earlier one; do it ourselves.
        identifiers.erase(entry.server_id);
        close_on_server(connection, entry.server_id);
    }
    entry.server_id = server_id;
    identifiers[server_id] = identifier;
}

void NotificationCenter::State::on_notify_failed(const std::string& identifier, std::uint64_t ticket) {
    auto found = entries.find(identifier);
    if (found == entries.end() || found->second.ticket != ticket) return;
    found->second.ticket = 0;
    if (found->second.server_id == 0) entries.erase(found);
}

void NotificationCenter::State::ask_capabilities() {
    asking_capabilities = true;
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities_reply,
                           new WeakState(weak_from_this()));
}

void NotificationCenter::State::on_capabilities(std::optional<bool> markup_supported) {
    asking_capabilities = false;
    // Without an answer (no server yet) the held deliveries go out escaped and the next one asks again.
    if (markup_supported) markup = *markup_supported ? Markup::Yes : Markup::No;
    std::vector<Held> waiting = std::move(held);
    held.clear();
    for (const Held& delivery : waiting) {
        auto found = entries.find(delivery.identifier);
        if (found != entries.end() && found->second.ticket == delivery.ticket) {
            send(delivery.identifier, delivery.ticket, delivery.title, delivery.body, delivery.extras);
        }
    }
}

void NotificationCenter::State::forget_server_id(std::uint32_t server_id) {
    auto mapped = identifiers.find(server_id);
    if (mapped == identifiers.end()) return;
    auto found = entries.find(mapped->second);
    identifiers.erase(mapped);
    if (found == entries.end() || found->second.server_id != server_id) return;
    found->second.server_id = 0;
    if (found->second.ticket == 0) entries.erase(found);
}

NotificationCenter::NotificationCenter(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<NotificationCenter>> NotificationCenter::connect(NotificationSender sender,
                                                                        ActivationHandler on_activated) {
    auto state = std::make_shared<State>();
    state->sender = std::move(sender);
    state->on_activated = std::move(on_activated);
    // Deliveries are held, as while the capabilities are asked, until the bus is there.
    state->asking_capabilities = true;
    get_session_bus(std::make_shared<bool>(true), [weak = WeakState(state)](GDBusConnection* bus, const std::string&) {
        auto living = weak.lock();
        if (!living) {
            g_clear_object(&bus);
            return;
        }
        living->connected(bus);
    });
    return std::unique_ptr<NotificationCenter>(new NotificationCenter(std::move(state)));
}

void NotificationCenter::State::connected(GDBusConnection* bus) {
    connection = bus;
    if (!connection) {
        // No bus after all: what was held fails, and so does every later delivery.
        markup = Markup::No;
        on_capabilities(std::nullopt);
        return;
    }
    // Signals and answers arrive on this thread's context, the main loop.
    action_subscription = g_dbus_connection_signal_subscribe(
        connection, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_action_invoked, new WeakState(weak_from_this()), delete_weak_state);
    closed_subscription = g_dbus_connection_signal_subscribe(
        connection, kBusName, kInterface, "NotificationClosed", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_notification_closed, new WeakState(weak_from_this()), delete_weak_state);
    ask_capabilities();
}

NotificationCenter::~NotificationCenter() {
    if (!state_->connection) return;
    g_dbus_connection_signal_unsubscribe(state_->connection, state_->action_subscription);
    g_dbus_connection_signal_unsubscribe(state_->connection, state_->closed_subscription);
}

void NotificationCenter::set_action_handler(ActionHandler handler) { state_->on_action = std::move(handler); }

void NotificationCenter::set_closed_handler(ClosedHandler handler) { state_->on_closed = std::move(handler); }

void NotificationCenter::deliver(const std::string& identifier, const std::string& title, const std::string& body,
                                 const NotificationExtras& extras) {
    State& state = *state_;
    std::uint64_t ticket = state.next_ticket++;
    State::Entry& entry = state.entries[identifier];
    entry.ticket = ticket;
    entry.withdraw_when_known = false;
    if (state.markup == State::Markup::Unknown) {
        // Until the server says whether it reads markup we cannot know how to pass the body.
        state.held.push_back({identifier, ticket, title, body, extras});
        if (!state.asking_capabilities) state.ask_capabilities();
        return;
    }
    state.send(identifier, ticket, title, body, extras);
}

void NotificationCenter::withdraw(const std::string& identifier) {
    State& state = *state_;
    auto found = state.entries.find(identifier);
    if (found == state.entries.end()) return;
    State::Entry& entry = found->second;
    if (entry.server_id != 0) {
        state.identifiers.erase(entry.server_id);
        close_on_server(state.connection, entry.server_id);
        entry.server_id = 0;
    }
    auto held = std::find_if(state.held.begin(), state.held.end(),
                             [&](const State::Held& delivery) { return delivery.ticket == entry.ticket; });
    if (entry.ticket == 0 || held != state.held.end()) {
        // Nothing on its way to the server: forget it now.
        std::erase_if(state.held, [&](const State::Held& delivery) { return delivery.identifier == identifier; });
        state.entries.erase(found);
        return;
    }
    entry.withdraw_when_known = true;
}

bool NotificationCenter::is_delivered(const std::string& identifier) const {
    auto found = state_->entries.find(identifier);
    return found != state_->entries.end() && !found->second.withdraw_when_known;
}

namespace {

// One one-off notification on its way: the server's capabilities first (is the body markup?),
// then the notification itself.
struct OneOff {
    GDBusConnection* connection = nullptr;
    NotificationSender sender;
    std::string title;
    std::string body;
    std::optional<Image> image;
    std::function<void(Result<void>)> done;
    ~OneOff() { g_clear_object(&connection); }
};

void on_one_off_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OneOff> one_off(static_cast<OneOff*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return one_off->done(fail(error ? error->message : "no answer"));
    one_off->done(Result<void>{});
}

void on_one_off_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OneOff> one_off(static_cast<OneOff*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) capabilities = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!capabilities) return one_off->done(fail(error ? error->message : "no answer"));
    const std::string body = plain_body(one_off->body);
    const std::string shown_body = capabilities_include_markup(capabilities) ? markup_escaped(body) : body;
    GDBusConnection* connection = one_off->connection;
    GVariant* parameters = notify_parameters(one_off->sender, 0, one_off->title, shown_body, false, one_off->image);
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_one_off_shown, one_off.release());
}

}  // namespace

void show_plugin_notification(const NotificationSender& sender, const std::string& title, const std::string& body,
                              std::optional<Image> image, std::function<void(Result<void>)> done) {
    // The bus always answers once, which is when the call is handed on or ends.
    auto* pending = new OneOff{nullptr, sender, title, body, std::move(image), std::move(done)};
    get_session_bus(std::make_shared<bool>(true), [pending](GDBusConnection* connection, const std::string& error) {
        std::unique_ptr<OneOff> one_off(pending);
        one_off->connection = connection;
        if (!connection) return one_off->done(fail(error));
        g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_one_off_capabilities,
                               one_off.release());
    });
}

}  // namespace vanu::platform
