// What the application menu's items do: each id mapped to an action on the application or on the
// web-view window the user is in.
#pragma once

#include <string>

#include "platform/application/application.h"

namespace vanu {

// The focused web-view window, else the main window "vanu", else nullptr.
platform::Window* focused_webview_window(platform::Application& app);

// Acts on one activated item's id; unknown ids and every failure end silently. Main thread.
void handle_menu_event(platform::Application& app, const std::string& id);

}  // namespace vanu
