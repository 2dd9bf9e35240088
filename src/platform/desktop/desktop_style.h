// The desktop's light or dark style, as the settings portal reports it.
#pragma once

#include <functional>

namespace vanu::platform {

enum class DesktopStyle { NoPreference, Dark, Light };

// Reads the style from the desktop's settings portal and calls `changed` with it on the main
// thread, then again each time the user changes it, for the rest of the process. Nothing is
// called on a desktop without the portal. Does not wait for the bus.
void follow_desktop_style(std::function<void(DesktopStyle)> changed);

}  // namespace vanu::platform
