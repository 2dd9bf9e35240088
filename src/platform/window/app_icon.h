// The application's window icon, decoded once at the sizes desktops draw and kept by the toolkit
// as the default icon of every window.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace vanu::platform {

// Makes the PNG (or any format the image loader knows) every window's icon; nothing when it is
// empty or cannot be read.
void set_default_icons(const std::string& png);

// Of the window icons, the smallest at least `side` pixels wide, else the largest; null when there
// are none. The toolkit owns it. Main thread.
GdkPixbuf* default_icon_at_least(int side);

}  // namespace vanu::platform
