/*
 * Supports main windows acting as tab hosts. A title change is applied unless the new title is
 * blank. A title-bar plus button opens another main window through an application pointer stored
 * when a tab host is built.
 */
#include "app/window/tab_bar.h"

#include <atomic>

#include "app/window/additional_windows.h"
#include "platform/window/title_bar_action.h"
#include "util/diagnose.h"
#include "util/unicode_space.h"

namespace vanu::tab_bar {
namespace {

// Atomic, so the pointer can be set and read without a lock; it stays null until the first
// store_app_handle.
std::atomic<platform::Application*> stored_app{nullptr};

}  // namespace

void retitle_tab(platform::Window& window, const std::string& title) {
    if (trim_unicode_white_space(title).empty()) return;
    window.set_title(title);
}

void store_app_handle(platform::Application& app) {
    platform::Application* none = nullptr;
    // Only swaps in while still null, so later calls leave the first application in place.
    stored_app.compare_exchange_strong(none, &app);
}

void install_new_tab_action(const std::string& label) {
    platform::Window* window = platform::find_window(label);
    if (!window) {
        diagnose("Failed to access the macOS window for its tab bar: no window " + label);
        return;
    }
    if (!platform::add_title_bar_action(*window, "list-add-symbolic", "New Window", [] { new_window_for_tab(); }))
        diagnose("Failed to install the tab bar + button action.");
}

void new_window_for_tab() {
    platform::Application* app = stored_app.load();
    if (!app) {
        diagnose("The tab bar + button fired before the app handle was ready.");
        return;
    }
    open_additional_window_safe(*app);
}

void prefer_tabbing(const std::string&) {}

}  // namespace vanu::tab_bar
