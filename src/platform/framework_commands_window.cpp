// "plugin:window|..." commands, always on the window that holds the calling web view. Windows of
// the window layer are asked through it, so that its record of what was asked stays the one truth;
// a bare GTK window (a web view placed by other code) is handled here directly.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/framework_commands.h"
#include "platform/framework_commands_args.h"
#include "platform/theme.h"
#include "platform/window.h"
#include "util/ascii.h"

namespace vanu::platform {
namespace {

constexpr const char* kRequestsKey = "vanu-window-requests";

// What we last asked of the window manager and it has not confirmed yet. Without a window manager
// nothing is ever confirmed, so queries answer what was asked.
struct Requests {
    int fullscreen = -1;  // -1 none pending, else the asked state
    int maximized = -1;
};

gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer) {
    auto* requests = static_cast<Requests*>(g_object_get_data(G_OBJECT(window), kRequestsKey));
    if (!requests) return FALSE;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) requests->fullscreen = -1;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) requests->maximized = -1;
    return FALSE;
}

Requests& requests_of(GtkWindow* window) {
    auto* requests = static_cast<Requests*>(g_object_get_data(G_OBJECT(window), kRequestsKey));
    if (!requests) {
        requests = new Requests;
        g_object_set_data_full(G_OBJECT(window), kRequestsKey, requests,
                               [](gpointer p) { delete static_cast<Requests*>(p); });
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    }
    return *requests;
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & flag);
}

bool is_fullscreen(GtkWindow* window) {
    const Requests& r = requests_of(window);
    return r.fullscreen >= 0 ? r.fullscreen == 1 : has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
}

bool is_maximized(GtkWindow* window) {
    const Requests& r = requests_of(window);
    return r.maximized >= 0 ? r.maximized == 1 : has_state(window, GDK_WINDOW_STATE_MAXIMIZED);
}

void set_fullscreen(GtkWindow* window, bool on) {
    if (on == is_fullscreen(window)) return;
    requests_of(window).fullscreen = on ? 1 : 0;
    on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
}

void set_maximized(GtkWindow* window, bool on) {
    if (on == is_maximized(window)) return;
    requests_of(window).maximized = on ? 1 : 0;
    on ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
}

// The appearance is process-wide: the dark preference we set, or a dark system theme.
std::string theme_name() {
    g_autofree gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    std::string name = ascii_lower(theme ? theme : "");
    return prefers_dark_theme() || name.find("dark") != std::string::npos ? "dark" : "light";
}

// A move started from a page: the pointer is where the press happened (the page asks on mouse
// down), and the window manager takes over from there.
void start_dragging(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

bool handle_window_command(const CommandCall& call, const CommandReply& reply) {
    const std::string name = call.command.substr(call.command.find('|') + 1);
    static const char* const known[] = {"close",          "is_fullscreen", "maximize", "minimize", "set_fullscreen",
                                        "set_resizable",  "start_dragging", "theme",   "toggle_maximize"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; })) return false;

    CommandArgs args(call);
    // The page names its own window; these commands never act on another one.
    auto label = args.optional_text("label");
    if (!label) {
        reply.reject(label.error());
        return true;
    }
    if (*label && !(*label)->empty() && **label != call.label) {
        reply.reject(argument_error_text(call.command, "label", "window commands act on the calling window only"));
        return true;
    }
    Window* managed = Window::from_web_view(call.web_view);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(call.web_view));
    if (!managed && (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top))) {
        reply.reject("The calling web view is not in a window");
        return true;
    }
    GtkWindow* window = managed ? nullptr : GTK_WINDOW(top);

    if (name == "close") {
        // The normal close request, so hide-on-close handlers see it.
        managed ? managed->request_close() : gtk_window_close(window);
    } else if (name == "is_fullscreen") {
        reply.resolve((managed ? managed->is_fullscreen() : is_fullscreen(window)) ? "true" : "false");
        return true;
    } else if (name == "maximize") {
        managed ? managed->set_maximized(true) : set_maximized(window, true);
    } else if (name == "minimize") {
        managed ? managed->minimize() : gtk_window_iconify(window);
    } else if (name == "toggle_maximize") {
        managed ? managed->set_maximized(!managed->is_maximized()) : set_maximized(window, !is_maximized(window));
    } else if (name == "set_fullscreen" || name == "set_resizable") {
        auto value = args.flag("value");
        if (!value) {
            reply.reject(value.error());
            return true;
        }
        if (name == "set_fullscreen")
            managed ? managed->set_fullscreen(*value) : set_fullscreen(window, *value);
        else
            managed ? managed->set_resizable(*value) : gtk_window_set_resizable(window, *value);
    } else if (name == "start_dragging") {
        managed ? managed->start_dragging() : start_dragging(window);
    } else if (name == "theme") {
        reply.resolve("\"" + theme_name() + "\"");
        return true;
    }
    reply.resolve_null();
    return true;
}

}  // namespace

void install_window_commands() { set_plugin_command_handler("window", handle_window_command); }

}  // namespace vanu::platform
