/*
 * Keeps two process-wide objects, the multi-window state and the last download, each created at
 * most once by its manage function and reached through an accessor that returns null until then.
 */
#include "app/state/app_state.h"

namespace vanu {
namespace {
std::unique_ptr<MultiWindowState> multi_window;
std::unique_ptr<LastDownload> download;
}  // namespace

void LastDownload::set(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

std::optional<std::string> LastDownload::get() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void manage_multi_window_state(FrameworkConfig framework, VanuConfig config) {
    // A second call keeps the first copies and drops its arguments.
    if (multi_window) return;
    multi_window = std::make_unique<MultiWindowState>();
    multi_window->framework = std::move(framework);
    multi_window->config = std::move(config);
}

MultiWindowState* multi_window_state() { return multi_window.get(); }

void manage_last_download() {
    if (!download) download = std::make_unique<LastDownload>();
}

LastDownload* last_download() { return download.get(); }

}  // namespace vanu
