// Real GTK windows under Xvfb with openbox: what is saved comes back in the next window.
#include "platform/window/window_state.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "main_loop.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vanu::platform::WindowStatePlugin;

namespace {

using vanu::test::pump_for;
using vanu::test::pump_until;

// Flag sets handed to the plugin at construction and again to each save; what each set covers is
// checked only through the JSON it produces, e.g. kRegistered yields width, height, x, y,
// maximized and decorated.
constexpr unsigned kRegistered = 23;  // size, position, maximized, decorations
// With this set only the fullscreen key is written, and restore applies no size, as
// FullscreenOnlyFlagsKeepNothingButFullScreen checks.
constexpr unsigned kFullscreenOnly = 32;
// Given only to save while a popup is still open, to show that even this set writes no popup
// label.
constexpr unsigned kQuitAll = 63;

// True for labels that do not begin with "vanu-popup-": rfind from position 0 can only match at
// the start, so "vanu-popup-3" gives 0 and false, while "vanu" or "vanu-1" give npos and true. The
// plugin uses it to choose which labels it reads and writes.
bool refuses_popups(const std::string& label) { return label.rfind("vanu-popup-", 0) != 0; }

struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};
struct Point {
    int x, y;
    bool operator==(const Point&) const = default;
};

// Size and position report what GTK last heard from the window manager, so they lag behind resize
// and move requests and callers poll them.
Size size_of(GtkWindow* window) {
    Size size{};
    gtk_window_get_size(window, &size.width, &size.height);
    return size;
}
Point position_of(GtkWindow* window) {
    Point point{};
    gtk_window_get_position(window, &point.x, &point.y);
    return point;
}
// Reads the size set before showing, by new_window or by restore, so it shows what restore applied
// before any window manager involvement.
Size default_size_of(GtkWindow* window) {
    Size size{};
    gtk_window_get_default_size(window, &size.width, &size.height);
    return size;
}
// A window that is unrealized or unmapped counts as having no state, so a hidden window never
// reports maximized or full screen here.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && gtk_widget_get_mapped(GTK_WIDGET(window)) && (gdk_window_get_state(surface) & state);
}

class WindowStateTest : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display as false instead of ending the process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        // The folder does not exist yet: the first save makes it.
        state_file_ = home_ / "config" / "org.vanu.test" / ".window-state.json";
    }
    // Destroy ends the window, and the unref drops the reference taken by g_object_ref_sink in
    // new_window; close removes a window from windows_ first, so none is destroyed twice.
    void TearDown() override {
        for (GtkWidget* window : windows_) {
            gtk_widget_destroy(window);
            g_object_unref(window);
        }
        windows_.clear();
        pump_for(std::chrono::milliseconds(50));  // the destroyed windows' last events run before the next test
    }

    // The sunk reference keeps the pointer valid until close or TearDown; tests pick an initial
    // size that differs from any saved one, so a match later can only come from the file.
    GtkWindow* new_window(Size initial, bool header_bar = false) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window);
        windows_.push_back(window);
        if (header_bar) {
            GtkWidget* bar = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
            gtk_window_set_titlebar(GTK_WINDOW(window), bar);
        }
        gtk_window_set_default_size(GTK_WINDOW(window), initial.width, initial.height);
        return GTK_WINDOW(window);
    }

    void close(GtkWindow* window) {
        std::erase(windows_, GTK_WIDGET(window));
        gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(window);
    }

    static void show(GtkWindow* window) {
        gtk_widget_show_all(GTK_WIDGET(window));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        pump_for(std::chrono::milliseconds(100));  // let the window manager place it
    }

    // Resize and move are requests the window manager answers asynchronously, so this waits until
    // both reported size and position match.
    static void place(GtkWindow* window, Size size, Point point) {
        gtk_window_resize(window, size.width, size.height);
        gtk_window_move(window, point.x, point.y);
        ASSERT_TRUE(pump_until([&] { return size_of(window) == size && position_of(window) == point; }));
        pump_for(std::chrono::milliseconds(50));  // the window manager's last configure events come in
    }

    // A missing file reads as no text, and parse with exceptions off turns that or any malformed
    // text into a discarded value, so callers check is_object instead of catching.
    json read_state() const {
        std::ifstream in(state_file_);
        return json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    }
    // Creates the folder that SetUp leaves absent, so a test can write a file before any save has
    // made it.
    void write_state(const std::string& text) const {
        fs::create_directories(state_file_.parent_path());
        std::ofstream(state_file_) << text;
    }

    // Declared before home_, so the folder exists when home_ copies its path; each test gets a
    // fresh folder with no state file from another.
    vanu::test::TempDir temp_{"vanu-winstate"};
    fs::path home_ = temp_.path();
    fs::path state_file_;
    std::vector<GtkWidget*> windows_;
};

