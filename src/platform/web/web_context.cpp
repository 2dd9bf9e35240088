/*
 * Creates and holds the single process-wide WebKit web context, which is made lazily on the first
 * web_context() call. Options given to configure_web_context beforehand decide between persistent
 * and ephemeral website data and set the proxy. Without that call the context is ephemeral.
 * Creation wires the web-process extension directory, the sandbox and the per-process start data,
 * and it registers the local scheme that serves app assets from an in-memory map. Hooks queued
 * through when_web_context_made run once, right after creation, and any hook added later runs at
 * once.
 */
#include "platform/web/web_context.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/desktop/folders.h"
#include "platform/web/command_bridge.h"
#include "platform/web/scheme_response.h"
#include "util/diagnose.h"
#include "util/proc_self.h"

namespace vanu::platform {
namespace {

// The extension library looked for in each candidate directory.
constexpr const char* kExtensionFile = "libvanu_webprocess.so";

// context stays null until web_context(). configured records whether options were ever given; a
// context made without them is ephemeral. assets are keyed by request path, such as "/index.html".
struct ContextState {
    WebKitWebContext* context = nullptr;
    bool configured = false;
    WebContextOptions options;
    std::map<std::string, LocalAsset> assets;
    std::vector<std::function<void(WebKitWebContext*)>> hooks;
};

ContextState& state() {
    static ContextState s;
    return s;
}

// The error_code overload turns a filesystem failure into false rather than an exception.
bool has_extension(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(join_path(dir, kExtensionFile), ec);
}

// A missing path, or "/", maps to "/index.html". A URI that fails to parse, or that names another
// host, counts as not ours.
void serve_local_page(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (path.empty() || path == "/") path = "/index.html";

    // Only the one host is ours; anything else under the scheme is not found.
    bool our_host = false;
    if (g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr))
        our_host = g_strcmp0(g_uri_get_host(parsed), std::string(kLocalHost).c_str()) == 0;
    const auto& assets = state().assets;
    auto it = our_host ? assets.find(path) : assets.end();

    g_autoptr(GBytes) bytes = nullptr;
    std::string mime;
    guint status = 200;
    // The empty-map case is checked first, so without assets every request, whatever its host,
    // gets the HTML page with status 404.
    if (assets.empty()) {
        // A build without app pages says so in the window rather than leaving an engine error.
        static const char none[] =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>No app pages</title></head>"
            "<body><p>This build carries no app pages.</p></body></html>";
        // sizeof minus one leaves out the array's terminating NUL.
        bytes = g_bytes_new_static(none, sizeof none - 1);
        mime = "text/html";
        status = 404;
    } else if (it == assets.end()) {
        static const char not_found[] = "Not Found";
        bytes = g_bytes_new_static(not_found, sizeof not_found - 1);
        mime = "text/plain";
        status = 404;
    } else {
        // The map lives as long as the process, so the bytes need no copy.
        bytes = g_bytes_new_static(it->second.bytes.data(), it->second.bytes.size());
        mime = it->second.mime_type;
        // Without a stored type, the type is guessed from the path name alone, with no content
        // passed. When even that fails, the type is application/octet-stream.
        if (mime.empty()) {
            gboolean uncertain = FALSE;
            g_autofree gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
            g_autofree gchar* guessed = type ? g_content_type_get_mime_type(type) : nullptr;
            mime = guessed ? guessed : "application/octet-stream";
        }
    }
    answer_scheme_request(request, status, bytes, mime);
}

// WebKit asks for the extension's start data each time it starts a web process: it carries the
// page data of every attached web view, so a process started later (a process swap) knows them.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
    // Runs once per started web process, so each one receives the views attached up to that
    // moment.
    webkit_web_context_set_web_extensions_initialization_user_data(context, web_process_initialization_data());
}

}  // namespace

// The order of checks: the build directory wins when the executable lies under the build
// directory's parent and the extension is there. Then the install directory is used if it has the
// extension, then the build directory. Otherwise the install directory is returned even without
// the extension. Example: build dir "/w/b/webprocess" gives the prefix "/w/b/", which "/w/b/app"
// matches through rfind at 0.
std::string web_process_extension_dir() {
    std::string build_dir = VANU_WEBPROCESS_BUILD_DIR;
    std::string install_dir = VANU_WEBPROCESS_INSTALL_DIR;
    const std::string build_root = std::filesystem::path(build_dir).parent_path().string() + "/";
    const std::string exe = self_executable_path();
    if (exe.rfind(build_root, 0) == 0 && has_extension(build_dir)) return build_dir;
    if (has_extension(install_dir)) return install_dir;
    if (has_extension(build_dir)) return build_dir;
    return install_dir;
}

