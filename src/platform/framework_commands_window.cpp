// "plugin:window|..." commands, always on the window that holds the calling web view. Windows of
// the window layer are asked through it, so that its record of what was asked stays the one truth;
// a bare GTK window (a web view placed by other code) is handled here directly.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/framework_commands.h"
#include "platform/command_table.h"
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

// The window that holds the calling web view: one of ours, or a bare GTK window.
struct CallingWindow {
    Window* managed = nullptr;
    GtkWindow* bare = nullptr;
};

// The page names its own window; these commands never act on another one.
Result<CallingWindow> calling_window(const CommandInput& in) {
    auto label = in.args.optional_text("label");
    if (!label) return fail(label.error());
    if (*label && !(*label)->empty() && **label != in.call.label)
        return fail(argument_error_text(in.call.command, "label", "window commands act on the calling window only"));
    if (Window* managed = Window::from_web_view(in.call.web_view)) return CallingWindow{managed, nullptr};
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(in.call.web_view));
    if (!top || !gtk_widget_is_toplevel(top) || !GTK_IS_WINDOW(top)) return fail("The calling web view is not in a window");
    return CallingWindow{nullptr, GTK_WINDOW(top)};
}

// A row whose work needs the calling window.
template <class Work>
std::function<CommandAnswer(const CommandInput&)> on_window(Work work) {
    return [work](const CommandInput& in) -> CommandAnswer {
        auto window = calling_window(in);
        if (!window) return fail(window.error());
        return work(in, *window);
    };
}

// A row that acts on the calling window and answers null.
template <class Managed, class Bare>
std::function<CommandAnswer(const CommandInput&)> acting(Managed managed, Bare bare) {
    return on_window([managed, bare](const CommandInput&, const CallingWindow& w) {
        w.managed ? managed(*w.managed) : bare(w.bare);
        return CommandAnswer::null();
    });
}

// A row that sets one true-or-false state of the calling window from its "value".
template <class Managed, class Bare>
std::function<CommandAnswer(const CommandInput&)> setting(Managed managed, Bare bare) {
    return on_window([managed, bare](const CommandInput& in, const CallingWindow& w) -> CommandAnswer {
        auto value = in.args.flag("value");
        if (!value) return fail(value.error());
        w.managed ? managed(*w.managed, *value) : bare(w.bare, *value);
        return CommandAnswer::null();
    });
}

CommandHandler window_commands() {
    return command_table(
        "plugin:window|",
        {
            // The normal close request, so hide-on-close handlers see it.
            {"close", acting([](Window& w) { w.request_close(); }, gtk_window_close)},
            {"is_fullscreen", on_window([](const CommandInput&, const CallingWindow& w) {
                 return CommandAnswer::boolean(w.managed ? w.managed->is_fullscreen() : is_fullscreen(w.bare));
             })},
            {"maximize", acting([](Window& w) { w.set_maximized(true); }, [](GtkWindow* w) { set_maximized(w, true); })},
            {"minimize", acting([](Window& w) { w.minimize(); }, gtk_window_iconify)},
            {"toggle_maximize", acting([](Window& w) { w.set_maximized(!w.is_maximized()); },
                                       [](GtkWindow* w) { set_maximized(w, !is_maximized(w)); })},
            {"set_fullscreen", setting([](Window& w, bool on) { w.set_fullscreen(on); }, set_fullscreen)},
            {"set_resizable", setting([](Window& w, bool on) { w.set_resizable(on); },
                                      [](GtkWindow* w, bool on) { gtk_window_set_resizable(w, on); })},
            {"start_dragging", acting([](Window& w) { w.start_dragging(); }, start_dragging)},
            {"theme", on_window([](const CommandInput&, const CallingWindow&) {
                 return CommandAnswer::value("\"" + theme_name() + "\"");
             })},
        });
}

}  // namespace

void install_window_commands() { set_plugin_command_handler("window", window_commands()); }

}  // namespace vanu::platform
