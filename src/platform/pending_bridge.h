// The web context and the per-view page data carried to the web process.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vanu::platform {

struct WebContextOptions {
    std::string identifier;
    bool ephemeral = false;
    std::string proxy_url;
};

void configure_web_context(const WebContextOptions& options);
WebKitWebContext* web_context();

struct PageData {
    std::string label;
    bool is_popup = false;
    std::string config_json;
};

// Called before the view's first load.
void attach_web_view(WebKitWebView* view, const PageData& data);

}  // namespace vanu::platform
