// Page popups that end themselves: a popup whose page calls window.close() is hidden at once and
// closed a second later, through the usual close of a window.
#pragma once

#include <string>

#include "platform/window/window.h"

namespace vanu::popup_close {

// For page popups only: other windows ignore their page's window.close().
void install(platform::Window& popup);

// The popup's page asked to close it.
void did_close(const std::string& label);

}  // namespace vanu::popup_close
