/*
 * Creates one WebKit web context lazily from the options given to configure_web_context, and
 * injects a page's configuration into a web view as a script. The context is kept for the rest of
 * the process. Options set after the first web_context call therefore have no effect.
 */
#include "platform/pending_bridge.h"

#include <webkit2/webkit2.h>

#include "platform/folders.h"

namespace vanu::platform {
namespace {
WebContextOptions options;
WebKitWebContext* context = nullptr;
}  // namespace

void configure_web_context(const WebContextOptions& o) { options = o; }

WebKitWebContext* web_context() {
    if (context) return context;
    // An ephemeral context keeps no website data on disk.
    if (options.ephemeral) {
        context = webkit_web_context_new_ephemeral();
    } else {
        auto data = app_data_folder(options.identifier);
        auto cache = app_cache_folder(options.identifier);
        // Site data goes in a "webkit" folder under the app data folder, and cache data in the app
        // cache folder. A folder that cannot be found passes null for that property.
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data ? join_path(*data, "webkit").c_str() : nullptr, "base-cache-directory",
            cache ? cache->c_str() : nullptr, nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        // The context keeps its own reference to the data manager, so this local reference is
        // dropped.
        g_object_unref(manager);
    }
    return context;
}

void attach_web_view(WebKitWebView* view, const PageData& data) {
    // Until the web-process carrier lands, the configuration object arrives as a user script.
    std::string source = "window.vanuConfig = " + data.config_json + ";";
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Injected at document start in every frame, so the configuration is set before the page's own
    // scripts run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace vanu::platform
