// The in-process window tests' view of the dialogs the program puts up.
#pragma once

#include <gtk/gtk.h>

namespace vanu::test {

// The visible message dialog, if any.
inline GtkWidget* open_message_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* at = windows; at; at = at->next)
        if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)))
            found = GTK_WIDGET(at->data);
    g_list_free(windows);
    return found;
}

}  // namespace vanu::test
