// What the menu's actions ask of the desktop and the web engine: the clipboard, the default
// browser and a web view's stored website data.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace vanu::platform {

class Window;

// Puts exactly `text` on the clipboard (no line end added). Main thread.
void set_clipboard_text(const std::string& text);

// Opens an address in the user's default browser; http and https only.
Result<void> open_url_externally(const std::string& url);

// Removes all website data of the window's web view (cache, cookies, storage) and calls `done`
// with the outcome on the main thread. Main thread.
void clear_browsing_data(Window& window, std::function<void(Result<void>)> done);

// Pastes the clipboard's text without its formatting into the page's focused editable element.
void paste_as_plain_text(Window& window);

}  // namespace vanu::platform
