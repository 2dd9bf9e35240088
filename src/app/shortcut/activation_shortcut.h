// The activation shortcut: one key combination, anywhere on the desktop, that shows or hides
// every window.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "app/state/startup_revealed.h"
#include "platform/application/application.h"
#include "platform/desktop/global_shortcut.h"

namespace vanu {

// The instant of the last accepted press; starts at registration, so a press within 300 ms of
// start-up is ignored.
struct ShortcutDebounce {
    std::mutex mutex;
    std::chrono::steady_clock::time_point last;
};

struct ActivationShortcut {
    platform::Accelerator shortcut;
    StartupRevealedFlag flag;
    std::shared_ptr<ShortcutDebounce> debounce;
};

inline constexpr std::chrono::milliseconds shortcut_debounce{300};

// Parses, registers and binds the shortcut; reports a failure and goes on without it.
void set_global_shortcut(platform::Application& app, const std::string& text, const StartupRevealedFlag& flag);

// Acts on presses only: a release would undo a press held longer than the debounce.
void handle_activation_shortcut(platform::Application& app, const ActivationShortcut& state,
                                const platform::ShortcutEvent& event,
                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vanu
