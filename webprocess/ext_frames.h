// The frames of the extensions' content-script worlds: each frame's world learns its frame and
// document, and the UI process reaches the world of any frame, not only the top one.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace vanu::webprocess {

// A frame of the page has a document (its main world was set up).
void note_frame(WebKitWebPage* page, WebKitFrame* frame);
// The page has gone: its frames with it.
void forget_page(guint64 page_id);
// A content world was set up in a frame of the page: the frame is remembered for the world, and the
// frame's helpers object there (`__vanuFrame`) gets its frameId and documentId.
void describe_frame(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, JSCValue* helpers);
// The frame as extensions number frames: 0 for the top frame.
guint64 extension_frame_id(WebKitFrame* frame);
// The id of the document the frame shows now, made at first sight: 32 hexadecimal digits.
std::string frame_document_id(WebKitFrame* frame);
// The page's frames that have had a document and are still there (new references).
std::vector<WebKitFrame*> page_frames(WebKitWebPage* page);
// Handles the extension-world messages of a page; false for any other message.
bool handle_ext_frames_message(WebKitWebPage* page, WebKitUserMessage* message);

}  // namespace vanu::webprocess
