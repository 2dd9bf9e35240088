// The application's light or dark appearance (process-wide; web pages follow it).
#pragma once

namespace vanu::platform {

void set_prefer_dark_theme(bool dark);
bool prefers_dark_theme();

// Makes dark the starting preference of the toolkit's settings, before they are first made: the
// theme is then loaded once, dark, instead of loaded light and again dark. Has no effect once the
// settings exist (set_prefer_dark_theme then does the work).
void prefer_dark_theme_from_start();

}  // namespace vanu::platform
