/*
 * Connects `hook` to the web view's close signal. The hook lives on the heap as the signal's data
 * and is released by the destroy notifier when the connection goes.
 */
#include "platform/window/page_close.h"

#include <webkit2/webkit2.h>

#include "platform/base/glib_closure.h"

namespace vanu::platform {

void set_page_close_hook(Window& window, std::function<void()> hook) {
    if (!window.web_view() || !hook) return;
    g_signal_connect_data(
        window.web_view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) { closure_of<void()>(data)(); }),
        give_closure(std::move(hook)), +[](gpointer data, GClosure*) { drop_closure<void()>(data); }, GConnectFlags(0));
}

}  // namespace vanu::platform
