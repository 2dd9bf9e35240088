// Native dialogs for a page's alert, confirm and prompt, modal to the web view's window.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

// The two button texts, asked for each dialog (the interface language may change in between).
struct ScriptDialogTexts {
    std::string ok;
    std::string cancel;
};

// From now on the view's alert, confirm and prompt open a dialog of our own in place of the engine's
// in-page one. The page waits until it is answered; the first button accepts, Escape or the
// dialog's close cancels, and a dialog whose window goes away answers as cancelled.
// Main thread only.
Result<void> install_script_dialogs(WebKitWebView* view, std::function<ScriptDialogTexts()> texts);

}  // namespace vanu::platform
