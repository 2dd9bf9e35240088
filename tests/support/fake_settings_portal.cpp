/*
 * Fakes the settings portal with one setting, the appearance color-scheme, served from a
 * BusServiceThread. The value lives in an atomic in Shared: the bus-thread handler reads it for
 * ReadAll, Read and ReadOne, and set_color_scheme writes it from the test thread, then emits
 * SettingChanged. Any other namespace or key gets the portal's NotFound error.
 */
#include "fake_settings_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vanu::test {
namespace {

constexpr const char* kSettingsXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";

}  // namespace

struct FakeSettingsPortal::Shared {
    // Atomic because the bus thread reads it while the test thread may write it; a single value
    // needs no mutex.
    std::atomic<std::uint32_t> color_scheme{0};
};

namespace {

bool is_color_scheme(const gchar* space, const gchar* key) {
    return g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, "color-scheme") == 0;
}

void settings_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* shared = static_cast<FakeSettingsPortal::Shared*>(data);
    // Built before the method is known; the floating value is consumed by the reply, or sunk and
    // dropped on the not-found path.
    GVariant* value = g_variant_new_uint32(shared->color_scheme.load());
    // The namespace filter argument is ignored: ReadAll always answers with this one namespace
    // holding one key.
    if (g_strcmp0(method, "ReadAll") == 0) {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_open(&all, G_VARIANT_TYPE("{sa{sv}}"));
        g_variant_builder_add(&all, "s", kNamespace);
        g_variant_builder_open(&all, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&all, "{sv}", "color-scheme", value);
        g_variant_builder_close(&all);
        g_variant_builder_close(&all);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
        return;
    }
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // Read and ReadOne share the (ss) signature, so one unpacking serves both.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (!is_color_scheme(space, key)) {
        // Sinking and then unreffing frees the floating value that no reply consumes.
        g_variant_unref(g_variant_ref_sink(value));
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // Read answers with the value wrapped once more, as the first portal versions did.
    if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* settings_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
    // Any property read answers 2; "version" is the interface's only property.
    return g_variant_new_uint32(2);
}

const GDBusInterfaceVTable settings_vtable = {settings_method, settings_property, nullptr, {}};

std::string take(GError* error) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

FakeSettingsPortal::FakeSettingsPortal(std::uint32_t color_scheme) : shared_(std::make_shared<Shared>()) {
    shared_->color_scheme = color_scheme;
    bus_ = std::make_unique<BusServiceThread>("settings portal", [shared = shared_](GDBusConnection* connection) {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSettingsXml, &error);
        guint object = g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &settings_vtable,
                                                         shared.get(), nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!object) throw std::runtime_error(take(error));
        own_bus_name(connection, "org.freedesktop.portal.Desktop");
        // The undo only unregisters; the name leaves the bus when BusServiceThread closes the
        // connection.
        return [connection, object] { g_dbus_connection_unregister_object(connection, object); };
    });
}

FakeSettingsPortal::~FakeSettingsPortal() = default;

void FakeSettingsPortal::set_color_scheme(std::uint32_t color_scheme) {
    // Stored before the signal, so a client that reads back on SettingChanged sees the new value.
    shared_->color_scheme = color_scheme;
    g_dbus_connection_emit_signal(
        bus_->connection(), nullptr, kPath, kInterface, "SettingChanged",
        g_variant_new("(ssv)", kNamespace, "color-scheme", g_variant_new_uint32(color_scheme)), nullptr);
    // Flushed so the signal has left this connection before the test goes on.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
}

}  // namespace vanu::test
