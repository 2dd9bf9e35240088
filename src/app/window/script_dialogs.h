// A page's alert, confirm and prompt answered by native dialogs in the interface language.
#pragma once

#include "platform/window/script_dialogs.h"
#include "platform/window/window.h"
#include "util/language_kind.h"

namespace vanu::script_dialogs {

// "OK"/"Cancel", or "好"/"取消" for both Chinese variants.
platform::ScriptDialogTexts texts_for(LanguageKind language);

// Installs the dialogs on the window's web view; a failure is reported and the page's dialogs then
// show nothing.
void install(platform::Window& window);

}  // namespace vanu::script_dialogs
