// The window registry: the application's windows by label, and the one that has the focus.
#include <gtk/gtk.h>

#include "platform/application/application.h"
#include "platform/application/application_plugins.h"
#include "util/diagnose.h"

namespace vanu::platform {

Result<Window*> Application::open_window(WindowOptions options) {
    // A duplicate label is refused before any window is created; the label is copied because
    // options is moved into Window::create.
    if (windows_.count(options.label)) return fail("a window labelled '" + options.label + "' already exists");
    std::string label = options.label;
    auto window = Window::create(std::move(options));
    if (!window) return fail(window.error());
    Window* raw = window->get();
    if (plugins_->window_state) {
        // Restored before it is tracked, so the restored geometry is the starting point for what
        // gets saved.
        plugins_->window_state->restore(raw->gtk_window(), label);
        plugins_->window_state->track(raw->gtk_window(), label);
    }
    // The map owns the window; the returned pointer stays valid until notify_destroyed removes it.
    windows_.emplace(label, std::move(*window));
    return raw;
}

Window* Application::find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out;
    // In label order, the std::map's order.
    for (auto& [label, window] : windows_) out.push_back(window.get());
    return out;
}

Window* Application::focused_window() const {
    // Most recently focused first; a window that got focus without ever being recorded is still
    // found by the label-order scan below.
    for (auto it = focus_order_.rbegin(); it != focus_order_.rend(); ++it) {
        Window* w = *it;
        if (w->gtk_window() && gtk_window_is_active(w->gtk_window())) return w;
    }
    for (auto& [label, window] : windows_)
        if (window->gtk_window() && gtk_window_is_active(window->gtk_window())) return window.get();
    return nullptr;
}

void Application::save_window_state(std::uint32_t flags) {
    if (!plugins_->window_state) return;
    // A failed save is only diagnosed.
    if (auto saved = plugins_->window_state->save(flags); !saved)
        diagnose(std::string("Failed to save the window state: ") + saved.error());
}

}  // namespace vanu::platform
