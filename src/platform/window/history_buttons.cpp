#include "platform/window/history_buttons.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/base/glib_closure.h"

namespace vanu::platform {
namespace {

constexpr const char* state_key = "vanu-history-buttons";

// The two buttons and the view they follow; owned by the back button, so it goes with the title bar.
struct ButtonsState {
    WebKitWebView* view = nullptr;  // outlives the buttons: the window's page area holds it
    GtkWidget* back = nullptr;
    GtkWidget* forward = nullptr;
    std::function<void(bool)> step;
};

void follow_history(GtkWidget* back) {
    auto* state = static_cast<ButtonsState*>(g_object_get_data(G_OBJECT(back), state_key));
    if (!state) return;
    gtk_widget_set_sensitive(state->back, webkit_web_view_can_go_back(state->view));
    gtk_widget_set_sensitive(state->forward, webkit_web_view_can_go_forward(state->view));
}

// A 16-point chevron through three points, stroked in the text colour of the button's state.
gboolean draw_chevron(GtkWidget* area, cairo_t* cr, gpointer backward) {
    GtkStyleContext* style = gtk_widget_get_style_context(area);
    GdkRGBA color{};
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &color);
    int width = gtk_widget_get_allocated_width(area);
    int height = gtk_widget_get_allocated_height(area);
    cairo_translate(cr, (width - 16) / 2.0, (height - 16) / 2.0);
    if (backward) {
        cairo_move_to(cr, 10.5, 2.5);
        cairo_line_to(cr, 5, 8);
        cairo_line_to(cr, 10.5, 13.5);
    } else {
        cairo_move_to(cr, 5.5, 2.5);
        cairo_line_to(cr, 11, 8);
        cairo_line_to(cr, 5.5, 13.5);
    }
    gdk_cairo_set_source_rgba(cr, &color);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    return TRUE;
}

GtkWidget* make_button(bool backward, const std::string& text) {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);  // a border only under the pointer
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // Pointer only, as the window buttons beside it: the keyboard focus stays with the page, and a
    // new window does not start with its focus up here.
    gtk_widget_set_can_focus(button, FALSE);
    GtkWidget* chevron = gtk_drawing_area_new();
    gtk_widget_set_size_request(chevron, 16, 16);
    g_signal_connect(chevron, "draw", G_CALLBACK(draw_chevron), backward ? GINT_TO_POINTER(1) : nullptr);
    gtk_container_add(GTK_CONTAINER(button), chevron);
    gtk_widget_set_tooltip_text(button, text.c_str());
    atk_object_set_name(gtk_widget_get_accessible(button), text.c_str());
    gtk_widget_set_sensitive(button, FALSE);
    return button;
}

}  // namespace

Result<void> add_history_buttons(Window& window, const HistoryButtonTexts& texts, std::function<void(bool)> step,
                                 HistoryButtonsFailure* failure) {
    if (!window.header_bar() || !GTK_IS_HEADER_BAR(window.header_bar())) {
        if (failure) *failure = HistoryButtonsFailure::NoTitleBar;
        return fail("the window has no title bar");
    }
    if (!window.web_view()) {
        if (failure) *failure = HistoryButtonsFailure::NoWebView;
        return fail("the window has no web view");
    }
    auto* state = new ButtonsState();
    state->view = window.web_view();
    state->back = make_button(true, texts.back);
    state->forward = make_button(false, texts.forward);
    state->step = std::move(step);
    g_object_set_data_full(
        G_OBJECT(state->back), state_key, state, +[](gpointer data) { delete static_cast<ButtonsState*>(data); });

    for (GtkWidget* button : {state->back, state->forward}) {
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer back) {
                             auto* s = static_cast<ButtonsState*>(g_object_get_data(G_OBJECT(back), state_key));
                             if (s && s->step) s->step(GTK_WIDGET(clicked) == s->back);
                         }),
                         state->back);
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_box_pack_start(GTK_BOX(box), state->back, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), state->forward, FALSE, FALSE, 0);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(window.header_bar()), box);
    gtk_widget_show_all(box);

    // The history changes with every navigation and every step; the handlers end with the buttons.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(state->view);
    g_signal_connect_object(history, "changed",
                            G_CALLBACK(+[](WebKitBackForwardList*, gpointer, gpointer, gpointer back) {
                                follow_history(GTK_WIDGET(back));
                            }),
                            state->back, GConnectFlags(0));
    g_signal_connect_object(
        state->view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gpointer back) { follow_history(GTK_WIDGET(back)); }),
        state->back, GConnectFlags(0));
    follow_history(state->back);
    return {};
}

}  // namespace vanu::platform
