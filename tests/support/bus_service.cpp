/*
 * Gives each fake desktop service a session-bus connection of its own, served from a thread of its
 * own with its own GLib main context. The constructor starts the thread, which makes that context
 * its default, connects, runs `serve`, and reports success or the failure text through a promise
 * before any loop runs. The constructor waits for that report, so on return every object and name
 * offered by `serve` is in place, or the constructor has thrown. The destructor asks the loop to
 * quit; the thread then runs the undo, closes the connection and drains the context before the
 * destructor joins it.
 */
#include "bus_service.h"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

namespace vanu::test {
namespace {

// Copies the message before freeing the GError, so callers can throw right after a failed GLib
// call; `otherwise` covers a failure that left no error set.
[[noreturn]] void throw_error(GError* error, const std::string& otherwise) {
    std::string text = error ? error->message : otherwise;
    if (error) g_error_free(error);
    throw std::runtime_error(text);
}

}  // namespace

GDBusConnection* new_session_connection() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) throw_error(error, "no session bus");
    // MESSAGE_BUS_CONNECTION makes the new connection say Hello to the bus, so it becomes a
    // separate peer with a unique name of its own.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) throw_error(error, "no session bus");
    return connection;
}

void own_bus_name(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    // DO_NOT_QUEUE (4): no waiting in line behind another owner.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw_error(error, "no answer");
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Reply 1 means primary owner; with DO_NOT_QUEUE any other reply means the name stays with
    // someone else.
    if (answer != 1) throw std::runtime_error(std::string("could not own ") + name);
}

BusServiceThread::BusServiceThread(const std::string& service, std::function<Undo(GDBusConnection*)> serve) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> started;
    auto result = started.get_future();
    // `started` is captured by reference; this holds because the constructor blocks on the future
    // until set_value has run.
    thread_ = std::thread([this, serve = std::move(serve), &started] {
        // Made the thread default before connecting, so the connection's callbacks are dispatched
        // here by `loop_` and not on the test thread.
        g_main_context_push_thread_default(context_);
        std::string failure;
        Undo undo;
        try {
            connection_ = new_session_connection();
            undo = serve(connection_);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Sent only after `serve` has returned or thrown, so the constructor cannot return before
        // the service is offered.
        started.set_value(failure);
        if (failure.empty()) g_main_loop_run(loop_);
        // The undo runs after the loop stops and before the close, while the connection still
        // works.
        if (undo) undo();
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_clear_object(&connection_);
        }
        // Pending callbacks of the closed connection run before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {}
        g_main_context_pop_thread_default(context_);
    });
    std::string failure = result.get();
    if (!failure.empty()) {
        // The thread skipped the loop on failure, so this join returns once its clean-up is done.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error(service + ": " + failure);
    }
}

BusServiceThread::~BusServiceThread() {
    // Quitting is handed to the service thread's context rather than called on the loop from this
    // thread.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

}  // namespace vanu::test
