// The worker pool: never more threads at work than its bound, all work done in the end, and at the
// program's end queued work dropped while the work under way gets a bounded wait.
#include "platform/base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vanu::platform {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; work waits at it.
class Gate {
public:
    // Sets the flag under the mutex and wakes every waiter; the gate never closes again, so any
    // later pass returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The predicate form returns at once when the gate is already open and goes back to
        // waiting on spurious wakeups.
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Polls every millisecond until done holds; past the limit it returns false, so the callers'
// ASSERT_TRUE fails instead of the test hanging.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerPool, RunsAllItsWorkWithNeverMoreThreadsBusyThanItsBound) {
    // Each bound gets twelve tasks, far more than it may run at once, so the rest must queue.
    for (std::size_t bound : {1u, 3u}) {
        SCOPED_TRACE(bound);
        WorkerPool pool(bound);
        Gate gate;
        std::atomic<int> busy{0}, most_busy{0}, done{0};
        constexpr int tasks = 12;
        for (int i = 0; i < tasks; ++i) {
            ASSERT_TRUE(pool.run([&] {
                                const int now = ++busy;
                                // Raises most_busy to now: on failure compare_exchange_weak
                                // reloads seen, and the loop stops once seen is at least now.
                                for (int seen = most_busy; now > seen && !most_busy.compare_exchange_weak(seen, now);) {
                                }
                                gate.pass();
                                --busy;
                                ++done;
                            })
                            .ok());
        }
        // The bound's worth of work is under way and holds there until the gate opens.
        ASSERT_TRUE(wait_for([&] { return busy == static_cast<int>(bound); }));
        // Opening lets the waiting tasks through and every queued one pass straight on.
        gate.open();
        ASSERT_TRUE(wait_for([&] { return done == tasks; }));
        // At least the bound was already shown above; equality also proves the pool never ran more
        // than that at once.
        EXPECT_EQ(most_busy, static_cast<int>(bound));
    }
}

TEST(WorkerPool, FinishingDropsQueuedWorkAndWaitsForRunningWorkOnlyUpToItsLimit) {
    struct Case {
        const char* name;
        bool released_in_time;
    } cases[] = {{"returns in time", true}, {"still running", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One thread, so the second task stays queued behind the gated first one.
        WorkerPool pool(1);
        Gate gate;
        std::atomic<bool> started{false}, first_done{false}, queued_ran{false};
        ASSERT_TRUE(pool.run([&] {
                            started = true;
                            gate.pass();
                            first_done = true;
                        })
                        .ok());
        ASSERT_TRUE(pool.run([&] { queued_ran = true; }).ok());
        // Once the first task runs, the second is surely queued and not running.
        ASSERT_TRUE(wait_for([&] { return started.load(); }));

        std::thread opener;
        if (c.released_in_time)
            opener = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                gate.open();
            });
        // In time, the gate opens after 50 ms, well inside 5000 ms; otherwise it stays shut past
        // the 100 ms limit, so finish must give up.
        const bool finished = pool.finish(c.released_in_time ? 5000ms : 100ms);
        EXPECT_EQ(finished, c.released_in_time);
        EXPECT_EQ(first_done.load(), c.released_in_time);
        EXPECT_FALSE(pool.run([] {}).ok()) << "no work is taken once the pool finishes";
        if (opener.joinable()) opener.join();
        // Releases a first task still waiting, so it ends before the gate and flags it uses go out
        // of scope with this iteration.
        gate.open();
        ASSERT_TRUE(wait_for([&] { return first_done.load(); }));
        // Checked only after the first task has ended, so the queued task had every chance to run.
        EXPECT_FALSE(queued_ran) << "work not started when the pool finished never runs";
    }
}

}  // namespace
}  // namespace vanu::platform
