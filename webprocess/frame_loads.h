// The load stages of every frame's documents, told to the page's view for navigation events while
// the UI process asks for them.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace vanu::webprocess {

// Starts reporting when `reported`, and follows the UI process's later word on it.
void watch_frame_loads(WebKitWebExtension* extension, bool reported);
// A frame of the page has a new document (its main world was set up).
void frame_document_started(WebKitWebPage* page, WebKitFrame* frame);
// Handles the frame-tree question of a page; false for any other message.
bool handle_frame_loads_message(WebKitWebPage* page, WebKitUserMessage* message);

}  // namespace vanu::webprocess
