/*
 * Moves work between threads around the GLib main loop. A closure posted to the main thread rides
 * an idle or timeout source, which owns it through give_closure and drop_closure. Blocking work
 * runs on a WorkerPool that lasts the whole process, and its follow-up is posted back the same
 * way. mark_main_thread must run first; until then is_main_thread compares against a default
 * thread id and answers false on every thread.
 */
#include "platform/base/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/glib_closure.h"
#include "platform/base/worker_pool.h"

namespace vanu::platform {
namespace {

std::atomic<std::thread::id> main_thread_id{};

// Downloads run here from start to end, so the bound leaves room for several beside the short work.
constexpr std::size_t most_background_threads = 16;

WorkerPool& background_pool() {
    // Never destroyed: work may still run when the process ends.
    static auto* pool = new WorkerPool(most_background_threads);
    return *pool;
}

// Each source fires once. Returning G_SOURCE_REMOVE makes GLib remove it and call drop_closure,
// which frees the closure.
gboolean run_once(gpointer data) {
    closure_of<void()>(data)();
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main_thread(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, give_closure(std::move(work)), drop_closure<void()>);
}

Result<void> run_in_background(std::function<void()> work, std::function<void()> then_on_main) {
    return background_pool().run([work = std::move(work), then_on_main = std::move(then_on_main)]() mutable {
        work();
        if (then_on_main) post_to_main_thread(std::move(then_on_main));
    });
}

void finish_background_work(std::chrono::milliseconds limit) { background_pool().finish(limit); }

void run_on_main_thread(std::function<void()> work) {
    if (is_main_thread()) {
        work();
    } else {
        post_to_main_thread(std::move(work));
    }
}

void run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, give_closure(std::move(work)),
                       drop_closure<void()>);
}

bool run_on_main_thread_and_wait(std::function<void()> work, std::chrono::milliseconds limit) {
    if (is_main_thread()) {
        work();
        return true;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    // Shared so that the state outlives this call when the wait times out and the posted closure
    // runs later and signals it.
    auto waiter = std::make_shared<Waiter>();
    post_to_main_thread([waiter, work = std::move(work)] {
        work();
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->done_changed.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // False on timeout. The predicate also covers a signal that came before the wait began, so an
    // early finish is not missed.
    return waiter->done_changed.wait_for(lock, limit, [&] { return waiter->done; });
}

}  // namespace vanu::platform
