/*
 * Drives the thread's default GLib main context from test code, either until a condition holds or
 * for a fixed time.
 */
#include "main_loop.h"

#include <glib.h>

namespace vanu::test {

// `done` is tested before every iteration and once more after the deadline, so the result reflects
// its final state.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A blocking iteration returns at the latest at this tick.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // Removing the tick leaves no source behind to wake later iterations.
    g_source_remove(tick);
    return done();
}

void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // The limit sits a second past `duration` so only the time test inside `done` ends the
    // pumping.
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

}  // namespace vanu::test
