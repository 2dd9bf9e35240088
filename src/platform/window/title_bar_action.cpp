#include "platform/window/title_bar_action.h"

#include <gtk/gtk.h>

#include "platform/base/glib_closure.h"

namespace vanu::platform {

Result<void> add_title_bar_action(Window& window, const std::string& icon, const std::string& tooltip,
                                  std::function<void()> on_click) {
    if (!window.header_bar() || !GTK_IS_HEADER_BAR(window.header_bar())) return fail("the window has no title bar");
    GtkWidget* button = gtk_button_new_from_icon_name(icon.c_str(), GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // Pointer only, as the window buttons beside it: the keyboard focus stays with the page, and a
    // new window does not start with its focus up here.
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, tooltip.c_str());
    atk_object_set_name(gtk_widget_get_accessible(button), tooltip.c_str());
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { closure_of<void()>(data)(); }),
        give_closure(std::move(on_click)), +[](gpointer data, GClosure*) { drop_closure<void()>(data); },
        GConnectFlags(0));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(window.header_bar()), button);
    gtk_widget_show(button);
    return {};
}

}  // namespace vanu::platform
