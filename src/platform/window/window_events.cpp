// Event fan-out: a window's toolkit and engine signals, to its own state and the application's hooks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window/window.h"
#include "platform/window/window_owner.h"

namespace vanu::platform {

// Hooks each toolkit and engine signal to a capture-free lambda (the leading + turns it into a
// plain function pointer GLib can call), with this Window as the data pointer, so every handler
// reaches the window's own fields and reports to window_owner().
void Window::connect_signals() {
    // The press a page's drag strip answers with start_dragging (see there).
    g_signal_connect(view_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                         // Only a single press is recorded; double and triple clicks leave the
                         // held press with the time of the first press. Returning FALSE lets the
                         // web view still handle the event.
                         if (e->type != GDK_BUTTON_PRESS) return FALSE;
                         // Assigned, not emplaced: clang cannot default-construct the nested type there.
                         auto& press = static_cast<Window*>(data)->held_press_;
                         // Overwrites any earlier held press, so the latest press wins.
                         press = HeldPress{};
                         auto& held = *press;
                         held.button = e->button;
                         held.time = e->time;
                         // The root coordinates are screen-relative doubles, truncated to whole
                         // pixels here.
                         held.x_root = static_cast<int>(e->x_root);
                         held.y_root = static_cast<int>(e->y_root);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // A release of another button leaves the held press in place: pressing
                         // the left button and then releasing the right one keeps the left press.
                         if (self->held_press_ && self->held_press_->button == e->button) self->held_press_.reset();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // Returning TRUE stops GTK's default handling, so the window stays open
                         // when the owner refuses; FALSE lets GTK go on and destroy it.
                         return window_owner()->notify_close_requested(*self) ? FALSE : TRUE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         // Cleared before the owner hears of it, so code run from notify_destroyed
                         // finds no pointer to the widget being torn down.
                         self->window_ = nullptr;
                         window_owner()->notify_destroyed(*self);
                     }),
                     this);
    // Before the menu's own key handling: F10 finds the menu bar shown.
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // F10 reveals the menu only while full screen has hidden something above
                         // the page; returning FALSE then lets the menu's own F10 handling find
                         // the bar shown.
                         if (event->keyval == GDK_KEY_F10 && !self->hidden_for_fullscreen_.empty())
                             self->reveal_menu_in_fullscreen();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         window_owner()->notify_focused(*static_cast<Window*>(data));
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         // The first report marks the window manager as one that reports state, so
                         // the stored state can be read instead of what was last asked.
                         self->state_reported_ = true;
                         self->reported_state_ = event->new_window_state;
                         if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                             // Only a change of the fullscreen bit ends a pending request; a
                             // report that changes just the maximized bit leaves
                             // fullscreen_pending_ set.
                             self->fullscreen_pending_ = false;
                             self->fullscreen_changed(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         const char* uri = webkit_web_view_get_uri(view);
                         // Set only on commit, so during a provisional load it still holds the
                         // previous document's address, the one a navigation reports as shown.
                         if (event == WEBKIT_LOAD_COMMITTED) self->shown_url_ = uri ? uri : "";
                         // Committed and redirected events stop here: the owner hears only of
                         // starts and finishes.
                         if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                         window_owner()->notify_page_load(
                             *static_cast<Window*>(data),
                             event == WEBKIT_LOAD_STARTED ? LoadEvent::Started : LoadEvent::Finished, uri ? uri : "");
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         window_owner()->notify_web_process_terminated(*static_cast<Window*>(data));
                     }),
                     this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         // Without a hook title changes are dropped; a null title reaches the hook
                         // as "".
                         if (!self->on_title_changed_) return;
                         const char* title = webkit_web_view_get_title(self->view_);
                         self->on_title_changed_(title ? title : "");
                     }),
                     this);
}

}  // namespace vanu::platform
