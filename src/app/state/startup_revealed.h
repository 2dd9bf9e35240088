// Whether the main window has been shown yet, shared by start-up, the tray and the shortcut.
#pragma once

#include <atomic>
#include <memory>

namespace vanu {

// Set once the main window has been revealed or the user acted on it; never cleared.
using StartupRevealedFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace vanu
