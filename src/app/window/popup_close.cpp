#include "app/window/popup_close.h"

#include <chrono>

#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/window/page_close.h"
#include "util/diagnose.h"

namespace vanu::popup_close {

void install(platform::Window& popup) {
    if (!popup.web_view()) {
        diagnose("Failed to access WKWebView for its popup close: the window has no web view");
        return;
    }
    platform::set_page_close_hook(popup, [label = popup.label()] { did_close(label); });
}

void did_close(const std::string& label) {
    platform::Window* popup = platform::find_window(label);
    if (!popup) return;
    // Gone from the screen at once; the close itself waits a moment, so the page's last work (a
    // message to its opener on the way out) is not cut off.
    popup->hide();
    platform::run_after(std::chrono::seconds(1), [label] {
        if (platform::Window* w = platform::find_window(label)) w->request_close();
    });
}

}  // namespace vanu::popup_close
