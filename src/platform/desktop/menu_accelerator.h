// Menu accelerators: the "CmdOrCtrl+Shift+G" text form read into keys and modifiers, and the GTK
// form that binds and displays them (Command is Ctrl here, Option is Alt).
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::platform {

struct Accelerator {
    // One lower-case letter or digit, one punctuation character ("=", "[", "-"), or a key name
    // ("Backspace", "Delete", "Enter", "Escape", "Tab", "Space", "Up", "Down", "Left", "Right",
    // "Home", "End", "PageUp", "PageDown", "Insert", "F1" to "F24").
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;

    bool operator==(const Accelerator&) const = default;
};

// Reads the text form: modifiers and one key joined by "+" ("CmdOrCtrl+=", "CmdOrCtrl+Shift+Backspace",
// "Plus" for the plus key). Modifier and key names are matched without regard to case.
Result<Accelerator> parse_accelerator(std::string_view text);
// The same reading, with the bare reason of a failure ("unknown key 'Nope'"). Also takes the code
// names of keys ("KeyA", "Digit1") that shortcut texts use.
Result<Accelerator> parse_key_combination(std::string_view text);

// The GTK accelerator name ("<Primary><Shift>g", "<Primary>equal").
std::string gtk_accelerator_name(const Accelerator& accelerator);

}  // namespace vanu::platform
