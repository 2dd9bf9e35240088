// Showing a file in the desktop's file manager.
#pragma once

#include <string>

#include "util/result.h"

namespace vanu::platform {

// Shows the file selected in a file manager window (org.freedesktop.FileManager1.ShowItems).
// Without a file manager on the bus, opens the folder holding the file with its default
// application instead. `path` must be absolute; the file is not checked for existence. Blocks until
// the file manager has answered (bounded). The error is the failing step's own text.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace vanu::platform
