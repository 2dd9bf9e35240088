/*
 * Opens extra main windows on the main thread and schedules a delayed reveal for each, numbering
 * their labels from the counter shared with popups.
 */
#include "app/window/additional_windows.h"

#include <chrono>

#include "app/state/app_state.h"
#include "app/window/window_ops.h"
#include "platform/base/main_thread.h"

namespace vanu {

void open_additional_window_safe(platform::Application& app) {
    // Windows are built on the main thread; callers on other threads hand the work over.
    if (!platform::is_main_thread()) {
        platform::post_to_main_thread([&app] { open_additional_window_safe(app); });
        return;
    }
    MultiWindowState* state = multi_window_state();
    if (!state) return;
    // Popups take numbers from the same counter, so labels can skip: the first window opened here
    // is vanu-1 only when no popup came first.
    std::string label = "vanu-" + std::to_string(state->next_window_number());
    auto window = create_window_for_url_type(app, state->config, state->framework, label);
    if (!window) return;
    reveal_additional_window(label);
}

void reveal_additional_window(const std::string& label) {
    // The label is looked up when the timer fires; a window closed by then is not found and
    // nothing happens.
    platform::run_after(std::chrono::seconds(3), [label] {
        if (platform::Window* window = platform::find_window(label)) show_window(*window);
    });
}

}  // namespace vanu
