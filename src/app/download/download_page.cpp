#include "app/download/download_page.h"

#include <cstdio>
#include <memory>

#include "app/window/window_ops.h"
#include "platform/application.h"
#include "platform/main_thread.h"
#include "util/diagnose.h"

namespace vanu::download {

WindowPage::WindowPage(std::string label)
    : label_(std::move(label)), cookies_(platform::WebViewCookies::for_window(label_)) {}

std::optional<std::string> WindowPage::current_url() {
    auto address = std::make_shared<std::optional<std::string>>();
    // page_url runs its probe inline on the main thread; the window is found there, by label, so a
    // window closed meanwhile is never touched.
    bool answered = platform::run_on_main_thread_and_wait(
        [address, label = label_] {
            if (platform::Window* window = platform::find_window(label)) *address = page_url(*window);
        },
        std::chrono::milliseconds(500));
    if (!answered) return std::nullopt;
    return *address;
}

void WindowPage::run_script(std::string source) {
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
