/*
 * Parses the configured activation shortcut, registers a plug-in callback and binds the key. Any
 * failure is printed and the start continues without the shortcut. All copies of the callback's
 * state share one debounce record, and presses that come too close together are dropped before the
 * windows are toggled.
 */
#include "app/shortcut/activation_shortcut.h"

#include "app/window/window_ops.h"
#include "util/diagnose.h"

namespace vanu {

// An empty text means no shortcut is wanted.
void set_global_shortcut(platform::Application& app, const std::string& text, const StartupRevealedFlag& flag) {
    if (text.empty()) return;
    auto parsed = platform::parse_shortcut(text);
    if (!parsed) {
        diagnose("Invalid activation shortcut '" + text + "': " + parsed.error());
        return;
    }
    // last starts at registration time, so a press within shortcut_debounce of setup is ignored.
    auto debounce = std::make_shared<ShortcutDebounce>();
    debounce->last = std::chrono::steady_clock::now();
    ActivationShortcut state{*parsed, flag, debounce};
    auto added = platform::add_global_shortcut_plugin(
        [&app, state](const platform::ShortcutEvent& event) { handle_activation_shortcut(app, state, event); });
    if (!added) {
        diagnose("Failed to register global shortcut plugin '" + text + "': " + added.error() +
                 "; continuing without it.");
        return;
    }
    if (auto bound = platform::register_global_shortcut(*parsed); !bound)
        diagnose("Failed to bind global shortcut '" + text + "': " + bound.error());
}

void handle_activation_shortcut(platform::Application& app, const ActivationShortcut& state,
                                const platform::ShortcutEvent& event, std::chrono::steady_clock::time_point now) {
    // Only presses count; releases are ignored.
    if (event.state != platform::ShortcutEvent::State::Pressed) return;
    {
        std::lock_guard lock(state.debounce->mutex);
        // The mutex keeps the check and the update together. A now earlier than last counts as
        // zero elapsed time, so that press is dropped.
        auto elapsed = now > state.debounce->last ? now - state.debounce->last : std::chrono::steady_clock::duration{};
        if (elapsed < shortcut_debounce) return;
        state.debounce->last = now;
    }
    // The debounce runs before this comparison, so a press of another shortcut also resets the
    // timer.
    if (event.shortcut != state.shortcut) return;
    // The flag is set before the toggle, so the start-up reveal does not later show windows this
    // press hid.
    if (state.flag) state.flag->store(true, std::memory_order_release);
    toggle_all_windows(app);
}

}  // namespace vanu
