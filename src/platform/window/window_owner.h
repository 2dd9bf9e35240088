// Who holds the windows: the window code finds the other windows and reports what happens to its
// own through this, and the application that owns them answers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace vanu::platform {

class WindowOwner {
public:
    virtual Window* find_window(const std::string& label) const = 0;
    virtual std::vector<Window*> windows() const = 0;
    // Whether the loop has started (false while the setup hook runs).
    virtual bool loop_started() const = 0;
    // Ends the loop; the process ends with `status`.
    virtual void exit(int status) = 0;

    // What a window reports.
    virtual void notify_page_load(Window& window, LoadEvent event, const std::string& url) = 0;
    virtual void notify_web_process_terminated(Window& window) = 0;
    virtual bool notify_close_requested(Window& window) = 0;  // true: close may go ahead
    virtual void notify_destroyed(Window& window) = 0;
    virtual void notify_focused(Window& window) = 0;

protected:
    ~WindowOwner() = default;
};

// The owner of every window, or null before there is one. Main thread only.
WindowOwner* window_owner();
void set_window_owner(WindowOwner* owner);

// The open window with this label, or null (also when no owner exists yet). Work that runs later
// (posted closures, timers, callbacks of the toolkit) keeps a window's label, never a Window
// pointer, and looks the window up here when it runs: the window may have closed in between.
Window* find_window(const std::string& label);

// The address the labelled window's page shows, asked on the main thread (inline when called
// there), waiting at most `limit`; none when the window is gone, shows no address yet, or the wait
// ran out. Safe from any thread.
std::optional<std::string> window_page_address(const std::string& label,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace vanu::platform
