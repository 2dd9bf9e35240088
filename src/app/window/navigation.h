// Moving a window's web view: history steps, the configured home, reload, an address.
#pragma once

#include <string>

#include "platform/window/window.h"

namespace vanu::navigation {

void history_step(platform::Window& window, bool backward);
void go_home(platform::Window& window);
void reload_webview(platform::Window& window);
void navigate_to(platform::Window& window, const std::string& address);

}  // namespace vanu::navigation
