// Main windows as tabs of one group (with multi_window): GTK 3 has no window tabs, so each tab host
// is a window of its own whose title follows its page and whose title bar has a "New Window" button.
#pragma once

#include <string>

#include "platform/application/application.h"

namespace vanu::tab_bar {

// Title hook of tab hosts: a title that is not blank becomes the window's title as it came.
void retitle_tab(platform::Window& window, const std::string& title);

// Keeps the application for the plus button; the first one given stays.
void store_app_handle(platform::Application& app);

// Adds the plus button to the labelled tab host. Main thread.
void install_new_tab_action(const std::string& label);

// The plus button: another main window.
void new_window_for_tab();

// The main tab host preferring to open windows as tabs: nothing to set without window tabs.
void prefer_tabbing(const std::string& label);

}  // namespace vanu::tab_bar
