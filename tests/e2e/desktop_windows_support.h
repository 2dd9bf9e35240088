// What the window tests do as the user at the desktop: find the window that just came up, give it
// the focus and press keys in it, and wait for it to go.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"

namespace desktop_test {

using namespace std::chrono_literals;
using vanu::test::AppProcess;
using vanu::test::run_command;
using vanu::test::wait_until;

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A visible window of the program that is not one of `known`, once one comes up.
inline std::string wait_new_window(AppProcess& app, const std::vector<std::string>& known,
                                   std::chrono::milliseconds limit = 15s) {
    std::string found;
    wait_until(
        [&] {
            for (const std::string& id : app.visible_windows()) {
                bool old = false;
                for (const std::string& k : known) old = old || k == id;
                if (!old) found = id;
            }
            return !found.empty();
        },
        limit);
    return found;
}

inline bool is_visible(AppProcess& app, const std::string& window) {
    for (const std::string& id : app.visible_windows())
        if (id == window) return true;
    return false;
}

// Gives `window` the focus (as a click on it would) and presses the keys there, one xdotool command
// after the other: {"key ctrl+a", "type Grace", "key Return"}.
inline bool press_in(const std::string& window, const std::vector<std::string>& keys) {
    bool focused = wait_until(
        [&] {
            if (trimmed(run_command("xdotool getactivewindow 2>/dev/null")) == window) return true;
            run_command("xdotool windowactivate " + window + " 2>/dev/null");
            return false;
        },
        10s);
    if (!focused) return false;
    std::this_thread::sleep_for(200ms);  // the toolkit takes the focus in after the window manager
    for (const std::string& command : keys) run_command("xdotool " + command);
    return true;
}

inline std::string window_name(const std::string& window) {
    return trimmed(run_command("xdotool getwindowname " + window + " 2>/dev/null"));
}

// The window `window` is a dialog of (WM_TRANSIENT_FOR), as an xdotool id; empty when none.
inline std::string transient_parent(const std::string& window) {
    std::string out = run_command("xprop -id " + window + " WM_TRANSIENT_FOR 2>/dev/null");
    std::size_t hash = out.find("# 0x");
    if (hash == std::string::npos) return "";
    return std::to_string(std::stoul(out.substr(hash + 2), nullptr, 16));
}

// A box in window coordinates (frame included), for reading what a screenshot shows there.
struct Box {
    int x, y, width, height;
};

// The darkest grey (0 black, 1 white) inside the box of a screenshot of the window.
inline double darkest(const std::string& window, const Box& box) {
    std::string out =
        run_command("import -window " + window + " png:- 2>/dev/null | convert - -crop " + std::to_string(box.width) +
                    "x" + std::to_string(box.height) + "+" + std::to_string(box.x) + "+" + std::to_string(box.y) +
                    " +repage -colorspace Gray -format '%[fx:minima]' info: 2>/dev/null");
    return out.empty() ? 1.0 : std::stod(out);
}

}  // namespace desktop_test
