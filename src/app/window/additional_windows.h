// Additional main windows ("vanu-" and a number): built hidden, shown at their first finished page
// load or three seconds after they were built.
#pragma once

#include <string>

#include "platform/application/application.h"

namespace vanu {

// Opens another main window; a build error opens nothing and is dropped. Any thread.
void open_additional_window_safe(platform::Application& app);

// Shows the window of `label` after three seconds, when it is still hidden then.
void reveal_additional_window(const std::string& label);

}  // namespace vanu
