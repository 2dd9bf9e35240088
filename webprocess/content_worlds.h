// The script worlds extension content scripts run in, shared with the UI process's user scripts of
// the same name: each frame's world gets `__vanuFrame`, the native frame match of guarded
// content-script entries (the same matcher the engine uses) and the evaluation of their files.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace vanu::webprocess {

// Makes the worlds named in `names` (a string array, may be null) and those the UI process
// announces later. A world must be made here before a page's user scripts name it, or the two stay
// apart.
void watch_content_worlds(WebKitWebExtension* extension, GVariant* names);
// The content world of that name, made here; null when the UI process never named it.
WebKitScriptWorld* content_world_named(const std::string& name);

}  // namespace vanu::webprocess
