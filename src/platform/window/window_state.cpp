/*
 * Keeps a per-label record of window size, position and states, read from a JSON file at
 * construction and written back by save. restore applies a stored record to a window and leaves
 * what it asked for on the window as object data; track takes that as its first observation and
 * then follows the configure, window-state and destroy signals. On destroy, and for every open
 * window on save, the observed fields the flags select are merged into records_, so an unknown
 * field never overwrites a known one. Only labels the filter accepts are loaded, restored, tracked
 * or written. restore and track work in either order, because restore writes straight into the
 * Tracked entry of a window that is already followed.
 */
#include "platform/window/window_state.h"

#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic_file.h"
#include "util/json_bounded.h"

namespace vanu::platform {
namespace {

// What `restore` asked of a window, kept on the window until `track` takes it over: a window the
// window manager has not reported on yet is in the state it was asked for.
constexpr char kRequestedKey[] = "vanu-window-state-requested";

// Sizes beyond X11's coordinate range are a broken file, not a window.
constexpr std::int64_t kLargestSize = 32767;

// Gives nullopt for a missing key, a non-integer (floats included) or a value outside [low, high].
// Unsigned JSON numbers are checked against high before the signed cast, so a value such as 2^63
// cannot wrap to a negative number and then pass the range test.
std::optional<int> read_int(const nlohmann::json& entry, const char* key, std::int64_t low, std::int64_t high) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
    std::int64_t value = 0;
    if (found->is_number_unsigned()) {
        auto unsigned_value = found->get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(high)) return std::nullopt;
        value = static_cast<std::int64_t>(unsigned_value);
    } else {
        value = found->get<std::int64_t>();
    }
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> read_bool(const nlohmann::json& entry, const char* key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// Each field is read on its own, so one bad field stays unknown while the rest of the entry is
// kept. Width and height must lie from 1 to 32767; x and y may be any int, negative values
// included.
WindowStateRecord record_from_json(const nlohmann::json& entry) {
    constexpr std::int64_t kCoordinateLow = std::numeric_limits<int>::min();
    constexpr std::int64_t kCoordinateHigh = std::numeric_limits<int>::max();
    WindowStateRecord record;
    record.width = read_int(entry, "width", 1, kLargestSize);
    record.height = read_int(entry, "height", 1, kLargestSize);
    record.x = read_int(entry, "x", kCoordinateLow, kCoordinateHigh);
    record.y = read_int(entry, "y", kCoordinateLow, kCoordinateHigh);
    record.maximized = read_bool(entry, "maximized");
    record.visible = read_bool(entry, "visible");
    record.decorated = read_bool(entry, "decorated");
    record.fullscreen = read_bool(entry, "fullscreen");
    return record;
}

// Only known fields are written, so a record loaded without a key is saved without it too.
nlohmann::json record_to_json(const WindowStateRecord& record) {
    nlohmann::json entry = nlohmann::json::object();
    auto put = [&entry](const char* key, const auto& field) {
        if (field) entry[key] = *field;
    };
    put("width", record.width);
    put("height", record.height);
    put("x", record.x);
    put("y", record.y);
    put("maximized", record.maximized);
    put("visible", record.visible);
    put("decorated", record.decorated);
    put("fullscreen", record.fullscreen);
    return entry;
}

// Copies the fields `flags` select, where `from` knows them.
void take_fields(WindowStateRecord& into, const WindowStateRecord& from, unsigned flags) {
    // Width and height, and x and y, go under one flag as pairs, but each member is taken only
    // when it is known.
    auto take = [](auto& target, const auto& source) {
        if (source) target = source;
    };
    if (flags & kWindowStateSize) {
        take(into.width, from.width);
        take(into.height, from.height);
    }
    if (flags & kWindowStatePosition) {
        take(into.x, from.x);
        take(into.y, from.y);
    }
    if (flags & kWindowStateMaximized) take(into.maximized, from.maximized);
    if (flags & kWindowStateVisible) take(into.visible, from.visible);
    if (flags & kWindowStateDecorations) take(into.decorated, from.decorated);
    if (flags & kWindowStateFullscreen) take(into.fullscreen, from.fullscreen);
}

// Each monitor's rectangle is half-open on the right and bottom: on a 1920-wide monitor at x 0, x
// 1919 is on it and x 1920 is not.
bool point_on_a_monitor(GtkWindow* window, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) return true;
    }
    return false;
}

