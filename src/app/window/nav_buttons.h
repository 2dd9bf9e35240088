// Back and forward buttons in the title bar of every window, when the configuration asks for them.
#pragma once

#include <string>

#include "platform/window/history_buttons.h"
#include "util/language_kind.h"

namespace vanu::nav_buttons {

platform::HistoryButtonTexts labels_for(LanguageKind language);

// Adds the buttons to the labelled window; they step its history through navigation::history_step.
// Failures are reported and the window goes on without them. Main thread.
void install(const std::string& label);

}  // namespace vanu::nav_buttons
