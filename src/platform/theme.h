// The application's light or dark appearance (process-wide; web pages follow it).
#pragma once

namespace vanu::platform {

void set_prefer_dark_theme(bool dark);
bool prefers_dark_theme();

}  // namespace vanu::platform
