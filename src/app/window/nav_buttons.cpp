/*
 * Adds localized back and forward buttons to a window's title bar, wiring each press to a history
 * step on that window.
 */
#include "app/window/nav_buttons.h"

#include "app/language/language.h"
#include "app/window/navigation.h"
#include "platform/application/application.h"
#include "util/diagnose.h"

namespace vanu::nav_buttons {

platform::HistoryButtonTexts labels_for(LanguageKind language) {
    switch (language) {
        case LanguageKind::SimplifiedChinese: return {"返回", "前进"};
        case LanguageKind::TraditionalChinese: return {"上一頁", "下一頁"};
        // With no default case, a language kind not listed leaves the switch and gets the English
        // labels.
        case LanguageKind::English: break;
    }
    return {"Back", "Forward"};
}

void install(const std::string& label) {
    platform::Window* window = platform::find_window(label);
    if (!window) {
        diagnose("Failed to access the macOS window for its navigation buttons: no window " + label);
        return;
    }
    platform::HistoryButtonsFailure failure{};
    auto added = platform::add_history_buttons(
        *window, labels_for(preferred_language_kind()),
        [label](bool backward) {
            // The window is found by label on each press, so buttons of a closed window do
            // nothing.
            if (platform::Window* w = platform::find_window(label)) navigation::history_step(*w, backward);
        },
        &failure);
    if (added) return;
    // The failure out-parameter separates a missing web view from other errors, for the message.
    if (failure == platform::HistoryButtonsFailure::NoWebView) {
        diagnose("Failed to access WKWebView for its navigation buttons: " + added.error());
    } else {
        diagnose("Failed to access the macOS window for its navigation buttons: " + added.error());
    }
}

}  // namespace vanu::nav_buttons
