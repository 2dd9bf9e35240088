// The global-shortcut plug-in: a key combination grabbed for the whole desktop (X11 key grabs),
// its presses and releases handed to one handler on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/desktop/menu_accelerator.h"
#include "util/result.h"

namespace vanu::platform {

struct ShortcutEvent {
    enum class State { Pressed, Released };
    Accelerator shortcut;
    std::string id;  // the shortcut's identifier (its GTK accelerator name)
    State state = State::Pressed;
};

using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

// Reads a shortcut text ("CmdOrCtrl+Shift+K", "Alt+KeyM", "F12"); the error is the bare reason.
Result<Accelerator> parse_shortcut(std::string_view text);
std::string shortcut_id(const Accelerator& shortcut);

// Installs the plug-in with its handler; once per process. Main thread.
Result<void> add_global_shortcut_plugin(ShortcutHandler handler);

// Grabs the combination on the whole desktop, whatever the state of Caps Lock and Num Lock. Fails
// without an X11 display, for a key this keyboard lacks, and when another program holds the
// combination already. A key held down reports one press (the keyboard's repeats are not
// passed on) and its release. Main thread.
Result<void> register_global_shortcut(const Accelerator& shortcut);

}  // namespace vanu::platform
