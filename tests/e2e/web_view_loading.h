// Loads an address in a web view and waits, bounded, until the load has finished.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "main_loop.h"

namespace vanu::test {

inline bool load_and_wait(WebKitWebView* view, const std::string& url) {
    bool finished = false;
    gulong id =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &finished);
    webkit_web_view_load_uri(view, url.c_str());
    bool ok = pump_until([&] { return finished; });
    g_signal_handler_disconnect(view, id);
    return ok;
}

}  // namespace vanu::test
