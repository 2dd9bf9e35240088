// Suppression of one message raised by several windows within the same second.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vanu::notification {

struct DedupeEntry {
    std::string key;    // title + U+001F + body
    std::string label;  // the window that raised it
    std::chrono::steady_clock::time_point raised_at;
};

// Every window of the app runs the same page, so one event can raise the same notification in each
// of them; only the first window's is shown. One window repeating its own message is not held back.
class Dedupe {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::size_t capacity = 64;
    static constexpr Clock::duration window = std::chrono::seconds(1);

    explicit Dedupe(Now now = Clock::now);

    // True when another window raised the same title and body less than a second ago; nothing is
    // recorded then. Otherwise records this message for `label` and returns false.
    bool is_repeat(std::string_view title, std::string_view body, std::string_view label);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    Now now_;
    std::deque<DedupeEntry> entries_;  // oldest first
};

}  // namespace vanu::notification
