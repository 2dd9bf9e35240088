/*
 * Tests Dedupe, which says whether a notification raise repeats one already shown, using a
 * hand-moved clock so timings are exact. A raise is held back when the same title and body came
 * from another window label less than a second earlier, and a held-back raise is not recorded. The
 * entries are bounded by Dedupe::capacity, with the oldest evicted first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/notification/dedupe.h"

namespace vanu::notification {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    Dedupe::Clock::time_point now{std::chrono::hours(1)};
    Dedupe::Now reader() {
        // The lambda captures this, so the ManualClock must outlive any Dedupe given this reader.
        return [this] { return now; };
    }
};

struct Raise {
    std::chrono::milliseconds at;  // since the first raise
    const char* title;
    const char* body;
    const char* label;
    bool repeat;  // expected answer
};

void play(const std::vector<Raise>& raises) {
    ManualClock clock;
    const auto start = clock.now;
    Dedupe dedupe(clock.reader());
    for (std::size_t i = 0; i < raises.size(); ++i) {
        const Raise& r = raises[i];
        SCOPED_TRACE("raise #" + std::to_string(i));
        clock.now = start + r.at;
        EXPECT_EQ(dedupe.is_repeat(r.title, r.body, r.label), r.repeat);
    }
}

TEST(NotificationDedupe, SameMessageFromTwoWindowsWithinASecondShowsOnce) {
    play({{0ms, "T", "B", "vanu", false}, {500ms, "T", "B", "vanu-1", true}});
}

TEST(NotificationDedupe, OneWindowMayRepeatItself) {
    play({{0ms, "T", "B", "vanu", false}, {10ms, "T", "B", "vanu", false}, {20ms, "T", "B", "vanu", false}});
}

TEST(NotificationDedupe, OneSecondOrMoreLaterIsShownAgain) {
    // 999 ms is still inside the window and 1000 ms is not, so the window is strictly under one
    // second. The 1000 ms raise compares with the 0 ms entry because the 999 ms repeat was not
    // recorded.
    play({{0ms, "T", "B", "vanu", false}, {999ms, "T", "B", "vanu-1", true}, {1000ms, "T", "B", "vanu-2", false}});
    play({{0ms, "T", "B", "vanu", false}, {1100ms, "T", "B", "vanu-1", false}});
}

TEST(NotificationDedupe, RepeatAddsNoEntry) {
    // If the suppressed raise at 500 ms had been recorded, the raise at 1200 ms would be held back.
    play({{0ms, "T", "B", "vanu", false},
          {500ms, "T", "B", "vanu-1", true},
          {600ms, "T", "B", "vanu-2", true},  // suppressed against the first window's entry
          {1200ms, "T", "B", "vanu", false}});
}

TEST(NotificationDedupe, KeyIsTitleAndBody) {
    play({{0ms, "T", "B", "vanu", false},
          {1ms, "T", "B2", "vanu-1", false},
          {2ms, "T2", "B", "vanu-1", false},
          {3ms, "", "", "vanu", false},
          {4ms, "", "", "vanu-1", true}});
}

TEST(NotificationDedupe, ClockGoingBackKeepsEntries) {
    // The second raise is timed before the first, and it still counts as a repeat rather than
    // clearing the entry.
    play({{1000ms, "T", "B", "vanu", false}, {0ms, "T", "B", "vanu-1", true}});
}

TEST(NotificationDedupe, SixtyFiveMessagesEvictTheOldest) {
    ManualClock clock;
    Dedupe dedupe(clock.reader());
    for (int i = 0; i < 65; ++i) {
        EXPECT_FALSE(dedupe.is_repeat("title " + std::to_string(i), "body", "vanu"));
        clock.now += 1ms;
    }
    EXPECT_EQ(dedupe.size(), Dedupe::capacity);
    // Message 0 was pushed out, so another window shows it; message 1 is still held.
    EXPECT_FALSE(dedupe.is_repeat("title 0", "body", "vanu-1"));
    EXPECT_TRUE(dedupe.is_repeat("title 2", "body", "vanu-1"));
    EXPECT_EQ(dedupe.size(), Dedupe::capacity);
}

}  // namespace
}  // namespace vanu::notification
