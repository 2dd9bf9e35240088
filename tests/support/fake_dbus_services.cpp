/*
 * Fakes a notification server, a file manager and a listener for launcher badge updates on one
 * BusServiceThread. Handlers on the bus thread parse each incoming call or signal and append it to
 * Shared through record(), which takes the mutex and wakes wait_until. The test thread reads
 * copies through getters that take the same mutex, so it never sees a half-written record. The
 * constructor registers the objects, subscribes and owns the names before it returns; the undo
 * answers any Notify replies still held back and unregisters everything. Notify ids come from a
 * counter, except that a replaces_id still open is reused.
 */
#include "fake_dbus_services.h"

#include <gio/gio.h>

#include <algorithm>
#include <stdexcept>

namespace vanu::test {
namespace {

// GDBus checks incoming arguments against this description before calling the handler, which is
// what lets the handler unpack with fixed formats.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Only ShowItems is recorded; all three methods get an empty reply.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg direction="in" type="as"/><arg direction="in" type="s"/></method>
    <method name="ShowItems"><arg direction="in" type="as"/><arg direction="in" type="s"/></method>
    <method name="ShowItemProperties"><arg direction="in" type="as"/><arg direction="in" type="s"/></method>
  </interface>
</node>)";

constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// Each item is copied because "&s" pointers borrow from `value` and are valid only while it lives.
std::vector<std::string> string_array(GVariant* value) {
    std::vector<std::string> items;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
    return items;
}

}  // namespace

bool NotifyCall::has_action(const std::string& key) const {
    // Actions alternate key and label, so stepping by two looks at keys only: with {"open",
    // "Open", "x", "Close"}, has_action("Close") is false.
    for (std::size_t i = 0; i < actions.size(); i += 2) {
        if (actions[i] == key) return true;
    }
    return false;
}

// Owned through shared_ptr by FakeDbusServices, the serve lambda and its undo, so it stays alive
// for the bus thread's last callback.
struct FakeDbusServices::Shared {
    FakeDbusOptions options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;  // while serving

    // Guards every record below and options.hold_notify_replies; mutable so the const getters can
    // lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<NotifyCall> notify_calls;
    std::vector<std::uint32_t> close_calls;
    // Ids answered and not yet closed; decides whether replaces_id is reused and whether
    // CloseNotification emits NotificationClosed.
    std::set<std::uint32_t> open;
    // Each invocation here stays unanswered, and its caller waiting, until it is returned with its
    // id.
    std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held_replies;
    std::vector<ShowItemsCall> show_items_calls;
    std::vector<LauncherUpdate> launcher_updates;
    // Starts at 1 because a replaces_id of 0 means a new notification, so 0 is never issued.
    std::uint32_t next_id = 1;

    // Notifies after releasing the lock, so a woken waiter can take it straight away.
    void record(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // A null destination broadcasts the signal to every listener on the bus.
    void emit(const char* name, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection, nullptr, kNotificationsPath, kNotificationsInterface, name,
                                      parameters, nullptr);
    }

