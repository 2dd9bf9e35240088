// A page's request to close its own window (window.close()).
#pragma once

#include <functional>

#include "platform/window/window.h"

namespace vanu::platform {

// Calls `hook` each time the page of the window's web view asks to close its window. Without a hook
// nothing happens: the request is ignored. Main thread only.
void set_page_close_hook(Window& window, std::function<void()> hook);

}  // namespace vanu::platform
