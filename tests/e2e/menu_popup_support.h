// What the menu and popup tests do as the user at the desktop: press keys, walk the menu bar with
// the keyboard, read the clipboard and the window manager's view of a window.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "http_server.h"
#include "vanu_scripts.h"

namespace menu_test {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::run_command;

// The top-level menus in their order on the bar, for walking it with the keyboard.
enum class Bar { App = 0, File, Edit, View, Navigation, Window, Help };

inline void activate(const std::string& window) {
    run_command("xdotool windowactivate --sync " + window + " 2>/dev/null");
    std::this_thread::sleep_for(300ms);  // the toolkit takes the focus in after the window manager
}

// Presses keys (xdotool names, "ctrl+n") in the window, as one press and release each.
inline void press(const std::string& window, const std::string& keys) {
    activate(window);
    run_command("xdotool key --clearmodifiers " + keys);
}

// Opens the menu with F10 and chooses the `item`-th entry (from 1, separators not counted) of a
// top-level menu, as a keyboard user does: along the menu bar, or, in a window with the hidden
// title bar, down the menu button's list.
inline void choose(const std::string& window, Bar menu, int item, bool menu_button = false) {
    activate(window);
    std::string keys = "F10";
    if (menu_button) {
        for (int i = 0; i < static_cast<int>(menu); ++i) keys += " Down";
        keys += " Right";
        for (int i = 1; i < item; ++i) keys += " Down";
    } else {
        for (int i = 0; i < static_cast<int>(menu); ++i) keys += " Right";
        for (int i = 0; i < item; ++i) keys += " Down";
    }
    keys += " Return";
    run_command("xdotool key --delay 150 " + keys);
}

inline std::string clipboard() { return run_command("xclip -o -selection clipboard 2>/dev/null"); }

// Puts text on the clipboard from outside the program (xclip stays behind to serve it, so its
// output must not hold our pipe open).
inline void set_clipboard(const std::string& text) {
    run_command("printf '%s' '" + text + "' | xclip -selection clipboard >/dev/null 2>&1");
}

inline std::string window_name(const std::string& window) {
    std::string name = run_command("xdotool getwindowname " + window + " 2>/dev/null");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

inline bool keeps_above(const std::string& window) {
    return run_command("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

inline bool wait_windows(AppProcess& app, std::size_t count, std::chrono::milliseconds limit = 8s) {
    return vanu::test::wait_until([&] { return app.visible_windows().size() == count; }, limit);
}

// The visible window that is not in `known`.
inline std::string new_window(AppProcess& app, const std::vector<std::string>& known) {
    for (const std::string& id : app.visible_windows()) {
        bool seen = false;
        for (const std::string& k : known) seen = seen || k == id;
        if (!seen) return id;
    }
    return {};
}

// A page script line that reports what the page knows about its window to `path` on its server.
inline std::string report_script(const std::string& path) {
    return "<script>fetch('" + path +
           "?' + new URLSearchParams({label: window.__VANU_INTERNALS__ ? window.__VANU_INTERNALS__.label : '',"
           " popup: String(!!(window.vanuConfig && window.vanuConfig.page_popup)), href: location.href,"
           " width: String(innerWidth), height: String(innerHeight)}));</script>";
}

}  // namespace menu_test
