/*
 * Reaches a download's window only by its label: the address is asked of the platform, and scripts
 * are posted to the main thread, which looks the window up again before running them.
 */
#include "app/download/download_page.h"

#include <cstdio>
#include <memory>

#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "util/diagnose.h"

namespace vanu::download {

WindowPage::WindowPage(std::string label)
    : label_(std::move(label)), cookies_(platform::WebViewCookies::for_window(label_)) {}

// Asked of the platform by label: a window closed meanwhile is never touched.
std::optional<std::string> WindowPage::current_url() { return platform::window_page_address(label_); }

void WindowPage::run_script(std::string source) {
    // Captures a copy of the label, so the task needs nothing from this object once it is posted.
    platform::post_to_main_thread([label = label_, source = std::move(source)] {
        platform::Window* window = platform::find_window(label);
        if (!window || !window->web_view()) {
            diagnose(std::string("Failed to show toast: no window labelled ") + label);
            return;
        }
        window->evaluate_script(source);
    });
}

}  // namespace vanu::download