    void on_notifications_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        const std::string name = method;
        if (name == "GetCapabilities") {
            GVariantBuilder capabilities;
            g_variant_builder_init(&capabilities, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&capabilities, "s", "body");
            g_variant_builder_add(&capabilities, "s", "actions");
            if (options.body_markup) g_variant_builder_add(&capabilities, "s", "body-markup");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &capabilities));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "fake", "vanu-tests", "1", "1.2"));
        } else if (name == "Notify") {
            NotifyCall call;
            const gchar *app_name, *app_icon, *summary, *body;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            // The "@" parts give new references, unreffed after parsing; the "&s" strings borrow
            // from `parameters`.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary, &body,
                          &actions, &hints, &call.expire_timeout);
            call.app_name = app_name;
            call.app_icon = app_icon;
            call.summary = summary;
            call.body = body;
            call.actions = string_array(actions);
            GVariantIter iter;
            g_variant_iter_init(&iter, hints);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                // A hint of exactly this type is also decoded into image_data; it is still stored
                // in `hints` below in printed form.
                if (g_strcmp0(key, "image-data") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
                    NotifyImage image;
                    gboolean alpha = FALSE;
                    GVariant* pixels = nullptr;
                    g_variant_get(value, "(iiibii@ay)", &image.width, &image.height, &image.rowstride, &alpha,
                                  &image.bits_per_sample, &image.channels, &pixels);
                    image.has_alpha = alpha;
                    gsize size = 0;
                    // Element size 1 makes `size` the byte count of the pixel data.
                    auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(pixels, &size, 1));
                    image.data.assign(bytes, bytes + size);
                    g_variant_unref(pixels);
                    call.image_data = std::move(image);
                }
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    call.hints[key] = g_variant_get_string(value, nullptr);
                } else {
                    gchar* text = g_variant_print(value, FALSE);
                    call.hints[key] = text;
                    g_free(text);
                }
                g_variant_unref(value);
            }
            g_variant_unref(actions);
            g_variant_unref(hints);
            bool hold = false;
            record([&] {
                // Example: a first Notify with replaces_id 0 gets 1 and next_id becomes 2; a
                // Notify replacing 1 while 1 is open answers 1 again; one replacing 7, which is
                // not open, gets 2.
                call.id = call.replaces_id != 0 && open.count(call.replaces_id) ? call.replaces_id : next_id++;
                open.insert(call.id);
                notify_calls.push_back(call);
                // Read under the lock because release_notify_replies clears this flag from the
                // test thread.
                hold = options.hold_notify_replies;
                if (hold) held_replies.emplace_back(invocation, call.id);
            });
            // Answered outside the lock; a held call is answered later by release_notify_replies
            // or the undo.
            if (!hold) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
        } else if (name == "CloseNotification") {
            std::uint32_t id = 0;
            g_variant_get(parameters, "(u)", &id);
            bool was_open = false;
            record([&] {
                close_calls.push_back(id);
                // An unknown or already closed id is still recorded, but emits no signal.
                was_open = open.erase(id) > 0;
            });
            // Reason 3: closed by a call to CloseNotification.
            if (was_open) emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    void on_file_manager_call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (std::string_view(method) == "ShowItems") {
            ShowItemsCall call;
            GVariant* uris = nullptr;
            const gchar* startup_id = nullptr;
            g_variant_get(parameters, "(@as&s)", &uris, &startup_id);
            call.uris = string_array(uris);
            call.startup_id = startup_id;
            g_variant_unref(uris);
            record([&] { show_items_calls.push_back(call); });
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void on_launcher_update(GVariant* parameters) {
        // The subscription matches any sender and path, so a signal of another shape is dropped
        // here.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
        LauncherUpdate update;
        const gchar* app_uri = nullptr;
        GVariantIter* properties = nullptr;
        g_variant_get(parameters, "(&sa{sv})", &app_uri, &properties);
        update.app_uri = app_uri;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // Unknown keys and values of the wrong type are skipped, leaving those optionals empty.
        while (g_variant_iter_next(properties, "{&sv}", &key, &value)) {
            const std::string name = key;
            if (name == "count" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
                update.count = g_variant_get_int64(value);
            } else if (name == "count-visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                update.count_visible = g_variant_get_boolean(value);
            } else if (name == "urgent" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                update.urgent = g_variant_get_boolean(value);
            }
            g_variant_unref(value);
        }
        g_variant_iter_free(properties);
        record([&] { launcher_updates.push_back(update); });
    }
};

namespace {

using Shared = FakeDbusServices::Shared;

// C trampolines for GDBus; `data` is the Shared pointer given at registration or subscription.
void notifications_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<Shared*>(data)->on_notifications_call(method, parameters, invocation);
}

void file_manager_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<Shared*>(data)->on_file_manager_call(method, parameters, invocation);
}

void launcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer data) {
    static_cast<Shared*>(data)->on_launcher_update(parameters);
}

// Method calls only: no property getter or setter.
const GDBusInterfaceVTable kNotificationsVTable = {notifications_method, nullptr, nullptr, {}};
const GDBusInterfaceVTable kFileManagerVTable = {file_manager_method, nullptr, nullptr, {}};

void take_error(GError* error, std::string& message) {
    if (error) {
        message = error->message;
        g_error_free(error);
    }
}

