// Each top-level window in a window group of its own: a modal dialog then holds only the window it
// belongs to (it joins its parent's group), and every other window keeps taking input.
#pragma once

#include <gtk/gtk.h>

namespace vanu::platform {

inline void give_own_window_group(GtkWindow* window) {
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, window);
    // The window holds the group from here on.
    g_object_unref(group);
}

}  // namespace vanu::platform
