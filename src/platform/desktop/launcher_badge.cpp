#include "platform/desktop/launcher_badge.h"

#include <gio/gio.h>

#include <cstdint>

#include "platform/desktop/session_bus.h"

namespace vanu::platform {
namespace {

// A label the protocol can carry as a count: ASCII digits that fit a 64-bit count.
std::optional<std::int64_t> as_count(const std::string& label) {
    if (label.empty() || label.size() > 18) return std::nullopt;
    std::int64_t count = 0;
    for (char c : label) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + (c - '0');
    }
    return count;
}

}  // namespace

LauncherBadge::LauncherBadge(const std::string& desktop_entry)
    : app_uri_("application://" + desktop_entry + ".desktop"),
      // Any path will do for listeners, which match on the interface; one per entry keeps them apart.
      object_path_("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri_.c_str()))) {}

LauncherBadge::~LauncherBadge() {
    *alive_ = false;
    if (connection_) {
        // Signals are written by the bus's own thread; the flush lets them out without waiting here.
        g_dbus_connection_flush(connection_, nullptr, nullptr, nullptr);
        g_clear_object(&connection_);
    }
}

Result<void> LauncherBadge::set_badge_label(const std::optional<std::string>& label) {
    {
        std::lock_guard lock(mutex_);
        label_ = label && !label->empty() ? label : std::nullopt;
    }
    if (!bus_error_.empty()) return fail(bus_error_);
    if (connection_) {
        send_label();
        return {};
    }
    if (connecting_) return {};  // the latest label goes out once the bus is there
    connecting_ = true;
    get_session_bus(alive_, [this](GDBusConnection* connection, const std::string& error) {
        connecting_ = false;
        if (!connection) {
            bus_error_ = error;
            return;
        }
        connection_ = connection;
        send_label();
    });
    return {};
}

void LauncherBadge::send_label() {
    std::lock_guard lock(mutex_);
    // Every property is sent each time, so a dock never keeps an "urgent" or a count from before.
    std::int64_t count = 0;
    bool count_visible = false;
    bool urgent = false;
    if (label_) {
        if (auto number = as_count(*label_)) {
            count = *number;
            count_visible = true;
        } else {
            urgent = true;
        }
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_visible));
    g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(urgent));
    g_dbus_connection_emit_signal(connection_, nullptr, object_path_.c_str(), "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), nullptr);
}

std::optional<std::string> LauncherBadge::badge_label() const {
    std::lock_guard lock(mutex_);
    return label_;
}

}  // namespace vanu::platform
