/*
 * Shares one launcher badge among the badge commands. The shown number sits in an atomic, and the
 * launcher badge object sits behind a mutex, made on first use for the current desktop entry. Each
 * command stores the count first and then posts the visible change to the main thread. That way
 * badge_count already reports the new number before the screen changes.
 */
#include "app/invoke/dock_badge.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/base/main_thread.h"
#include "platform/desktop/launcher_badge.h"
#include "util/unicode_space.h"
#include "util/unicode_text.h"

namespace vanu {
namespace {

std::atomic<std::int64_t> count_shown{0};
std::mutex badge_mutex;
std::unique_ptr<platform::LauncherBadge> badge;
std::string desktop_entry = "vanu";

platform::LauncherBadge& launcher_badge() {
    std::lock_guard lock(badge_mutex);
    // Made lazily for desktop_entry; set_badge_desktop_entry resets it so the next call builds one
    // for the new entry.
    if (!badge) badge = std::make_unique<platform::LauncherBadge>(desktop_entry);
    return *badge;
}

}  // namespace

void set_badge_desktop_entry(const std::string& identifier) {
    std::lock_guard lock(badge_mutex);
    desktop_entry = identifier;
    badge.reset();
}

std::int64_t badge_count() { return count_shown.load(std::memory_order_acquire); }

void store_badge_count(std::int64_t count) { count_shown.store(count, std::memory_order_release); }

Result<void> apply_badge_label(std::optional<std::string> text) {
    platform::post_to_main_thread([text = std::move(text)] {
        if (!platform::is_main_thread()) return;
        (void)launcher_badge().set_badge_label(text);
    });
    // The posted step drops the badge's own result, so this always returns success.
    return {};
}

Result<void> apply_badge_count(std::optional<std::int64_t> count) {
    // Only 1 to 99999 becomes text: 42 shows "42", while 0, -3 or 100000 remove the badge.
    if (count && *count >= 1 && *count <= max_badge_count) return apply_badge_label(std::to_string(*count));
    return apply_badge_label(std::nullopt);
}

Result<void> increment_dock_badge() {
    std::int64_t current = badge_count();
    // Adding one is skipped at the int64 maximum so the sum cannot overflow. The clamp then keeps
    // 1 to 99999: 0 gives 1, 99999 stays 99999, and -5 gives 1.
    std::int64_t next = current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
    next = std::clamp<std::int64_t>(next, 1, max_badge_count);
    store_badge_count(next);
    return apply_badge_count(next);
}

Result<void> set_dock_badge(std::optional<std::int64_t> count) {
    if (count && *count >= 1 && *count <= max_badge_count) {
        store_badge_count(*count);
        return apply_badge_count(*count);
    }
    // An out-of-range or absent count clears both the stored number and the badge.
    store_badge_count(0);
    return apply_badge_count(std::nullopt);
}

Result<void> set_dock_badge_label(std::optional<std::string> label) {
    // A label replaces any count, so the stored number becomes 0 even when the label is refused
    // below.
    store_badge_count(0);
    std::string trimmed = label ? trim_unicode_white_space(*label) : std::string();
    if (trimmed.empty()) return apply_badge_label(std::nullopt);
    // The length is measured with utf8_length after trimming, so white space around the text does
    // not count toward the limit.
    if (utf8_length(trimmed) > max_badge_label_length)
        return fail("Badge label must be " + std::to_string(max_badge_label_length) + " characters or fewer");
    return apply_badge_label(trimmed);
}

Result<void> clear_dock_badge() {
    store_badge_count(0);
    return apply_badge_count(std::nullopt);
}

std::optional<std::string> current_badge_label() { return launcher_badge().badge_label(); }

}  // namespace vanu
