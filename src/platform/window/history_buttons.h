// Back and forward buttons at the start of a window's title bar, following its web view's history.
#pragma once

#include <functional>
#include <string>

#include "platform/window/window.h"
#include "util/result.h"

namespace vanu::platform {

struct HistoryButtonTexts {
    std::string back;
    std::string forward;
};

// What went wrong when the buttons could not be added.
enum class HistoryButtonsFailure { NoTitleBar, NoWebView };

// Adds the two buttons (chevrons in the theme's text colour; the texts as tooltip and accessible
// name), each sensitive exactly while the web view can step that way. A click calls `step` with
// true for back. Main thread only.
Result<void> add_history_buttons(Window& window, const HistoryButtonTexts& texts,
                                 std::function<void(bool backward)> step, HistoryButtonsFailure* failure = nullptr);

}  // namespace vanu::platform
