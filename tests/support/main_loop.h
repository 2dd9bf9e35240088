// Turning the GLib main loop from a test, the one way every test waits for work posted to it.
#pragma once

#include <chrono>
#include <functional>

namespace vanu::test {

// Turns the default main context until `done` holds or `limit` passes; whether `done` holds. It
// wakes at least every few milliseconds, so conditions set from other threads are seen promptly.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Turns the default main context for `duration`: for checking that something does NOT happen.
void pump_for(std::chrono::milliseconds duration);

}  // namespace vanu::test