// Each case saves from one window and restores into a second plugin and window, so the state
// crosses only through the file.
TEST_F(WindowStateTest, SizeAndPositionComeBackInTheNextWindow) {
    struct Case {
        const char* name;
        bool header_bar;
        Size size;
        Point point;
    };
    const Case cases[] = {
        {"window-manager decorations", false, {640, 480}, {200, 150}},
        {"client-side header bar", true, {720, 530}, {120, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file so the header-bar case cannot restore the first case's
        // geometry.
        fs::remove(state_file_);
        {
            // The inner scope ends this plugin before the file is read and a second plugin loads
            // it.
            WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
            GtkWindow* window = new_window({400, 300}, c.header_bar);
            // restore runs before track and show; later tests read its effect through
            // default_size_of before the window is shown.
            plugin.restore(window, "vanu");
            plugin.track(window, "vanu");
            show(window);
            place(window, c.size, c.point);
            auto saved = plugin.save(kRegistered);
            ASSERT_TRUE(saved.ok()) << saved.error();
            close(window);
        }
        const json state = read_state();
        ASSERT_TRUE(state.is_object()) << state;
        // decorated stays true in both cases, the client-side header bar included.
        EXPECT_EQ(state["vanu"], (json{{"width", c.size.width},
                                       {"height", c.size.height},
                                       {"x", c.point.x},
                                       {"y", c.point.y},
                                       {"maximized", false},
                                       {"decorated", true}}))
            << "visibility and full screen are not in the registered flags";

        WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
        // Starts at 300x200, unlike the saved size and the first window's 400x300.
        GtkWindow* window = new_window({300, 200}, c.header_bar);
        plugin.restore(window, "vanu");
        plugin.track(window, "vanu");
        show(window);
        EXPECT_TRUE(pump_until([&] { return size_of(window) == c.size && position_of(window) == c.point; }))
            << size_of(window).width << "x" << size_of(window).height << " at " << position_of(window).x << ","
            << position_of(window).y;
        close(window);
    }
}

TEST_F(WindowStateTest, PositionOffEveryMonitorIsNotApplied) {
    // Coordinates of 50000 lie off any monitor; the size in the same entry is still applied while
    // the position is dropped.
    write_state(R"({"vanu":{"width":500,"height":400,"x":50000,"y":50000}})");
    WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
    GtkWindow* window = new_window({300, 200});
    plugin.restore(window, "vanu");
    show(window);
    EXPECT_TRUE(pump_until([&] { return size_of(window) == Size{500, 400}; }));
    Point point = position_of(window);
    EXPECT_LT(point.x, 1920);
    EXPECT_LT(point.y, 1080);
}

TEST_F(WindowStateTest, FullscreenOnlyFlagsKeepNothingButFullScreen) {
    {
        WindowStatePlugin plugin(state_file_, kFullscreenOnly, refuses_popups);
        GtkWindow* window = new_window({400, 300});
        // This window is only tracked, not restored, so this part checks only what save writes.
        plugin.track(window, "vanu");
        show(window);
        place(window, {500, 400}, {100, 100});
        gtk_window_fullscreen(window);
        ASSERT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }));
        ASSERT_TRUE(plugin.save(kFullscreenOnly).ok());
        close(window);
    }
    // The 500x400 size and the position placed above are absent from the file.
    EXPECT_EQ(read_state(), (json{{"vanu", {{"fullscreen", true}}}}));

    // A size written by an earlier save of every property is still not restored.
    write_state(R"({"vanu":{"fullscreen":true,"width":777,"height":555,"x":300,"y":200}})");
    WindowStatePlugin plugin(state_file_, kFullscreenOnly, refuses_popups);
    GtkWindow* window = new_window({300, 200});
    plugin.restore(window, "vanu");
    // restore leaves the default at 300x200 although the file holds 777x555.
    EXPECT_EQ(default_size_of(window), (Size{300, 200}));
    plugin.track(window, "vanu");
    show(window);
    ASSERT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }));
    // Leaving full screen shows the normal size the window falls back to: its own 300x200, not the
    // file's 777x555 or the earlier 500x400.
    gtk_window_unfullscreen(window);
    ASSERT_TRUE(pump_until([&] { return !has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_TRUE(pump_until([&] {
        return size_of(window) == Size{300, 200};
    })) << size_of(window).width
        << "x" << size_of(window).height;
}

TEST_F(WindowStateTest, PopupLabelsAreNeverReadNorWritten) {
    write_state(R"({"vanu-popup-3":{"width":999,"height":777},"vanu":{"width":610,"height":410}})");
    WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
    GtkWindow* popup = new_window({300, 200});
    // The file has an entry under the popup's label, yet restore applies nothing because the
    // predicate returns false for it.
    plugin.restore(popup, "vanu-popup-3");
    EXPECT_EQ(default_size_of(popup), (Size{300, 200}));
    GtkWindow* main_window = new_window({300, 200});
    plugin.restore(main_window, "vanu");
    EXPECT_EQ(default_size_of(main_window), (Size{610, 410}));
    plugin.track(popup, "vanu-popup-3");
    plugin.track(main_window, "vanu");
    show(popup);
    show(main_window);

    // Saved with the popup still open and tracked, under the widest flag set, the popup's label
    // still does not appear.
    ASSERT_TRUE(plugin.save(kQuitAll).ok());
    EXPECT_FALSE(read_state().contains("vanu-popup-3")) << read_state();
    close(popup);
    // After the popup is closed, the main window's entry is still written.
    ASSERT_TRUE(plugin.save(kRegistered).ok());
    const json state = read_state();
    EXPECT_FALSE(state.contains("vanu-popup-3")) << state;
    EXPECT_TRUE(state.contains("vanu")) << state;
}

TEST_F(WindowStateTest, MaximizedStateSurvivesAndKeepsTheNormalSize) {
    {
        WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
        GtkWindow* window = new_window({400, 300});
        plugin.track(window, "vanu");
        show(window);
        place(window, {640, 480}, {200, 150});
        gtk_window_maximize(window);
        ASSERT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_MAXIMIZED); }));
        // Waiting until the width passes 1000 shows the maximized geometry has arrived, so the
        // 640x480 saved below proves the plugin keeps the size from before maximizing.
        ASSERT_TRUE(pump_until([&] { return size_of(window).width > 1000; }));
        pump_for(std::chrono::milliseconds(100));  // the window manager's last configure events come in
        ASSERT_TRUE(plugin.save(kRegistered).ok());
        close(window);
    }
    json vanu = read_state()["vanu"];
    EXPECT_EQ(vanu["maximized"], true);
    EXPECT_EQ(vanu["width"], 640) << "the size while maximized is not the window's own";
    EXPECT_EQ(vanu["height"], 480);

    WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
    GtkWindow* window = new_window({300, 200});
    plugin.restore(window, "vanu");
    plugin.track(window, "vanu");
    show(window);
    // restore maximizes the new window; unmaximizing then reveals the normal size it was given.
    ASSERT_TRUE(pump_until([&] { return has_state(window, GDK_WINDOW_STATE_MAXIMIZED); }));
    gtk_window_unmaximize(window);
    EXPECT_TRUE(pump_until([&] {
        return size_of(window) == Size{640, 480};
    })) << size_of(window).width
        << "x" << size_of(window).height;
    pump_for(std::chrono::milliseconds(100));  // the window manager's last configure events come in
    ASSERT_TRUE(plugin.save(kRegistered).ok());
    // The unmaximize, tracked since restore, reaches this save.
    EXPECT_EQ(read_state()["vanu"]["maximized"], false);
}

