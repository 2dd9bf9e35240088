// Reaching the main thread: posting work to the GLib main loop and asking where we run.
#pragma once

#include <chrono>
#include <functional>

#include "util/result.h"

namespace vanu::platform {

// Records the calling thread as the main thread; called once, before the loop starts.
void mark_main_thread();
bool is_main_thread();

// Runs the closure on the main loop after the current event (never inline).
void post_to_main_thread(std::function<void()> work);

// Runs `work` on one of a bounded set of worker threads (waiting its turn when all are busy), then
// `then_on_main` (when given) on the main loop once `work` has returned. Work that blocks (D-Bus,
// the network, a helper program) goes here, never on the main thread. When no thread can be
// started, or the program is ending, neither closure runs and the error says why.
Result<void> run_in_background(std::function<void()> work, std::function<void()> then_on_main = {});

// At the end of the program, on the main thread once its loop has stopped: background work not
// started yet is dropped, and the work under way gets at most `limit` to return.
void finish_background_work(std::chrono::milliseconds limit);

// Runs the closure now when called on the main thread, else posts it there.
void run_on_main_thread(std::function<void()> work);

// Runs the closure on the main loop after the delay.
void run_after(std::chrono::milliseconds delay, std::function<void()> work);

// Runs the closure on the main thread and waits for it, at most `limit`. Inline when called on the
// main thread. Returns false when the wait ran out (the closure may still run later).
bool run_on_main_thread_and_wait(std::function<void()> work, std::chrono::milliseconds limit);

}  // namespace vanu::platform
