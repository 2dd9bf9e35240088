#include "webext/web_view_config.h"

#include <webkit2/webkit2.h>

namespace vanu::webext {
namespace {

constexpr const char* kLastInputKey = "vanu-ext-last-input";
constexpr gint64 kActivationMicroseconds = 5 * G_USEC_PER_SEC;

gboolean note_input(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* at = static_cast<gint64*>(g_object_get_data(G_OBJECT(widget), kLastInputKey)))
        *at = g_get_monotonic_time();
    return FALSE;  // the page still gets its input
}

void watch_input(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), kLastInputKey, g_new0(gint64, 1), g_free);
    for (const char* signal : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(view, signal, G_CALLBACK(note_input), nullptr);
}

}  // namespace

WebKitWebView* make_web_view(const WebViewConfig& config) {
    WebKitWebExtensionMode mode = WEBKIT_WEB_EXTENSION_MODE_NONE;
    if (config.mode == ExtensionMode::ManifestV2) mode = WEBKIT_WEB_EXTENSION_MODE_MANIFESTV2;
    if (config.mode == ExtensionMode::ManifestV3) mode = WEBKIT_WEB_EXTENSION_MODE_MANIFESTV3;
    const char* csp = config.content_security_policy.empty() ? nullptr : config.content_security_policy.c_str();
    WebKitWebView* view = nullptr;
    if (config.related_view) {
        // A popup shares the opener's web process (and so its web context), with a content
        // manager of its own so the controller knows which view sends.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", config.related_view,
                                            "user-content-manager", config.user_content_manager.get(), "settings",
                                            webkit_web_view_get_settings(config.related_view), nullptr));
    } else {
        view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", config.context.get(),
                                         "user-content-manager", config.user_content_manager.get(),
                                         "web-extension-mode", mode, "default-content-security-policy", csp, nullptr));
    }
    if (!view) return nullptr;
    if (!config.cors_allowlist.empty()) {
        std::vector<const gchar*> list;
        for (const auto& entry : config.cors_allowlist) list.push_back(entry.c_str());
        list.push_back(nullptr);
        webkit_web_view_set_cors_allowlist(view, list.data());
    }
    if (config.controller) g_object_set_data(G_OBJECT(view), kControllerTag, config.controller);
    watch_input(view);
    if (config.on_created) config.on_created(view);
    return view;
}

bool has_recent_user_input(WebKitWebView* view) {
    auto* at = view ? static_cast<gint64*>(g_object_get_data(G_OBJECT(view), kLastInputKey)) : nullptr;
    return at && *at != 0 && g_get_monotonic_time() - *at < kActivationMicroseconds;
}

Controller* controller_of(WebKitWebView* view) {
    if (!view) return nullptr;
    return static_cast<Controller*>(g_object_get_data(G_OBJECT(view), kControllerTag));
}

}  // namespace vanu::webext