// Size and position mean the normal window: not while maximized, minimized, full screen or hidden.
bool shows_normal_geometry(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    // A window that is unmapped or has no GDK surface has no state to ask, so it counts as not
    // normal.
    if (!gtk_widget_get_mapped(widget) || !surface) return false;
    constexpr int kNotNormal = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                               GDK_WINDOW_STATE_FULLSCREEN;
    return (gdk_window_get_state(surface) & kNotNormal) == 0;
}

}  // namespace

// The plugin owns each entry through tracked_, while the signal handlers hold a raw pointer to it,
// so the handlers must be disconnected or the window destroyed before the entry goes.
struct WindowStatePlugin::Tracked {
    WindowStatePlugin* plugin;
    GtkWindow* window;
    std::string label;
    // Geometry while normal and the states GTK reported last; until it reports, what was asked.
    WindowStateRecord observed;

    void refresh_geometry() {
        // While the window is maximized, full screen, minimized or hidden, the last normal
        // geometry stays, so the saved size is the one to return to. A zero width or height is
        // skipped, but the position is always taken.
        if (!shows_normal_geometry(window)) return;
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_get_position(window, &x, &y);
        if (width > 0 && height > 0) {
            observed.width = width;
            observed.height = height;
        }
        observed.x = x;
        observed.y = y;
    }

    static gboolean on_configure(GtkWindow*, GdkEventConfigure*, gpointer data) {
        static_cast<Tracked*>(data)->refresh_geometry();
        // FALSE lets GTK's own handling of the event go on.
        return FALSE;
    }

