// Which window properties the window-state plug-in keeps: one rule, from the first window's
// `fullscreen`, for its registration and for the explicit save when the user quits.
#pragma once

#include "platform/window/window_state.h"

namespace vanu {

// Followed and restored: the full-screen state alone when the window asks for full screen, else
// size, position, maximized state and decorations.
constexpr unsigned registered_window_state_flags(bool fullscreen) {
    return fullscreen ? unsigned{platform::kWindowStateFullscreen}
                      : platform::kWindowStateSize | platform::kWindowStatePosition | platform::kWindowStateMaximized |
                            platform::kWindowStateDecorations;
}

// Saved on quitting (tray Quit, quit_app): everything, the full-screen state only when asked for.
constexpr unsigned quit_window_state_flags(bool fullscreen) {
    return fullscreen ? unsigned{platform::kWindowStateAll}
                      : platform::kWindowStateAll & ~unsigned{platform::kWindowStateFullscreen};
}

static_assert(registered_window_state_flags(true) == 32 && registered_window_state_flags(false) == 23);
static_assert(quit_window_state_flags(true) == 63 && quit_window_state_flags(false) == 31);

}  // namespace vanu
