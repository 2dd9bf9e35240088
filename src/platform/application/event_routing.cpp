// Event routing: what a window reports (loads, close, focus, its end), handed to the application's hooks.
#include <glib.h>
#include <malloc.h>

#include <algorithm>

#include "platform/application/application.h"
#include "platform/base/main_thread.h"

namespace vanu::platform {

void Application::notify_page_load(Window& window, LoadEvent event, const std::string& url) {
    if (hooks_.page_load_) hooks_.page_load_(window, event, url);
    if (event == LoadEvent::Finished && !first_page_done_ && !after_first_page_.empty()) {
        // Behind the reveal that the hook has just posted, and any drawing it brings.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer) -> gboolean {
                if (Application* app = instance()) app->run_after_first_page();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
    if (event == LoadEvent::Finished && !start_up_memory_returned_) {
        // Start-up frees megabytes of scratch (the documents parsed, the toolkit's first theme, the
        // page scripts' copies) that the allocator would otherwise keep: hand them back once the
        // first page is in, when the loop is idle.
        start_up_memory_returned_ = true;
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer) -> gboolean {
                malloc_trim(0);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
}

void Application::notify_web_process_terminated(Window& window) {
    if (hooks_.web_process_terminated_) hooks_.web_process_terminated_(window);
}

bool Application::notify_close_requested(Window& window) {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
    return !event.prevent_close;
}

void Application::notify_destroyed(Window& window) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
    focus_order_.erase(std::remove(focus_order_.begin(), focus_order_.end(), &window), focus_order_.end());
    auto it = windows_.find(window.label());
    if (it == windows_.end()) return;
    // Freed after the signal has finished with it.
    std::shared_ptr<Window> doomed(std::move(it->second));
    windows_.erase(it);
    post_to_main_thread([doomed] {});
    // The last window gone ends the program, as closing a browser's last window does.
    if (windows_.empty() && !exiting_) exit(0);
}

void Application::notify_focused(Window& window) {
    focus_order_.erase(std::remove(focus_order_.begin(), focus_order_.end(), &window), focus_order_.end());
    focus_order_.push_back(&window);
    WindowEvent event{WindowEvent::Kind::Focused};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
}

}  // namespace vanu::platform
