// How often a crashed page is reloaded by itself: at most twice in any 60 seconds.
#pragma once

#include <chrono>
#include <vector>

namespace vanu {

class ReloadLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // True when a reload may happen at `now`; only allowed reloads are recorded.
    bool allow(Clock::time_point now);

private:
    std::vector<Clock::time_point> allowed_;
};

// The crash handler's limiter (it always runs on the main thread).
bool reload_allowed();

}  // namespace vanu
