// Popup creation: the new window a page asks for, and how a popup comes to be shown.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/main_thread.h"
#include "platform/window/window.h"
#include "platform/window/window_owner.h"
#include "webprocess/protocol.h"

namespace vanu::platform {
namespace protocol = vanu::bridge_protocol;
namespace {

// Turns the page's requested rectangle into optional fields, so show_popup only moves or resizes
// along the sides that were given. Example: x 0, y 40, width 300, height 0 yields only y = 40 and
// width = 300.
RequestedGeometry geometry_of(WebKitWindowProperties* properties) {
    GdkRectangle g{};
    webkit_window_properties_get_geometry(properties, &g);
    RequestedGeometry requested;
    // Sides the page left out read 0 here.
    if (g.x) requested.x = g.x;
    if (g.y) requested.y = g.y;
    if (g.width > 0) requested.width = g.width;
    if (g.height > 0) requested.height = g.height;
    return requested;
}

}  // namespace

// Wires the two halves of a popup request: the page's own message carrying the size it asked for,
// and WebKit's "create" signal, which reads those fields and hands the request to on_new_window_.
void Window::connect_new_window_signals() {
    // Returning null from "create" makes WebKit drop the new window, so with no on_new_window_
    // callback every popup is refused.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                         auto* self = static_cast<Window*>(data);
                         if (!self->on_new_window_) return nullptr;
                         NewWindowRequest request;
                         WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
                         const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr;
                         // A request without a URI gives an empty url, never a null string.
                         request.url = uri ? uri : "";
                         request.link_click = webkit_navigation_action_get_navigation_type(action) ==
                                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                         request.user_gesture = webkit_navigation_action_is_user_gesture(action);
                         // Link clicks carry no size; the open_* fields only describe a script's
                         // window.open and are filled in by the user message handled below.
                         if (!request.link_click) {
                             request.asks_for_size = self->open_asks_for_size_;
                             request.width = self->open_width_;
                             request.height = self->open_height_;
                         }
                         Window* popup = self->on_new_window_(*self, request);
                         // WebKit keeps no reference of its own: the popup's Window owns the view.
                         return popup && popup->view_ ? GTK_WIDGET(popup->view_) : nullptr;
                     }),
                     this);
    g_signal_connect(view_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                         // Any other message name returns FALSE so other handlers still see it;
                         // TRUE marks this message as handled.
                         if (g_strcmp0(webkit_user_message_get_name(message), protocol::kWindowOpen) != 0) return FALSE;
                         auto* self = static_cast<Window*>(data);
                         GVariant* parameters = webkit_user_message_get_parameters(message);
                         // These defaults stand when the parameters are missing or of another
                         // type, and a state of -1 leaves all three fields unset.
                         gint state = -1;
                         gint width = 0;
                         gint height = 0;
                         if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kWindowOpenType)))
                             g_variant_get(parameters, "(iii)", &state, &width, &height);
                         // Sent just before and just after the engine's window.open, in order with
                         // its request for a window.
                         self->open_asks_for_size_.reset();
                         self->open_width_.reset();
                         self->open_height_.reset();
                         // A state of 1 sets asks_for_size to true and 0 sets it to false; only
                         // positive sizes are kept. Example: (1, 0, 480) gives asks_for_size true,
                         // no width and height 480.
                         if (state >= 0) {
                             self->open_asks_for_size_ = state > 0;
                             if (width > 0) self->open_width_ = width;
                             if (height > 0) self->open_height_ = height;
                         }
                         return TRUE;
                     }),
                     this);
}

// Meant for a popup's own view: it records the page's geometry and decides at "ready-to-show"
// whether the window appears.
void Window::connect_popup_signals() {
    // The page's requested geometry is the window properties' first change after WebKit has the
    // view back; later changes are the engine's own fallbacks.
    g_signal_connect(webkit_web_view_get_window_properties(view_), "notify",
                     G_CALLBACK(+[](GObject* properties, GParamSpec*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         // Only the first notification is kept, since requested_geometry_ is never
                         // reset here.
                         if (!self->requested_geometry_)
                             self->requested_geometry_ = geometry_of(WEBKIT_WINDOW_PROPERTIES(properties));
                     }),
                     this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         // If no property change was seen, the geometry is empty and show_popup
                         // keeps the window's current size and position.
                         RequestedGeometry requested = self->requested_geometry_.value_or(RequestedGeometry{});
                         // With no on_popup_ready_ callback every popup is shown; otherwise a
                         // false answer refuses it.
                         if (!self->on_popup_ready_ || self->on_popup_ready_(*self, requested)) {
                             self->show_popup(requested);
                             return;
                         }
                         // Refused: closed after WebKit has finished with the signal.
                         post_to_main_thread([label = self->label_] {
                             // The window is looked up again by label rather than through the
                             // captured pointer, so nothing happens if no window answers to that
                             // label by then.
                             if (Window* w = find_window(label)) w->destroy();
                         });
                     }),
                     this);
}

void Window::show_popup(const RequestedGeometry& requested) {
    // Without a GTK window there is nothing to show.
    if (!window_) return;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // A missing side falls back to the current one: a request with only width 640 on an 800x600
    // window resizes it to 640x600. Position works the same way with the current x and y.
    if (requested.width || requested.height)
        gtk_window_resize(window_, requested.width.value_or(width), requested.height.value_or(height));
    if (requested.x || requested.y) {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        gtk_window_move(window_, requested.x.value_or(x), requested.y.value_or(y));
    }
    // gtk_window_present also raises and focuses the window; gtk_widget_show only shows it.
    if (focus_when_shown_) {
        gtk_window_present(window_);
    } else {
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

}  // namespace vanu::platform
