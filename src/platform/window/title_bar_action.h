// A button with a themed icon at the end of a window's title bar.
#pragma once

#include <functional>
#include <string>

#include "platform/window/window.h"
#include "util/result.h"

namespace vanu::platform {

// `icon` is a themed icon name ("list-add-symbolic"); `tooltip` is also the accessible name.
// Main thread only.
Result<void> add_title_bar_action(Window& window, const std::string& icon, const std::string& tooltip,
                                  std::function<void()> on_click);

}  // namespace vanu::platform
