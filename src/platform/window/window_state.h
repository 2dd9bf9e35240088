// Remembers each window's size, position and states across runs in a per-label JSON file.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

typedef struct _GtkWindow GtkWindow;

namespace vanu::platform {

// Which window properties are recorded and restored (combine with |).
enum WindowStateFlags : unsigned {
    kWindowStateSize = 1,      // inner size (not while maximized, minimized or full screen)
    kWindowStatePosition = 2,  // outer position (same exception)
    kWindowStateMaximized = 4,
    kWindowStateVisible = 8,
    kWindowStateDecorations = 16,
    kWindowStateFullscreen = 32,
    kWindowStateAll = 63,
};

// What is known of one window; a field without a value is unknown and left out of the file.
struct WindowStateRecord {
    std::optional<int> width, height, x, y;
    std::optional<bool> maximized, visible, decorated, fullscreen;
};

// Every operation runs on the main thread.
class WindowStatePlugin {
public:
    using LabelFilter = std::function<bool(const std::string& label)>;

    // Reads `state_file` (a missing or unreadable file means no state, silently). `flags` are the
    // properties restored and followed; windows whose label `filter` refuses are never restored
    // nor written, and their entries in the file are dropped. An empty filter accepts every label.
    WindowStatePlugin(std::filesystem::path state_file, unsigned flags, LabelFilter filter);
    ~WindowStatePlugin();
    WindowStatePlugin(const WindowStatePlugin&) = delete;
    WindowStatePlugin& operator=(const WindowStatePlugin&) = delete;

    // Applies the stored state of `label` to a window that has not been shown yet. A position is
    // applied only when it lies on a connected monitor. Visibility is recorded but not applied:
    // when a window appears is its owner's decision (the start-up reveal, starting hidden).
    void restore(GtkWindow* window, const std::string& label);

    // Follows the window until it is destroyed; its last state is then kept for the next save.
    void track(GtkWindow* window, const std::string& label);

    // Takes the `flags` properties of every open window into the stored state, then writes the
    // whole file atomically, creating its folder when needed.
    Result<void> save(unsigned flags);

    unsigned flags() const { return flags_; }

private:
    struct Tracked;  // a followed window, with what it last reported
    bool accepts(const std::string& label) const;
    void load();

    std::filesystem::path state_file_;
    unsigned flags_;
    LabelFilter filter_;
    std::map<std::string, WindowStateRecord> records_;
    std::map<GtkWindow*, std::unique_ptr<Tracked>> tracked_;
};

}  // namespace vanu::platform
