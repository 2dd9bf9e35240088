#include "fake_settings_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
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
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::atomic<std::uint32_t> color_scheme{0};
};

namespace {

bool is_color_scheme(const gchar* space, const gchar* key) {
    return g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, "color-scheme") == 0;
}

void settings_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* shared = static_cast<FakeSettingsPortal::Shared*>(data);
    GVariant* value = g_variant_new_uint32(shared->color_scheme.load());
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
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (!is_color_scheme(space, key)) {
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
    std::promise<std::string> started;
    auto result = started.get_future();
    thread_ = std::thread([shared = shared_, &started] {
        shared->context = g_main_context_new();
        g_main_context_push_thread_default(shared->context);
        shared->loop = g_main_loop_new(shared->context, FALSE);
        std::string failure;
        guint object = 0;
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            shared->connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!shared->connection) failure = take(error);
        if (shared->connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSettingsXml, &error);
            object = g_dbus_connection_register_object(shared->connection, kPath, node->interfaces[0], &settings_vtable,
                                                       shared.get(), nullptr, &error);
            g_dbus_node_info_unref(node);
            if (!object) failure = take(error);
            GVariant* reply = g_dbus_connection_call_sync(
                shared->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (!reply) {
                failure = take(error);
            } else {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
                if (answer != 1) failure = "could not own org.freedesktop.portal.Desktop";
            }
        }
        started.set_value(failure);
        if (failure.empty()) g_main_loop_run(shared->loop);
        if (shared->connection) {
            if (object) g_dbus_connection_unregister_object(shared->connection, object);
            g_dbus_connection_close_sync(shared->connection, nullptr, nullptr);
            g_object_unref(shared->connection);
        }
        while (g_main_context_iteration(shared->context, FALSE)) {}
        g_main_loop_unref(shared->loop);
        g_main_context_pop_thread_default(shared->context);
        g_main_context_unref(shared->context);
    });
    std::string failure = result.get();
    if (!failure.empty()) {
        thread_.join();
        throw std::runtime_error("settings portal: " + failure);
    }
}

FakeSettingsPortal::~FakeSettingsPortal() {
    g_main_context_invoke(
        shared_->context,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        shared_->loop);
    thread_.join();
}

void FakeSettingsPortal::set_color_scheme(std::uint32_t color_scheme) {
    shared_->color_scheme = color_scheme;
    g_dbus_connection_emit_signal(
        shared_->connection, nullptr, kPath, kInterface, "SettingChanged",
        g_variant_new("(ssv)", kNamespace, "color-scheme", g_variant_new_uint32(color_scheme)), nullptr);
    g_dbus_connection_flush_sync(shared_->connection, nullptr, nullptr);
}

}  // namespace vanu::test
