// What the login item needs from the system: the running executable and the desktop's autostart
// folder.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace vanu::platform {

// The running executable's full path as text (bytes that are not UTF-8 become U+FFFD).
Result<std::string> executable_path();

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; none when neither is set.
std::optional<std::string> autostart_folder();

}  // namespace vanu::platform
