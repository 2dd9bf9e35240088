/*
 * Implements a status-notifier watcher on a connection run by BusServiceThread: it registers the
 * object from introspection XML and then claims the well-known name. Registrations are recorded in
 * a mutex-guarded Shared list; each one signals a condition variable, for wait_for_item, and emits
 * StatusNotifierItemRegistered. TrayHost opens a session connection of its own and makes
 * synchronous calls with a 5 s timeout on one item. Property and layout reads throw on failure,
 * while the click-style calls return the error text, or "" on success.
 */
#include "status_notifier_watcher.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace vanu::test {
namespace {

// Only interfaces[0] of this node is registered, so the watcher interface must stay the first and
// only one.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Frees the error and returns its message; a null error gives "".
std::string take(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Owned through shared_ptr by the watcher and by the bus setup lambda; the D-Bus handlers get it
// as a raw user-data pointer.
struct StatusNotifierWatcher::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RegisteredItem> items;
};

namespace {

// Every method reads one string argument and replies with an empty result, but only
// RegisterStatusNotifierItem records anything; host registration is accepted and dropped.
void watcher_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* shared = static_cast<StatusNotifierWatcher::Shared*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // A bus name, or an object path on the caller's connection.
        RegisteredItem item =
            service[0] == '/' ? RegisteredItem{sender, service} : RegisteredItem{service, "/StatusNotifierItem"};
        {
            std::lock_guard lock(shared->mutex);
            shared->items.push_back(item);
        }
        shared->changed.notify_all();
        // The signal carries bus name and path joined, e.g. ":1.7/Item"; a null destination
        // broadcasts it.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
    auto* shared = static_cast<StatusNotifierWatcher::Shared*>(data);
    // A host is always reported as registered and ProtocolVersion as 0; any other property name
    // falls through to the item list.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(shared->mutex);
    // Each item appears as its bus name joined to its path, in registration order.
    for (const auto& item : shared->items) g_variant_builder_add(&names, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&names);
}

// No set_property handler, so writes to the read-only properties are refused.
const GDBusInterfaceVTable watcher_vtable = {watcher_method, watcher_property, nullptr, {}};

}  // namespace

// The setup lambda runs with the service connection, throws the registration error text when the
// object cannot be registered, and returns the cleanup that unregisters it.
StatusNotifierWatcher::StatusNotifierWatcher()
    : shared_(std::make_shared<Shared>()),
      bus_("status-notifier watcher", [shared = shared_](GDBusConnection* connection) {
          GError* error = nullptr;
          GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
          guint object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                                           &watcher_vtable, shared.get(), nullptr, &error);
          g_dbus_node_info_unref(node);
          if (!object) throw std::runtime_error(take(error));
          // The object is registered before the name is claimed, so it is already at its path when
          // the name appears.
          own_bus_name(connection, "org.kde.StatusNotifierWatcher");
          return [connection, object] { g_dbus_connection_unregister_object(connection, object); };
      }) {}

StatusNotifierWatcher::~StatusNotifierWatcher() = default;

std::vector<RegisteredItem> StatusNotifierWatcher::items() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items;
}

// Returns the most recently registered item, not the first; it returns at once if one is already
// registered.
std::optional<RegisteredItem> StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_for(lock, limit, [&] { return !shared_->items.empty(); })) return std::nullopt;
    return shared_->items.back();
}

// A connection of its own keeps these synchronous calls off the connections the watcher and the
// app use.
TrayHost::TrayHost(RegisteredItem item) : item_(std::move(item)), connection_(new_session_connection()) {}

TrayHost::~TrayHost() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

namespace {

// Calls Properties.Get and unwraps the variant; the caller owns the returned value and must unref
// it. Throws with the D-Bus error text on failure.
GVariant* get_property(GDBusConnection* connection, const std::string& name, const std::string& path,
                       const char* interface, const std::string& property) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, property.c_str()), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw std::runtime_error("Get " + property + ": " + take(error));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

}  // namespace

