/*
 * Shows a file to the user in the desktop's file manager. It first asks a file manager over the
 * session D-Bus to highlight the item with the FileManager1 ShowItems call. If the bus cannot be
 * reached or the call fails, it opens the containing folder with the default handler for its file
 * URI. A timed-out call is returned as a failure with no fallback, and every failure carries the
 * GLib error's message.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

namespace vanu::platform {
namespace {

// File managers started on demand may take a while to come up and answer.
constexpr int kShowItemsTimeoutMs = 10000;

// Copies the message before freeing the error, so the caller is left owning no GError; error must
// not be null.
std::string take_message(GError* error) {
    std::string message = error->message;
    g_error_free(error);
    return message;
}

}  // namespace

Result<void> reveal_in_file_manager(const std::string& path) {
    GError* error = nullptr;
    // GLib fails here for a relative path, since a file URI needs an absolute file name.
    gchar* file_uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!file_uri) return fail(take_message(error));

    // If the session bus cannot be opened, error is set and the code falls through to opening the
    // folder.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        // ShowItems takes a list of URIs and a startup id; the list is null-terminated for the ^as
        // format, and the empty text passes no startup id.
        const gchar* uris[] = {file_uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
        // The connection is released before the reply is inspected, because no branch below uses
        // it.
        g_object_unref(connection);
        if (reply) {
            g_variant_unref(reply);
            g_free(file_uri);
            return {};
        }
        // Any other call error, such as no file manager owning the bus name, falls through to
        // opening the folder.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            // A file manager is there but slow: opening the folder as well could show it twice.
            g_free(file_uri);
            return fail(take_message(error));
        }
    }
    // Clears the error left by a failed bus or call step, since GLib requires an unset GError
    // before the next call that may fill it.
    g_clear_error(&error);
    g_free(file_uri);

    // For "/home/u/a.txt" the folder is "/home/u"; this path opens the folder without selecting
    // the item.
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* folder_uri = g_filename_to_uri(folder, nullptr, &error);
    g_free(folder);
    if (!folder_uri) return fail(take_message(error));
    gboolean launched = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (!launched) return fail(take_message(error));
    return {};
}

}  // namespace vanu::platform
