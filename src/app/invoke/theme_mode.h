// The light or dark appearance of every window when the configuration does not fix it: the
// desktop's style, until a page declares a theme of its own, which then decides.
#pragma once

namespace vanu::theme_mode {

// From the start on (main thread): the desktop's style now and whenever the user changes it.
void follow_desktop();

// A page declared a dark or light theme (main thread): the desktop is followed no more.
void page_declared(bool dark);

}  // namespace vanu::theme_mode
