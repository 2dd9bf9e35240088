// The webkit-extension:// scheme: which loaded context answers for a host label, and how a request
// path becomes a file inside that extension's folder (and never outside it).
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vanu::webext {

class Context;
class Extension;

// The page that runs background scripts and service workers.
inline constexpr const char* kGeneratedBackgroundPage = "_generated_background_page.html";
// A service worker runs in a dedicated worker that this page's script starts: the worker's first
// script sits in the service worker's folder, so that its relative imports resolve as the service
// worker's own, and loads the engine's part from the root.
inline constexpr const char* kGeneratedBackgroundHost = "_generated_background_host.js";
inline constexpr const char* kGeneratedBackgroundWorker = "_generated_background_worker.js";
inline constexpr const char* kGeneratedBackgroundEngine = "_generated_background_engine.js";

// Registers the scheme (secure, CORS-enabled) on the web context; once per context.
void register_extension_scheme(WebKitWebContext* context);

// Makes the context's files reachable under its host label, or stops serving them.
void serve_context(const std::string& label, const std::shared_ptr<Context>& context);
void stop_serving(const std::string& label);

// The canonical file for a request path (still percent-encoded, with its leading "/"), inside the
// canonical folder. Errors: "Forbidden" for paths that leave the folder ("..", encoded or through
// a symbolic link), "Not found" for what is not a regular file.
Result<std::string> resolve_resource(const std::string& folder, const std::string& request_path);

// Marks a view as one of the context's own pages: it may load all of the context's files.
void mark_extension_view(WebKitWebView* view, const std::string& label);
std::string extension_view_label(WebKitWebView* view);

// The generated background page of an extension, "" when it has no background scripts or worker.
std::string generated_background_page(const Extension& extension);

// The request path of the first script of the extension's service worker, "" without one.
std::string generated_worker_path(const Extension& extension);

}  // namespace vanu::webext
