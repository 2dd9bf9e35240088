// The messages between the UI process and the web-process extension: names and GVariant shapes.
// Included by both sides, so the two can never disagree.
#pragma once

namespace vanu::bridge_protocol {

// UI -> page: the page's data, before its first document. (label, configuration JSON text, popup)
inline constexpr const char* kPageData = "vanu.page-data";
inline constexpr const char* kPageDataType = "(ssb)";

// Start data of every web process: (page id -> (label, configuration JSON text, popup), names of
// the script worlds extension content scripts run in, frame loads are reported (kFrameLoad)).
inline constexpr const char* kInitializationType = "(a{t(ssb)}asb)";

// UI -> every web process: whether pages report their frames' loads from now on. (reported)
inline constexpr const char* kFrameLoads = "vanu.frame-loads";
inline constexpr const char* kFrameLoadsType = "(b)";

// Page -> UI, no reply, while frame loads are reported: a stage of one frame's document. Stages:
// "committed" (a new document), "dom" (DOMContentLoaded), "completed" (the window's load event),
// "fragment" (a subframe went to another #fragment of its document). Frames as extensions number
// them; a parent of -1: none. (stage, frame id, document id, parent frame id, parent document id,
// address, time in milliseconds since the epoch)
inline constexpr const char* kFrameLoad = "vanu.frame-load";
inline constexpr const char* kFrameLoadType = "(sxsxssd)";

// UI -> page, with reply: every frame of the page with a document, as kFrameLoad describes them.
// () -> kFrameTreeReply ([(frame id, document id, parent frame id, parent document id, address)])
inline constexpr const char* kFrameTree = "vanu.frame-tree";
inline constexpr const char* kFrameTreeReply = "vanu.frame-tree-reply";
inline constexpr const char* kFrameTreeReplyType = "(a(xsxss))";

// UI -> every web process, before the first user script of a new content world is added: the
// world's name. A world the web process makes before the UI's user scripts name it is the same
// world as theirs, so its frames can be given native functions. (name)
inline constexpr const char* kScriptWorld = "vanu.script-world";
inline constexpr const char* kScriptWorldType = "(s)";

// Page -> UI: a command call from the top frame.
// (command, arguments JSON text, frame URL, frame origin text, sent by the top frame)
inline constexpr const char* kInvoke = "vanu.invoke";
inline constexpr const char* kInvokeType = "(ssssb)";
// Replies to kInvoke: the JSON value, or the error text.
inline constexpr const char* kResolve = "vanu.resolve";
inline constexpr const char* kReject = "vanu.reject";
inline constexpr const char* kReplyType = "(s)";

// Page -> UI: a passkey request.
// (the body was a text, body text, frame URL, frame origin text, sent by the top frame)
inline constexpr const char* kPasskey = "vanu.passkey";
inline constexpr const char* kPasskeyType = "(bsssb)";
// Reply to kPasskey: (reply text).
inline constexpr const char* kPasskeyReply = "vanu.passkey-reply";

// Page -> UI, no reply: a script's window.open is about to reach the engine (1: its features ask
// for a size, 0: they do not), or has returned (-1); with the width and height asked for (0: not
// given). (state, width, height)
inline constexpr const char* kWindowOpen = "vanu.window-open";
inline constexpr const char* kWindowOpenType = "(iii)";

// Page -> UI, as a right-click menu's user data: where the click was and what was selected there.
// (frame URL, selected text, the frame is the top frame)
inline constexpr const char* kContextMenuDataType = "(ssb)";

// UI -> page, with reply: the frames whose document has the world ("": every frame of the page),
// as extensions number them (0: the top frame), with their addresses.
// (world) -> kExtFramesReply ([(frame id, address)])
inline constexpr const char* kExtFrames = "vanu.ext-frames";
inline constexpr const char* kExtFramesType = "(s)";
inline constexpr const char* kExtFramesReply = "vanu.ext-frames-reply";
inline constexpr const char* kExtFramesReplyType = "(a(ts))";

// UI -> page, with reply: an event for the listeners of one frame's world.
// (world, frame id, event name, arguments JSON text) -> kExtAnswer (listened, JSON text or error)
inline constexpr const char* kExtDispatch = "vanu.ext-dispatch";
inline constexpr const char* kExtDispatchType = "(stss)";
inline constexpr const char* kExtAnswer = "vanu.ext-answer";
inline constexpr const char* kExtAnswerType = "(bs)";

// UI -> page, with reply: scripts an extension runs in one frame, in a world ("": the page's own).
// The bridge scripts run first where the world has no bridge yet; then either the files, each under
// its own address, or the function with its arguments. The answer is the last value, promises
// settled. (world, frame id, bridge [(address, text)], files [(address, text)], function text
// ("": none), arguments JSON text) -> kExtAnswer (succeeded, JSON text or error)
inline constexpr const char* kExtRun = "vanu.ext-run";
inline constexpr const char* kExtRunType = "(sta(ss)a(ss)ss)";

}  // namespace vanu::bridge_protocol
