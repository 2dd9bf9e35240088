// What each desktop service of the tests' own stands on: a connection of its own to the private
// session bus, served from a thread of its own, so it answers while the test thread waits.
#pragma once

#include <functional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vanu::test {

class BusServiceThread {
public:
    // Run on the service's thread before its connection closes.
    using Undo = std::function<void()>;

    // Connects on the new thread and runs `serve` there, which offers what the service offers and
    // returns its undo, or throws std::runtime_error; the constructor then throws, with `service`
    // in front of the reason.
    BusServiceThread(const std::string& service, std::function<Undo(GDBusConnection*)> serve);
    // Stops serving, undoes, closes the connection (its names leave the bus) and joins the thread.
    ~BusServiceThread();
    BusServiceThread(const BusServiceThread&) = delete;
    BusServiceThread& operator=(const BusServiceThread&) = delete;

    GDBusConnection* connection() const { return connection_; }

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
};

// A new connection to the session bus of its own; throws std::runtime_error.
GDBusConnection* new_session_connection();

// Takes `name` for the connection, or throws std::runtime_error: a name someone else holds is a
// broken test set-up, not something to wait for.
void own_bus_name(GDBusConnection* connection, const char* name);

}  // namespace vanu::test