TEST_F(WindowStateTest, ClosedAndHiddenWindowsKeepTheirLastState) {
    WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);

    // Closed before the save, yet its entry below still holds its last tracked geometry.
    GtkWindow* extra = new_window({400, 300});
    plugin.track(extra, "vanu-1");
    show(extra);
    place(extra, {500, 350}, {60, 70});
    close(extra);

    // The main window hidden on close while maximized: hiding withdraws the window, and the window
    // manager's clearing of its states then is no change of the user's.
    GtkWindow* main_window = new_window({400, 300});
    plugin.track(main_window, "vanu");
    show(main_window);
    place(main_window, {620, 460}, {150, 120});
    gtk_window_maximize(main_window);
    ASSERT_TRUE(pump_until([&] { return has_state(main_window, GDK_WINDOW_STATE_MAXIMIZED); }));
    pump_for(std::chrono::milliseconds(100));  // the window manager's last configure events come in
    gtk_widget_hide(GTK_WIDGET(main_window));
    // Hiding leaves no state to poll for, so a fixed wait lets the window manager's clearing of
    // maximized arrive before the save; the entry must still say maximized.
    pump_for(std::chrono::milliseconds(300));  // a fixed wait: the window manager's clearing comes in

    // With these flags the entry also carries "visible", false below for the hidden window, which
    // kRegistered's entries never hold.
    ASSERT_TRUE(plugin.save(31).ok());
    const json state = read_state();
    EXPECT_EQ(state["vanu-1"],
              (json{{"width", 500}, {"height", 350}, {"x", 60}, {"y", 70}, {"maximized", false}, {"decorated", true}}));
    EXPECT_EQ(state["vanu"], (json{{"width", 620},
                                   {"height", 460},
                                   {"x", 150},
                                   {"y", 120},
                                   {"maximized", true},
                                   {"visible", false},
                                   {"decorated", true}}));
}

