// What a web view is built from when it belongs to an extension controller: the record the window
// builder turns into a WebKitWebView (our stand-in for a web-view configuration carrying a
// web-extension controller). Holds only toolkit pointers, so every layer can pass it on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace vanu::webext {

class Controller;

// The object data key under which a built view carries its Controller* (see controller_of).
inline constexpr const char* kControllerTag = "vanu-ext-controller";

struct WebViewConfig {
    // Both hold a reference of their own (released with the last copy).
    std::shared_ptr<WebKitWebContext> context;
    std::shared_ptr<WebKitUserContentManager> user_content_manager;  // fresh for each config
    Controller* controller = nullptr;                                // the tag of the built view
    std::vector<std::string> cors_allowlist;
    // Popups: the opener's view, whose web process the new view shares.
    WebKitWebView* related_view = nullptr;
    // Popups: the address the opener asked for, which WebKit loads into the view itself.
    std::string requested_address;
    // Run by whoever builds the view, right after it exists and before its first load: tags it and
    // connects the engine's signals. make_web_view runs it itself.
    std::function<void(WebKitWebView*)> on_created;
};

// Builds the view from the record (a floating reference, as g_object_new gives) and runs
// on_created. Main thread.
WebKitWebView* make_web_view(const WebViewConfig& config);

// Whether the user pressed a key or a mouse button in the view, or touched it, within the last five
// seconds (as long as a page's user activation lasts): input from the display, which no script of
// the page can make. Views built by make_web_view only.
bool has_recent_user_input(WebKitWebView* view);

// The address of the document the view shows now, which is where a script sent to it runs: set
// when a load commits (and by same-document moves), not when it starts. Nothing while a load is on
// its way, when the document that would run a script is not yet known, and nothing for a view
// make_web_view did not build or that has shown no document.
std::optional<std::string> committed_address(WebKitWebView* view);

// The view that opened this one as a popup while it lives; nullptr for a view no page opened, and
// for one make_web_view did not build.
WebKitWebView* opener_of(WebKitWebView* view);
// The view with the page number among those `opener` opened, and theirs in turn; nullptr when none.
// Popups share their opener's content manager, so its messages name the view that sent them.
WebKitWebView* opened_view(WebKitWebView* opener, std::uint64_t page_id);

// A popup's requested address until its first document commits: what extensions see of a tab that
// has not started its load yet. nullopt for other views, and once a document has been shown.
std::optional<std::string> requested_address(WebKitWebView* view);

// The controller a view was built for, or nullptr (views built without one, or by another engine).
Controller* controller_of(WebKitWebView* view);

}  // namespace vanu::webext
