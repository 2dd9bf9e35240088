/*
 * Gives a window's web view native alert, confirm and prompt dialogs. The button labels come
 * through a callback, so the preferred language is read when the platform asks for them rather
 * than once at install.
 */
#include "app/window/script_dialogs.h"

#include <string>

#include "app/language/language.h"
#include "util/diagnose.h"

namespace vanu::script_dialogs {

platform::ScriptDialogTexts texts_for(LanguageKind language) {
    // Any language other than English gets the Chinese labels.
    if (language == LanguageKind::English) return {"OK", "Cancel"};
    return {"好", "取消"};
}

void install(platform::Window& window) {
    if (!window.web_view()) {
        diagnose("Failed to access WKWebView for its script dialogs: the window has no web view");
        return;
    }
    auto installed =
        platform::install_script_dialogs(window.web_view(), [] { return texts_for(preferred_language_kind()); });
    if (!installed) diagnose("Failed to install a script dialog on the UI delegate.");
}

}  // namespace vanu::script_dialogs
