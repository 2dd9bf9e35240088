/*
 * Runs work on the GLib main loop's thread. mark_main_thread records that thread. The other
 * functions either run the work at once when already on that thread, or hand a heap copy of it to
 * the default main context as an idle or timeout source. run_once calls the work once and removes
 * its source, and delete_work frees the copy when GLib destroys the source.
 */
#include "platform/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vanu::platform {
namespace {

// A default id stands for no thread, so is_main_thread is false everywhere until mark_main_thread
// is called on the loop's thread.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_once(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    // Removing the source after one call makes each posted or delayed work run exactly once.
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main_thread(std::function<void()> work) {
    // Queued as an idle source at default priority, so the work runs on a later loop iteration
    // even when posted from the main thread itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), delete_work);
}

void run_on_main_thread(std::function<void()> work) {
    if (is_main_thread()) {
        work();
    } else {
        post_to_main_thread(std::move(work));
    }
}

void run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    // Since run_once removes its source, this fires once after the delay and does not repeat.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                       new std::function<void()>(std::move(work)), delete_work);
}

bool run_on_main_thread_and_wait(std::function<void()> work, std::chrono::milliseconds limit) {
    // On the main thread the work runs inline, because waiting there would block the loop that has
    // to run it.
    if (is_main_thread()) {
        work();
        return true;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    // The waiter is shared with the posted work, so it stays alive when the wait times out and the
    // work finishes later.
    auto waiter = std::make_shared<Waiter>();
    post_to_main_thread([waiter, work = std::move(work)] {
        work();
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->done_changed.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // True if the work finished within limit. False means it is still queued or running; it will
    // still run.
    return waiter->done_changed.wait_for(lock, limit, [&] { return waiter->done; });
}

}  // namespace vanu::platform
