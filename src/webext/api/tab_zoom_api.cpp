// Tab zoom: one zoom per tab, the app's own, so that tabs.setZoom changes what the zoom keys change
// (and is kept for the site the same way), and the user's zoom keys fire tabs.onZoomChange.
#include <webkit2/webkit2.h>

#include <cmath>

#include "vanu_webext_scripts.h"
#include "webext/api/api_state.h"

namespace vanu::webext {

using nlohmann::json;

namespace {

// Key under which a view's ZoomWatch is stored; watch_zoom checks it, so each view gets one watch
// and one signal handler.
constexpr const char* kZoomWatchKey = "vanu-ext-api-zoom";

// What getZoomSettings reports; the object is built on the first call and shared after that.
const json& zoom_settings() {
    static const json settings = {{"mode", "automatic"}, {"scope", "per-origin"}, {"defaultZoomFactor", 1.0}};
    return settings;
}

// Per-view record for onZoomChange: the last zoom level seen, plus weak references, so that a view
// outliving the API state or its tab broadcasts nothing.
struct ZoomWatch {
    std::weak_ptr<ApiState> state;
    std::weak_ptr<ExtTab> tab;
    double level = 1.0;
};

// Carried through the asynchronous script call of setZoom; the view is held weakly, so a view
// destroyed meanwhile is never touched.
struct ZoomCall {
    Reply reply;
    GWeakRef view;
    double factor = 1.0;
};

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* zoom = static_cast<ZoomWatch*>(data);
    // The level is stored before the liveness check, so the next change is compared with the
    // current value even when this one was not broadcast.
    const double before = zoom->level;
    zoom->level = webkit_web_view_get_zoom_level(view);
    auto alive = zoom->state.lock();
    auto tab = zoom->tab.lock();
    // A notify that leaves the level unchanged (1.25 to 1.25) differs by under 1e-9 and fires
    // nothing.
    if (!alive || !tab || std::abs(before - zoom->level) < 1e-9) return;
    // The view's zoom level is reported as the factor, with the same mode and scope as
    // zoom_settings.
    const json change = {{"tabId", alive->controller->tab_id(tab)},
                         {"oldZoomFactor", before},
                         {"newZoomFactor", zoom->level},
                         {"zoomSettings", {{"mode", "automatic"}, {"scope", "per-origin"}}}};
    alive->broadcast_all("tabs.onZoomChange", json::array({change}));
}

}  // namespace

// Does nothing without a tab or view, and nothing on a view already watched, so the handler is
// never connected twice.
void watch_zoom(ApiState& state, const std::shared_ptr<ExtTab>& tab) {
    WebKitWebView* view = tab ? tab->web_view() : nullptr;
    if (!view || g_object_get_data(G_OBJECT(view), kZoomWatchKey)) return;
    // Seeded from the view's present zoom, so the first change has a real old factor.
    auto* watch = new ZoomWatch{state.weak_from_this(), tab, webkit_web_view_get_zoom_level(view)};
    // The watch lives as the view's object data; the deleter frees it when the view drops that
    // data.
    g_object_set_data_full(
        G_OBJECT(view), kZoomWatchKey, watch, +[](gpointer data) { delete static_cast<ZoomWatch*>(data); });
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), watch);
}

// Content scripts are rejected; the tab comes from argument 0. Every method attaches the watch
// first, so a later zoom by the user fires onZoomChange.
void handle_tab_zoom(ApiState& state, const ApiCall& call, const Reply& reply) {
    const std::string& method = call.method;
    if (call.sender.kind == SenderKind::ContentScript) return reply.reject("Not supported: tabs." + method);
    std::string error;
    auto tab = state.tab_by_id(call, arg(call, 0), error);
    if (!tab) return reply.reject(error);
    WebKitWebView* view = tab->web_view();
    if (!view) return reply.reject("The tab is closed");
    watch_zoom(state, tab);
    if (method == "getZoom") {
        reply.resolve(webkit_web_view_get_zoom_level(view));
    } else if (method == "getZoomSettings") {
        reply.resolve(zoom_settings());
    } else if (method == "setZoomSettings") {
        // A missing mode or scope counts as the supported value, so setZoomSettings with {}
        // resolves.
        const json& asked = arg(call, 1).is_object() ? arg(call, 1) : json::object();
        // Only what the app does: automatic zoom, kept per site.
        if (asked.value("mode", std::string("automatic")) != "automatic" ||
            asked.value("scope", std::string("per-origin")) != "per-origin")
            return reply.reject("Not supported: only the automatic mode with the per-origin scope");
        reply.resolve();
    } else if (method == "setZoom") {
        if (!arg(call, 1).is_number()) return reply.reject("Zoom value is out of range.");
        double factor = arg(call, 1).get<double>();
        // Zero asks for the default: setZoom(tab, 0) zooms to 1.0, sent as 100 percent.
        if (factor == 0) factor = 1.0;
        // The range is inclusive: 0.25 and 5 pass, 0.24 is rejected.
        if (factor < 0.25 || factor > 5) return reply.reject("Zoom value is out of range.");
        const std::string body(vanu::webext_scripts::app_zoom_js);
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        // Percent is rounded to one decimal: 1.2345 gives 1234.5, rounded to 1235, then 123.5.
        g_variant_dict_insert(&args, "percent", "d", std::round(factor * 1000) / 10);
        // Owned by the callback, which frees it through unique_ptr.
        auto* pending = new ZoomCall{reply, {}, factor};
        g_weak_ref_init(&pending->view, view);
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ZoomCall> done(static_cast<ZoomCall*>(data));
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                // Only a true result means the app's script applied the zoom; any other value, or
                // a failed call with no value, falls back to the view's own zoom.
                const bool by_app = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                if (value) g_object_unref(value);
                // A page without the app's scripts: the view's zoom alone.
                if (!by_app) {
                    // A new reference, or null if the view has been destroyed.
                    auto* target = static_cast<WebKitWebView*>(g_weak_ref_get(&done->view));
                    if (target) {
                        webkit_web_view_set_zoom_level(target, done->factor);
                        g_object_unref(target);
                    }
                }
                // The weak reference is cleared before the ZoomCall is destroyed.
                g_weak_ref_clear(&done->view);
                // Resolves on every path, including when the view is already gone.
                done->reply.resolve();
            },
            pending);
    } else {
        reply.reject("Not supported: tabs." + method);
    }
}

}  // namespace vanu::webext
