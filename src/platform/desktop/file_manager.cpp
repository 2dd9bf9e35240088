#include "platform/desktop/file_manager.h"

#include <gio/gio.h>

namespace vanu::platform {
namespace {

// File managers started on demand may take a while to come up and answer.
constexpr int kShowItemsTimeoutMs = 10000;

std::string message_of(const GError* error) { return error->message; }

}  // namespace

Result<void> reveal_in_file_manager(const std::string& path) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* file_uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!file_uri) return fail(message_of(error));

    if (g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        const gchar* uris[] = {file_uri, nullptr};
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_sync(connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
        if (reply) return {};
        // A file manager is there but slow: opening the folder as well could show it twice.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return fail(message_of(error));
    }
    g_clear_error(&error);

    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_autofree gchar* folder_uri = g_filename_to_uri(folder, nullptr, &error);
    if (!folder_uri) return fail(message_of(error));
    if (!g_app_info_launch_default_for_uri(folder_uri, nullptr, &error)) return fail(message_of(error));
    return {};
}

}  // namespace vanu::platform
