// The bridge between extension scripts and native API handlers: what each script world sends, the
// registry the API layer fills by namespace, the one-shot reply, and native -> script events.
//
// In every extension world (background, extension pages, and the content-script world of each
// tab) the engine defines, before any other script, a non-enumerable global `__vanuExt`:
//   __vanuExt.id, .baseURL, .kind ("background" | "page" | "content"), .manifest (object),
//     .uiLanguage, .data (ApiRegistry::set_world_data)
//   __vanuExt.call(api, method, args)  -> Promise of the handler's value; rejects with an Error
//                                         whose message is the handler's error text
//   __vanuExt.addListener(fn)          fn(name, args) for native events; its return value (or
//                                      promise) can answer the event
//   __vanuExt.dispatch(name, args)     what dispatch_event runs: calls the listeners in order and
//                                      answers with the first answer that is not undefined
// The API layer's shim (ApiRegistry::set_shim) then runs, a script of its own, and builds `browser`
// and `chrome` on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vanu::webext {

class Context;
class ExtTab;

enum class SenderKind { Background, ExtensionPage, ContentScript };

struct Sender {
    SenderKind kind = SenderKind::ContentScript;
    std::shared_ptr<Context> context;
    // The sending view; valid while the handler runs (take a reference to keep it longer).
    WebKitWebView* web_view = nullptr;
    // Content scripts: the tab of the view, when the controller knows it as one.
    std::shared_ptr<ExtTab> tab;
    std::string url;        // the sending frame's address
    bool top_frame = true;  // the sending frame is the view's main frame
    // The sending frame as extensions number frames (0: the top frame; -1: not known), and its
    // document's id ("" when not known).
    std::int64_t frame_id = 0;
    std::string document_id;
    std::string world;  // the script world, "" for the main world
};

struct ApiCall {
    std::string api;     // namespace: "runtime", "storage", "tabs"...
    std::string method;  // "sendMessage", "local.get"...
    nlohmann::json args = nlohmann::json::array();
    Sender sender;
};

// The answer to one call. Copies share one answer: the first resolve/reject counts, later ones
// are ignored; when the last copy goes unanswered the call rejects with "No answer". May be kept
// and answered later on the main thread.
class Reply {
public:
    using Sink = std::function<void(Result<nlohmann::json>)>;
    explicit Reply(Sink sink);
    void resolve(nlohmann::json value = nullptr) const;
    void reject(std::string error) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

using ApiHandler = std::function<void(const ApiCall& call, Reply reply)>;

class ApiRegistry {
public:
    // One handler per namespace; a later one replaces the earlier.
    void add(std::string api_namespace, ApiHandler handler);
    bool has(const std::string& api_namespace) const;
    // Script run as it is in every extension world right after the engine's own `__vanuExt`.
    void set_shim(std::string source) { shim_ = std::move(source); }
    const std::string& shim() const { return shim_; }
    // What the API layer gives each world of a context as `__vanuExt.data` (its message tables,
    // say), made when the world's script is made.
    void set_world_data(std::function<nlohmann::json(const Context&)> make) { world_data_ = std::move(make); }
    nlohmann::json world_data(const Context& context) const {
        return world_data_ ? world_data_(context) : nlohmann::json::object();
    }
    // Runs the namespace's handler; an unknown one rejects with "Not supported: <api>.<method>".
    void dispatch(const ApiCall& call, const Reply& reply) const;

private:
    std::map<std::string, ApiHandler> handlers_;
    std::string shim_;
    std::function<nlohmann::json(const Context&)> world_data_;
};

// Runs `__vanuExt.dispatch(name, args)` in the view's top frame, in the given world ("" = main
// world), and answers with what the listeners returned (promises awaited), or an error when the
// view has no such world or the script failed. Main thread.
void dispatch_event(WebKitWebView* view, const std::string& world, const std::string& name, const nlohmann::json& args,
                    std::function<void(Result<nlohmann::json>)> done = {});

// Frames as extensions number them: 0 is the top frame; kEveryFrame stands for all of a view's.
inline constexpr std::int64_t kEveryFrame = -1;

// As dispatch_event, in one frame of the view (0: the top frame), through the web process.
void dispatch_event_to_frame(WebKitWebView* view, const std::string& world, std::int64_t frame, const std::string& name,
                             const nlohmann::json& args, std::function<void(Result<nlohmann::json>)> done = {});
struct FrameRef {
    std::int64_t id = 0;
    std::string url;  // "" when the web process did not say
};
// The frames of the view whose document has the world ("": all of them), the top frame always
// first among them.
void frames_with_world(WebKitWebView* view, const std::string& world, std::function<void(std::vector<FrameRef>)> done);

struct FrameScript {
    std::string uri;
    std::string text;
};
// Runs an extension's script in one frame of the view, in the world ("" = the page's own): the
// world's bridge scripts first where it has none, then the files, or the function with its
// arguments. Answers with the last value (promises settled), or the error.
void run_in_frame(WebKitWebView* view, const std::string& world, std::int64_t frame,
                  const std::vector<FrameScript>& bridge, const std::vector<FrameScript>& files,
                  const std::string& function, const nlohmann::json& args,
                  std::function<void(Result<nlohmann::json>)> done);
}  // namespace vanu::webext
