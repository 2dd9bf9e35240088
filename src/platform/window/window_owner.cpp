#include "platform/window/window_owner.h"

#include <memory>

#include "platform/base/main_thread.h"

namespace vanu::platform {

namespace {
WindowOwner* the_owner = nullptr;
}

WindowOwner* window_owner() { return the_owner; }

void set_window_owner(WindowOwner* owner) { the_owner = owner; }

Window* find_window(const std::string& label) { return the_owner ? the_owner->find_window(label) : nullptr; }

std::optional<std::string> window_page_address(const std::string& label, std::chrono::milliseconds limit) {
    auto address = std::make_shared<std::optional<std::string>>();
    // The window may go away while we wait: it is looked up on the main thread, by label.
    bool answered = run_on_main_thread_and_wait(
        [address, label] {
            Window* window = find_window(label);
            if (!window) return;
            std::string current = window->current_url();
            if (!current.empty()) *address = current;
        },
        limit);
    if (!answered) return std::nullopt;
    return *address;
}

}  // namespace vanu::platform