std::string TrayHost::string_property(const std::string& name) const {
    GVariant* value = get_property(connection_, item_.bus_name, item_.path, "org.kde.StatusNotifierItem", name);
    // Strings and object paths come back as text; any other type as its type string in angle
    // brackets, e.g. "<i>" for an int32.
    std::string text =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(value, nullptr)
            : "<" + std::string(g_variant_get_type_string(value)) + ">";
    g_variant_unref(value);
    return text;
}

std::string TrayHost::menu_path() const { return string_property("Menu"); }

// Reads IconPixmap as a(iiay), copying each pixmap's bytes before its variant is released.
std::vector<IconPixmap> TrayHost::icon() const {
    GVariant* value = get_property(connection_, item_.bus_name, item_.path, "org.kde.StatusNotifierItem", "IconPixmap");
    std::vector<IconPixmap> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        gsize size = 0;
        auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        out.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
        g_variant_unref(bytes);
    }
    g_variant_unref(value);
    return out;
}

std::vector<MenuEntry> TrayHost::menu() const {
    GError* error = nullptr;
    // GetLayout from root 0 with depth -1 and no property filter; only the root's direct children
    // become entries, and grandchildren are freed unread.
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, item_.bus_name.c_str(), menu_path().c_str(), "com.canonical.dbusmenu",
                                    "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                    G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw std::runtime_error("GetLayout: " + take(error));
    guint32 revision = 0;
    gint32 root = 0;
    GVariant* root_props = nullptr;
    GVariantIter* children = nullptr;
    g_variant_get(reply, "(u(i@a{sv}av))", &revision, &root, &root_props, &children);
    std::vector<MenuEntry> out;
    GVariant* child = nullptr;
    while (g_variant_iter_next(children, "v", &child)) {
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariantIter* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &props, &grandchildren);
        MenuEntry entry;
        entry.id = id;
        const gchar* label = nullptr;
        // The label is borrowed from `props`, so it is copied into the entry before `props` is
        // released.
        if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
        // Starts TRUE because dbusmenu treats a missing "enabled" as enabled.
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        entry.enabled = enabled;
        out.push_back(entry);
        g_variant_iter_free(grandchildren);
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_iter_free(children);
    g_variant_unref(root_props);
    g_variant_unref(reply);
    return out;
}

// If several entries share the label, the last one wins. The menu path is read again for the Event
// call, a second property round trip.
std::string TrayHost::click(const std::string& label) const {
    int id = -1;
    for (const MenuEntry& entry : menu())
        if (entry.label == label) id = entry.id;
    if (id < 0) return "no menu item labelled " + label;
    GError* error = nullptr;
    // Sends a dbusmenu "clicked" event with int32 0 as data and timestamp 0.
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, item_.bus_name.c_str(), menu_path().c_str(), "com.canonical.dbusmenu",
                                    "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return take(error);
    g_variant_unref(reply);
    return "";
}

// Activates with the fixed coordinates (10, 10).
std::string TrayHost::activate() const { return call_item("Activate", 10, 10); }

std::string TrayHost::scroll() const {
    GError* error = nullptr;
    // Scrolls by a delta of 120 with orientation "vertical".
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item_.bus_name.c_str(), item_.path.c_str(), "org.kde.StatusNotifierItem", "Scroll",
        g_variant_new("(is)", 120, "vertical"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return take(error);
    g_variant_unref(reply);
    return "";
}

// Calls any method that takes two int32 coordinates, e.g. Activate or SecondaryActivate.
std::string TrayHost::call_item(const std::string& method, int x, int y) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item_.bus_name.c_str(), item_.path.c_str(), "org.kde.StatusNotifierItem", method.c_str(),
        g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return take(error);
    g_variant_unref(reply);
    return "";
}

}  // namespace vanu::test