TEST_F(WindowStateTest, BrokenFileMeansStartingEmpty) {
    // Each text is unusable as a whole or for the "vanu" entry: empty, not JSON, an array, a
    // non-object entry, wrong value types, a zero width with an oversized height, and truncated
    // text.
    const char* contents[] = {
        "",
        "not json at all",
        "[1, 2, 3]",
        R"({"vanu": 5})",
        R"({"vanu": {"width": "wide", "height": 300, "x": 1.5, "maximized": "yes"}})",
        R"({"vanu": {"width": 0, "height": 99999999999}})",
        "{\"vanu\": {\"width\": 500, ",
    };
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        write_state(text);
        WindowStatePlugin plugin(state_file_, kRegistered, refuses_popups);
        GtkWindow* window = new_window({300, 200});
        plugin.restore(window, "vanu");
        // restore takes nothing from the file, so the default 300x200 stays.
        EXPECT_EQ(default_size_of(window), (Size{300, 200}));
        plugin.track(window, "vanu");
        show(window);
        // The save then replaces the broken file with a valid object holding this window's own
        // size.
        ASSERT_TRUE(plugin.save(kRegistered).ok());
        const json state = read_state();
        ASSERT_TRUE(state.is_object()) << state;
        EXPECT_EQ(state["vanu"]["width"], 300);
        EXPECT_EQ(state["vanu"]["maximized"], false);
        close(window);
    }
}

}  // namespace
