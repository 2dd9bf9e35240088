/*
 * Follows the desktop's colour scheme through the settings portal on the session bus.
 * follow_desktop_style allocates one Follower that the bus callback, the SettingChanged
 * subscription and the asynchronous read calls all share. Once the bus is there it subscribes
 * first and then reads the current value with ReadOne, falling back to Read once when the portal
 * does not know ReadOne. Every value, from a signal or a read reply, is unwrapped by style_of and
 * passed to the caller's callback; a read reply that arrives after a change signal is dropped.
 */
#include "platform/desktop/desktop_style.h"

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/desktop/session_bus.h"

namespace vanu::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

struct Follower {
    std::function<void(DesktopStyle)> changed;
    GDBusConnection* connection = nullptr;
    // A change signalled while the first read is under way is newer than its answer.
    bool heard_change = false;
    // Set once Read has been tried, so an unknown-method error from Read itself does not start
    // another read.
    bool tried_read = false;
};

// The portal's value: 1 dark, 2 light, 0 (or anything else) no preference. Older portals wrap
// the answer of Read in one more variant.
std::optional<DesktopStyle> style_of(GVariant* value) {
    g_autoptr(GVariant) inner = g_variant_ref(value);
    // Peels every variant layer, so both a plain and a doubly wrapped uint32 reach the type check.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    // A value of any other type yields nothing, and the callback is then not called at all.
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return std::nullopt;
    switch (g_variant_get_uint32(inner)) {
        case 1: return DesktopStyle::Dark;
        case 2: return DesktopStyle::Light;
        default: return DesktopStyle::NoPreference;
    }
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    auto* follower = static_cast<Follower*>(data);
    // Signals with another signature are dropped before g_variant_get, which would reject a
    // mismatching format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    // The subscription filters only on the namespace as the first argument, so other keys of it
    // still arrive and are dropped here.
    if (g_strcmp0(space, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
    // Marked even when the value turns out unreadable, so a read reply still pending is ignored
    // afterwards.
    follower->heard_change = true;
    if (auto style = style_of(value)) follower->changed(*style);
}

void read_setting(Follower* follower, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* follower = static_cast<Follower*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Portals before version 2 have only Read.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) && !follower->tried_read) {
            follower->tried_read = true;
            read_setting(follower, "Read");
        }
        // Any other failure, or Read failing as well, ends the attempt without calling back.
        return;
    }
    if (follower->heard_change) return;
    // Child 0 of the (v) reply is the variant that style_of unwraps.
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    if (auto style = style_of(value)) follower->changed(*style);
}

void read_setting(Follower* follower, const char* method) {
    g_dbus_connection_call(follower->connection, kPortal, kPath, kSettings, method,
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, on_read, follower);
}

}  // namespace

void follow_desktop_style(std::function<void(DesktopStyle)> changed) {
    // Lives as long as the process: the subscription calls it until the end.
    auto* follower = new Follower{std::move(changed)};
    // A fresh flag that nothing clears, which matches a Follower that lives for the whole process.
    get_session_bus(std::make_shared<bool>(true), [follower](GDBusConnection* connection, const std::string&) {
        follower->connection = connection;
        // Without a bus nothing is subscribed or read, so the callback is never called.
        if (!connection) return;
        // Listening first, so no change falls between the read and the subscription.
        g_dbus_connection_signal_subscribe(connection, kPortal, kSettings, "SettingChanged", kPath, kNamespace,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, follower, nullptr);
        read_setting(follower, "ReadOne");
    });
}

}  // namespace vanu::platform
