/*
 * Small queries on any web view, each of which accepts a null view, and PageWindow, which puts one
 * web view in its own toplevel GTK window. PageWindow holds a reference to that window from
 * construction until its destructor destroys it. Closing only hides the window, so the page stays
 * loaded and load, is_visible and bring_to_front keep acting on the same window.
 */
#include "platform/window/extension_views.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window/window_group.h"
#include "util/text_controls.h"

namespace vanu::platform {

// A null view, or one with no address yet, gives nullopt rather than an empty string, so "no
// address" differs from "".
std::optional<std::string> web_view_address(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

std::optional<std::string> web_view_title(WebKitWebView* view) {
    const char* title = view ? webkit_web_view_get_title(view) : nullptr;
    if (!title) return std::nullopt;
    return std::string(title);
}

bool web_view_is_loading(WebKitWebView* view) { return view && webkit_web_view_is_loading(view); }

ViewSize web_view_size(WebKitWebView* view) {
    // A null view reports a size of 0 by 0.
    if (!view) return {};
    return ViewSize{gtk_widget_get_allocated_width(GTK_WIDGET(view)),
                    gtk_widget_get_allocated_height(GTK_WIDGET(view))};
}

PageWindow::PageWindow(WebKitWebView* view, const std::string& title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Gives PageWindow its own reference, which the destructor drops after destroying the window.
    g_object_ref_sink(window);
    window_ = GTK_WINDOW(window);
    give_own_window_group(window_);
    view_ = view;
    gtk_window_set_default_size(window_, width, height);
    gtk_window_set_title(window_, text::remove_controls_and_bidi_marks(title).c_str());
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // The container takes the view's floating reference, so the view lives as long as the window.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Closing hides it: the window and its page stay until the same page is shown again.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // The page's own window.close() (a popup's Done or Cancel) closes it the same way.
    g_signal_connect_object(view, "close",
                            G_CALLBACK(+[](WebKitWebView*, gpointer data) { gtk_widget_hide(GTK_WIDGET(data)); }),
                            window, GConnectFlags(0));
}

PageWindow::~PageWindow() {
    // Destroying first removes the window and releases the view inside it; the unref then drops
    // the reference taken in the constructor.
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void PageWindow::load(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

bool PageWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool PageWindow::is_minimized() const {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // The GdkWindow exists only once the window is realised; before that it counts as not
    // minimised.
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

void PageWindow::bring_to_front() {
    // Restoring first lets present raise a window that was minimised.
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

}  // namespace vanu::platform