    static gboolean on_window_state(GtkWindow*, GdkEventWindowState* event, gpointer data) {
        // A hidden window loses its states (the window manager clears them on withdrawal); they
        // come back when it is shown again, so what it had while shown stands.
        if (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
        auto* self = static_cast<Tracked*>(data);
        self->observed.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->observed.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    static void on_destroy(GtkWindow* window, gpointer data) {
        auto* self = static_cast<Tracked*>(data);
        // Visibility is left as it was: the window is already hidden by its destruction.
        self->observed.decorated = gtk_window_get_decorated(window) != FALSE;
        // Copied out first, because the erase below destroys self.
        WindowStatePlugin* plugin = self->plugin;
        take_fields(plugin->records_[self->label], self->observed, plugin->flags_ & ~kWindowStateVisible);
        plugin->tracked_.erase(window);  // deletes self
    }
};

WindowStatePlugin::WindowStatePlugin(std::filesystem::path state_file, unsigned flags, LabelFilter filter)
    : state_file_(std::move(state_file)), flags_(flags & kWindowStateAll), filter_(std::move(filter)) {
    load();
}

WindowStatePlugin::~WindowStatePlugin() {
    // Removes only the handlers that carry each Tracked pointer, so a window that outlives the
    // plugin no longer calls into freed entries.
    for (auto& [window, tracked] : tracked_) g_signal_handlers_disconnect_by_data(window, tracked.get());
}

// An empty std::function is tested first, so an unset filter accepts every label.
bool WindowStatePlugin::accepts(const std::string& label) const { return !filter_ || filter_(label); }

void WindowStatePlugin::load() {
    std::ifstream in(state_file_, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json document = vanu::json::parse_bounded_or_discarded(text);
    if (!document.is_object()) return;  // missing, broken or foreign: start afresh
    for (const auto& [label, entry] : document.items()) {
        // Skipped entries never reach records_, and save writes only records_, so they are gone
        // from the file after the next save.
        if (!entry.is_object() || !accepts(label)) continue;
        records_[label] = record_from_json(entry);
    }
}

void WindowStatePlugin::restore(GtkWindow* window, const std::string& label) {
    if (!window || !accepts(label)) return;
    auto found = records_.find(label);
    if (found == records_.end()) return;
    const WindowStateRecord& stored = found->second;
    WindowStateRecord requested;

    // Width and height must both be known; a stored width alone is not applied.
    if ((flags_ & kWindowStateSize) && stored.width && stored.height) {
        gtk_window_set_default_size(window, *stored.width, *stored.height);
        gtk_window_resize(window, *stored.width, *stored.height);
        requested.width = stored.width;
        requested.height = stored.height;
    }
    // A monitor that is gone would put the window out of reach.
    if ((flags_ & kWindowStatePosition) && stored.x && stored.y && point_on_a_monitor(window, *stored.x, *stored.y)) {
        // Only the top-left point is tested, so a window whose corner lies on a monitor is placed
        // there even if the rest of it extends past that monitor.
        gtk_window_move(window, *stored.x, *stored.y);
        requested.x = stored.x;
        requested.y = stored.y;
    }
    // Decorations are not put into requested; save and on_destroy read them back from the window
    // itself.
    if ((flags_ & kWindowStateDecorations) && stored.decorated) {
        gtk_window_set_decorated(window, *stored.decorated);
    }
    if ((flags_ & kWindowStateMaximized) && stored.maximized) {
        // A stored false also acts, by unmaximizing the window.
        if (*stored.maximized)
            gtk_window_maximize(window);
        else
            gtk_window_unmaximize(window);
        requested.maximized = stored.maximized;
    }
    if ((flags_ & kWindowStateFullscreen) && stored.fullscreen) {
        if (*stored.fullscreen)
            gtk_window_fullscreen(window);
        else
            gtk_window_unfullscreen(window);
        requested.fullscreen = stored.fullscreen;
    }

    // A window that is already tracked takes the request into observed at once. Otherwise the
    // request waits on the window under kRequestedKey and is freed with the window or when track
    // clears it.
    auto tracked = tracked_.find(window);
    if (tracked != tracked_.end()) {
        take_fields(tracked->second->observed, requested, kWindowStateAll);
    } else {
        g_object_set_data_full(G_OBJECT(window), kRequestedKey, new WindowStateRecord(requested),
                               [](gpointer data) { delete static_cast<WindowStateRecord*>(data); });
    }
}

void WindowStatePlugin::track(GtkWindow* window, const std::string& label) {
    // A window that is already tracked is ignored, so a second call connects no handlers twice.
    if (!window || !accepts(label) || tracked_.count(window)) return;
    // A label names one window: a new window under it takes over from an old one.
    for (auto it = tracked_.begin(); it != tracked_.end(); ++it) {
        if (it->second->label == label) {
            // The older window is disconnected and forgotten; its entry in records_ stays as it
            // was.
            g_signal_handlers_disconnect_by_data(it->first, it->second.get());
            tracked_.erase(it);
            break;
        }
    }
    auto tracked = std::make_unique<Tracked>(Tracked{this, window, label, {}});
    if (auto* requested = static_cast<WindowStateRecord*>(g_object_get_data(G_OBJECT(window), kRequestedKey))) {
        tracked->observed = *requested;
        // Setting the data to null runs its destroy notify, which deletes the copy restore made.
        g_object_set_data(G_OBJECT(window), kRequestedKey, nullptr);
    }
    // A window that is already shown reports its real maximized and full-screen states, and these
    // replace what was asked.
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        surface && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        GdkWindowState state = gdk_window_get_state(surface);
        tracked->observed.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        tracked->observed.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    tracked->refresh_geometry();

    Tracked* data = tracked.get();
    g_signal_connect(window, "configure-event", G_CALLBACK(Tracked::on_configure), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(Tracked::on_window_state), data);
    g_signal_connect(window, "destroy", G_CALLBACK(Tracked::on_destroy), data);
    tracked_.emplace(window, std::move(tracked));
}

// `flags` is independent of flags_: it selects which live properties are merged now. Records of
// windows already closed are written as they were last merged.
Result<void> WindowStatePlugin::save(unsigned flags) {
    for (auto& [window, tracked] : tracked_) {
        tracked->refresh_geometry();
        tracked->observed.decorated = gtk_window_get_decorated(window) != FALSE;
        tracked->observed.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
        take_fields(records_[tracked->label], tracked->observed, flags);
    }

    nlohmann::json document = nlohmann::json::object();
    for (const auto& [label, record] : records_) {
        if (accepts(label)) document[label] = record_to_json(record);
    }
    const std::filesystem::path folder = state_file_.parent_path();
    std::error_code error;
    // An empty parent, as with a bare file name, means the current folder, and nothing is created.
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create " + folder.string() + ": " + error.message());
    // The replace handler puts replacement characters in place of invalid UTF-8 in labels instead
    // of throwing.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return write_file_atomically(state_file_, text);
}

}  // namespace vanu::platform
