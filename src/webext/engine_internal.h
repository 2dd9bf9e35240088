// Pieces the engine's own files share: weak references, what a loaded context runs, the script
// that opens the bridge in each world, and the native end of that bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webext/context.h"

namespace vanu::webext {

class WeakObject {
public:
    explicit WeakObject(gpointer object) { g_weak_ref_init(&ref_, object); }
    ~WeakObject() { g_weak_ref_clear(&ref_); }
    WeakObject(const WeakObject&) = delete;
    WeakObject& operator=(const WeakObject&) = delete;
    // A new reference, or nullptr once the object is gone.
    gpointer get() const { return g_weak_ref_get(&ref_); }

private:
    mutable GWeakRef ref_;
};

struct ContextState {
    std::string token;                    // proves a message comes from a script the engine injected
    WebKitWebView* background = nullptr;  // strong
    bool background_ready = false;
    std::vector<std::unique_ptr<WeakObject>> pages;             // views of its own pages
    const std::map<std::string, std::string>* files = nullptr;  // the extension's content-script sources
    std::string content_bridge;                                 // bridge_source for the content world
    std::string api_shim;                                       // the API layer's shim, named for user scripts
    // Scripts the extension registered at run time (their matches already cut to its host
    // permissions), injected after the manifest's, and their files' texts by path as given.
    std::vector<ContentScript> registered;
    std::map<std::string, std::string> registered_files;
    ~ContextState();
};

// FramedPages: the extension's own pages framed into the web pages of a tab, whose content world
// has the same handler name on the same content manager (the two need names of their own).
enum class WorldKind { Content, Pages, FramedPages };

// The script that opens the engine's `__vanuExt` in a world, with the context's data; the API
// layer's shim runs after it, as a script of its own.
std::string bridge_source(const Context& context, WorldKind kind);
// An engine script with `data` put in place of its marker: JSON on one line, so that the script's
// lines stay those of its file.
std::string script_with_data(std::string_view script, std::string_view marker, const nlohmann::json& data);
// The address an engine script is evaluated under, so that stack frames name its file.
std::string engine_script_uri(std::string_view file_name);
// The text of a user script named `uri` in stack frames (WebKit gives user scripts no address).
std::string named_user_script(std::string_view text, std::string_view uri);
// The name of the context's message handler in worlds of the kind.
std::string handler_name(const std::string& label, WorldKind kind);
std::string handler_name(const Context& context, WorldKind kind = WorldKind::Content);
// Registers the reply-capable handler on the manager for the world ("" = main world) and routes its
// messages to the controller's API registry.
void connect_bridge(WebKitUserContentManager* ucm, Controller* controller, const std::string& label,
                    const std::string& world, WorldKind kind);
void disconnect_bridge(WebKitUserContentManager* ucm, const std::string& label, const std::string& world,
                       WorldKind kind = WorldKind::Content);

// The view a manager was built into (a new reference), or nullptr.
WebKitWebView* view_of_manager(WebKitUserContentManager* ucm);
void set_view_of_manager(WebKitUserContentManager* ucm, WebKitWebView* view);

std::string ui_language();

// Runs the context's document_idle scripts that match `url` in the view's top frame, once per
// document.
void run_idle_scripts(const Context& context, WebKitWebView* view, const std::string& url);
// The context's background has started: a page when it has loaded, a service worker when its top
// level has run.
void background_started(Controller& controller, const std::string& label);

// The context's registered scripts changed: the views' content managers take the new set, which
// applies from each view's next document on (documents already loaded keep what they ran).
void refresh_content_scripts(Context& context);

// Opens the bridge (and the shim) in the content world of the view's top frame, where no
// document_start or document_end script of the context may have opened it.
void open_content_world(const Context& context, WebKitWebView* view);

}  // namespace vanu::webext
