/*
 * Wraps a WebKit web view that is owned but never shown, for loading pages and evaluating scripts
 * off screen. A null view turns every operation into a no-op, and script evaluation then answers
 * "" at once. Script results reach the caller asynchronously through a callback carried as closure
 * data.
 */
#include "platform/web/hidden_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/glib_closure.h"

namespace vanu::platform {

HiddenWebView::HiddenWebView(WebKitWebView* view) : view_(view) {
    if (!view_) return;
    // Sinks the floating reference into an owned one, which the destructor's unref ends.
    g_object_ref_sink(view_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), 1, 1);
}

HiddenWebView::~HiddenWebView() {
    if (view_) g_object_unref(view_);
}

void HiddenWebView::load(const std::string& url) {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void HiddenWebView::evaluate_for_text(const std::string& script, std::function<void(std::string)> answer) {
    // The answer is still given, so callers can rely on exactly one callback.
    if (!view_) {
        answer("");
        return;
    }
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto callback = take_closure<void(std::string)>(data);
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            std::string text;
            if (value && jsc_value_is_string(value)) {
                g_autofree char* s = jsc_value_to_string(value);
                if (s) text = s;
            }
            (*callback)(std::move(text));
        },
        give_closure(std::move(answer)));
}

}  // namespace vanu::platform
