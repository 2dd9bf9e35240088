// The extension host: one per process, joining the app's web views to the extension engine.
#pragma once

namespace vanu::extensions {

// Whether browser extensions can run at all: the engine is built in.
bool extensions_supported();

}  // namespace vanu::extensions