// Refused with false once the context exists, because the options are read only at creation.
bool configure_web_context(WebContextOptions options) {
    ContextState& s = state();
    if (s.context) return false;
    s.options = std::move(options);
    s.configured = true;
    return true;
}

namespace {

// The data manager, and in `cookie_file` the file its cookies are kept in ("" when ephemeral).
WebKitWebsiteDataManager* make_data_manager(const WebContextOptions& options, bool ephemeral,
                                            std::string& cookie_file) {
    // An ephemeral manager leaves cookie_file empty, so make_context sets no persistent cookie
    // storage.
    if (ephemeral) return webkit_website_data_manager_new_ephemeral();
    auto data = app_data_folder(options.identifier);
    auto cache = app_cache_folder(options.identifier);
    // A missing data or cache folder degrades to ephemeral storage rather than failing, and the
    // error text is reported.
    if (!data || !cache) {
        diagnose(std::string("No folder for website data (") + (!data ? data.error() : cache.error()) +
                 "); nothing of it is kept");
        return webkit_website_data_manager_new_ephemeral();
    }
    const std::string data_dir = join_path(*data, "webkit");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache->c_str(), nullptr);
    // A failure to create the folder is only reported; the manager and the cookie path are still
    // returned.
    if (auto made = create_folders(data_dir); !made)
        diagnose(std::string("Cannot create ") + data_dir + ": " + made.error());
    cookie_file = join_path(data_dir, "cookies.sqlite");
    return manager;
}

WebKitWebContext* make_context(ContextState& s) {
    const WebContextOptions& options = s.options;
    std::string cookie_file;
    g_autoptr(WebKitWebsiteDataManager) manager =
        make_data_manager(options, options.ephemeral || !s.configured, cookie_file);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The cookie store and the proxy are handed over once the engine has set itself up: either
    // starts the network process, whose start would otherwise compete with that set-up. Both are
    // in place before any web view exists.
    if (!cookie_file.empty())
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // A proxy URL that is not a valid absolute URI is ignored, and the default proxy settings
    // stay.
    if (!options.proxy_url.empty() && g_uri_is_valid(options.proxy_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        g_autoptr(WebKitNetworkProxySettings) proxy =
            webkit_network_proxy_settings_new(options.proxy_url.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    }

    // A missing extension is reported but still configured, so the context is made anyway and
    // pages get no bridge.
    const std::string extension_dir = web_process_extension_dir();
    if (!has_extension(extension_dir))
        diagnose(std::string("The web-process extension was not found in ") + extension_dir +
                 "; pages cannot reach native code");
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
    // The extension directory is added to the sandbox read-only, since the third argument is TRUE,
    // so web processes can load the library.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, extension_dir.c_str(), TRUE);

    const std::string scheme(kLocalScheme);
    // The scheme is marked secure and CORS-enabled, so pages under it count as secure contexts and
    // their cross-origin fetches follow CORS.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

}  // namespace

// s.context is set before the hooks run, so a hook that calls web_context() gets the same context.
// The hooks are cleared so that each runs once.
WebKitWebContext* web_context() {
    ContextState& s = state();
    if (!s.context) {
        s.context = make_context(s);
        for (auto& hook : s.hooks) hook(s.context);
        s.hooks.clear();
    }
    return s.context;
}

// Runs at once when the context exists, otherwise queues the hook for web_context().
void when_web_context_made(std::function<void(WebKitWebContext*)> hook) {
    ContextState& s = state();
    if (s.context) {
        hook(s.context);
    } else {
        s.hooks.push_back(std::move(hook));
    }
}

// The map is read at request time, so the assets set here are what serve_local_page answers with
// from then on.
void set_local_assets(std::map<std::string, LocalAsset> assets) { state().assets = std::move(assets); }

// The scheme and host joined as "<scheme>://<host>", the origin under which serve_local_page
// answers.
std::string local_origin() { return std::string(kLocalScheme) + "://" + std::string(kLocalHost); }

}  // namespace vanu::platform
