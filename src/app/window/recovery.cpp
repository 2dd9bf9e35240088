/*
 * Caps automatic reloads of a crashed page using the recent allowed reload times, kept per thread.
 */
#include "app/window/recovery.h"

#include <algorithm>

namespace vanu {

bool ReloadLimiter::allow(Clock::time_point now) {
    constexpr auto span = std::chrono::seconds(60);
    allowed_.erase(
        std::remove_if(allowed_.begin(), allowed_.end(), [&](Clock::time_point t) { return now - t >= span; }),
        allowed_.end());
    // After reloads at 0 s and 10 s, one at 30 s is refused; one at 60 s is allowed.
    if (allowed_.size() >= 2) return false;
    allowed_.push_back(now);
    return true;
}

bool reload_allowed() {
    thread_local ReloadLimiter limiter;
    return limiter.allow(ReloadLimiter::Clock::now());
}

}  // namespace vanu
