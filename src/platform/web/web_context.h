// The process's one WebKit web context: website data folders, proxy, web-process sandbox, the
// web-process extension that carries the command bridge, and the app-local pages scheme.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vanu::platform {

// App-local pages are served at kLocalScheme "://" kLocalHost, a secure origin of our own.
inline constexpr std::string_view kLocalScheme = "vanu-app";
inline constexpr std::string_view kLocalHost = "localhost";

// One embedded file of the app-local pages.
struct LocalAsset {
    std::string bytes;
    std::string mime_type;  // "" = guessed from the file name
};

struct WebContextOptions {
    // Names the folders: website data in $XDG_DATA_HOME/<identifier>/webkit, cache in
    // $XDG_CACHE_HOME/<identifier>.
    std::string identifier = "vanu";
    // Nothing is written to disk for the whole process (the first window is incognito).
    bool ephemeral = false;
    // Used when not empty and a valid absolute URL; anything else is ignored silently.
    std::string proxy_url;
};

// The app-local pages: path ("/index.html", "/js/app.js") -> file; "/" serves "/index.html".
// Without any, every app-local address shows a short page saying so. Main thread; set before the
// first window, the table then lives as long as the process.
void set_local_assets(std::map<std::string, LocalAsset> assets);

// Sets the options the context is made with. The context is made when web_context() is first
// called; until then the last options given count. Returns false, changing nothing, once the
// context exists. Main thread.
bool configure_web_context(WebContextOptions options);

// The context every web view of the process uses, made on first use. Without configure_web_context
// it is ephemeral and writes nothing. Main thread.
WebKitWebContext* web_context();

// Runs `hook` with the process's web context once it is made, or at once when it exists: for
// what must be in place before the first web view (URI schemes). Main thread.
void when_web_context_made(std::function<void(WebKitWebContext*)> hook);

// "vanu-app://localhost": the origin of the app-local pages.
std::string local_origin();

// The folder the web-process extension is loaded from: the build tree's when this program runs
// from the build tree, else the installed one.
std::string web_process_extension_dir();

}  // namespace vanu::platform
