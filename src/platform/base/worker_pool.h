// A bounded set of worker threads for work that blocks (D-Bus, the network, files), which finishes
// or drops its work when the program ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "util/result.h"

namespace vanu::platform {

class WorkerPool {
public:
    // Never more than `most_threads` run at once; more work waits its turn, in order. Threads are
    // started as work needs them.
    explicit WorkerPool(std::size_t most_threads);
    // Finishes as finish() with no time limit.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the work. Fails once finish() was called, or when no thread can be started at all.
    Result<void> run(std::function<void()> work);

    // Drops the work not started yet, refuses more and waits at most `limit` for the work under
    // way. True when all of it has returned; what still runs then is left to the end of the process.
    bool finish(std::chrono::milliseconds limit);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vanu::platform
