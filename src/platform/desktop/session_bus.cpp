/*
 * Requests the session bus asynchronously. The caller's liveness flag and callback travel in a
 * heap Pending, which the completion callback takes back and frees.
 */
#include "platform/desktop/session_bus.h"

namespace vanu::platform {

void get_session_bus(std::shared_ptr<bool> alive, std::function<void(GDBusConnection*, const std::string&)> done) {
    struct Pending {
        std::shared_ptr<bool> alive;
        std::function<void(GDBusConnection*, const std::string&)> done;
    };
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            GDBusConnection* connection = g_bus_get_finish(result, &error);
            // If the owner died meanwhile, the connection reference is dropped here so it does not
            // leak, and done never runs.
            if (!*pending->alive) {
                g_clear_object(&connection);
                return;
            }
            pending->done(connection, connection ? std::string() : error ? error->message : "no session bus");
        },
        new Pending{std::move(alive), std::move(done)});
}

}  // namespace vanu::platform
