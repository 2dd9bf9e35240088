// What the UI process cannot see of a right-click: the frame it was in and the text selected there,
// handed to the UI process as the context menu's user data.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace vanu::webprocess {

void watch_context_menus(WebKitWebPage* page);

}  // namespace vanu::webprocess
