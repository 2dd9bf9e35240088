/*
 * Keeps a short, bounded history of recent notifications keyed by title and body, and answers
 * whether a message is another window's duplicate. All access goes through one mutex, and the
 * clock is injected so that time can be controlled.
 */
#include "app/notification/dedupe.h"

#include <algorithm>
#include <utility>

namespace vanu::notification {

Dedupe::Dedupe(Now now) : now_(std::move(now)) {}

bool Dedupe::is_repeat(std::string_view title, std::string_view body, std::string_view label) {
    std::string key;
    key.reserve(title.size() + 1 + body.size());
    // The unit separator keeps ("ab", "c") and ("a", "bc") as distinct keys.
    key.append(title).append("\x1f").append(body);

    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    std::erase_if(entries_, [&](const DedupeEntry& entry) {
        // A clock reading before the entry's counts as age zero, not as a negative age.
        Clock::duration age = std::max(Clock::duration::zero(), now - entry.raised_at);
        // Entries one second old or older are dropped before the lookup, so only fresh messages
        // can suppress.
        return age >= window;
    });
    for (const DedupeEntry& entry : entries_) {
        if (entry.key == key && entry.label != label) return true;
    }
    while (entries_.size() >= capacity) entries_.pop_front();
    entries_.push_back({std::move(key), std::string(label), now});
    return false;
}

std::size_t Dedupe::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace vanu::notification
