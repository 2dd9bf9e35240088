#include "platform/base/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vanu::platform {

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::deque<std::function<void()>> queue;
    std::size_t most_threads = 1;
    std::size_t threads = 0;
    std::size_t running = 0;
    bool finishing = false;
};

namespace {

// Each thread holds the state, so a pool left behind at the end of the program is never freed
// under a thread still running.
void serve(const std::shared_ptr<WorkerPool::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work_ready.wait(lock, [&] { return state->finishing || !state->queue.empty(); });
        if (state->finishing) break;
        std::function<void()> work = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->running;
        lock.unlock();
        work();
        work = nullptr;  // its captures go before the pool counts the work as done
        lock.lock();
        --state->running;
        state->work_done.notify_all();
    }
    --state->threads;
    state->work_done.notify_all();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t most_threads) : state_(std::make_shared<State>()) {
    state_->most_threads = most_threads == 0 ? 1 : most_threads;
}

WorkerPool::~WorkerPool() { finish(std::chrono::milliseconds::max()); }

Result<void> WorkerPool::run(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    if (state_->finishing) return fail("the program is ending");
    state_->queue.push_back(std::move(work));
    // A thread more only when the waiting work outnumbers the threads free to take it.
    const std::size_t free_threads = state_->threads - state_->running;
    if (state_->queue.size() > free_threads && state_->threads < state_->most_threads) {
        try {
            std::thread([state = state_] { serve(state); }).detach();
            ++state_->threads;
        } catch (const std::system_error& error) {
            if (state_->threads == 0) {
                state_->queue.pop_back();
                return fail(error.what());
            }
            // The threads there will come to it.
        }
    }
    state_->work_ready.notify_one();
    return {};
}

bool WorkerPool::finish(std::chrono::milliseconds limit) {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(state_->mutex);
    state_->finishing = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
    auto done = [&] { return state_->running == 0; };
    if (limit == std::chrono::milliseconds::max()) {
        state_->work_done.wait(lock, done);
        return true;
    }
    return state_->work_done.wait_for(lock, limit, done);
}

}  // namespace vanu::platform