// Returns 0 and fills `failure` when the XML or the registration fails; each XML holds one
// interface, hence interfaces[0].
guint register_object(GDBusConnection* connection, const char* xml, const char* path,
                      const GDBusInterfaceVTable* vtable, Shared* shared, std::string& failure) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) {
        take_error(error, failure);
        return 0;
    }
    guint id =
        g_dbus_connection_register_object(connection, path, node->interfaces[0], vtable, shared, nullptr, &error);
    g_dbus_node_info_unref(node);
    take_error(error, failure);
    return id;
}

}  // namespace

FakeDbusServices::FakeDbusServices(FakeDbusOptions options) : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    // Runs on the service thread; a throw here makes this constructor throw with "fake D-Bus
    // services" in front.
    bus_ = std::make_unique<BusServiceThread>("fake D-Bus services", [shared = shared_](GDBusConnection* connection) {
        shared->connection = connection;
        std::string failure;
        guint notifications_object = 0;
        guint file_manager_object = 0;
        // Subscribed before any name is owned, with no sender or path filter, so badge updates
        // from any peer arrive.
        guint launcher_subscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, launcher_signal, shared.get(), nullptr);
        if (shared->options.notifications) {
            notifications_object = register_object(connection, kNotificationsXml, kNotificationsPath,
                                                   &kNotificationsVTable, shared.get(), failure);
            if (!failure.empty()) throw std::runtime_error(failure);
            own_bus_name(connection, "org.freedesktop.Notifications");
        }
        if (shared->options.file_manager) {
            file_manager_object = register_object(connection, kFileManagerXml, "/org/freedesktop/FileManager1",
                                                  &kFileManagerVTable, shared.get(), failure);
            if (!failure.empty()) throw std::runtime_error(failure);
            own_bus_name(connection, "org.freedesktop.FileManager1");
        }
        // A round trip to the bus: once it answers, our match rule for badge updates is in place.
        GVariant* id = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (id) g_variant_unref(id);
        // Answering the held replies first keeps Notify callers from waiting for a timeout once
        // the connection closes.
        return [shared, connection, notifications_object, file_manager_object, launcher_subscription] {
            {
                std::lock_guard lock(shared->mutex);
                for (auto& [invocation, held] : shared->held_replies) {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", held));
                }
                shared->held_replies.clear();
            }
            g_dbus_connection_signal_unsubscribe(connection, launcher_subscription);
            if (notifications_object) g_dbus_connection_unregister_object(connection, notifications_object);
            if (file_manager_object) g_dbus_connection_unregister_object(connection, file_manager_object);
            shared->connection = nullptr;
        };
    });
}

FakeDbusServices::~FakeDbusServices() = default;

// Each getter returns a copy taken under the lock, so the test can inspect it while the bus thread
// keeps recording.
std::vector<NotifyCall> FakeDbusServices::notify_calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->notify_calls;
}

std::vector<std::uint32_t> FakeDbusServices::close_calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->close_calls;
}

std::set<std::uint32_t> FakeDbusServices::open_notifications() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

std::vector<ShowItemsCall> FakeDbusServices::show_items_calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->show_items_calls;
}

std::vector<LauncherUpdate> FakeDbusServices::launcher_updates() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->launcher_updates;
}

// Swaps under the lock and answers outside it; clearing the flag makes later Notify calls answered
// at once.
void FakeDbusServices::release_notify_replies() {
    std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held;
    {
        std::lock_guard lock(shared_->mutex);
        held.swap(shared_->held_replies);
        shared_->options.hold_notify_replies = false;
    }
    for (auto& [invocation, id] : held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void FakeDbusServices::emit_action_invoked(std::uint32_t id, const std::string& action_key) {
    shared_->emit("ActionInvoked", g_variant_new("(us)", id, action_key.c_str()));
}

// Removing the id from `open` first means a later CloseNotification for it is recorded but emits
// no second NotificationClosed.
void FakeDbusServices::emit_notification_closed(std::uint32_t id, std::uint32_t reason) {
    shared_->record([&] { shared_->open.erase(id); });
    shared_->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// Each wait is capped at 50 ms, so a change recorded while the lock was dropped for done() is
// still noticed; after the deadline done() gets one last check.
bool FakeDbusServices::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // `done` reads through the public getters, which take the lock themselves.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        lock.unlock();
        if (done()) return true;
        lock.lock();
        if (shared_->changed.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return done();
        }
    }
}

}  // namespace vanu::test
