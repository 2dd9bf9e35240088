/*
 * Builds the first configured window under a given label, shows, hides, restores and toggles all
 * windows, and remembers the main window's last web address across launches. Full screen from the
 * first window configuration is applied at most once per label per process, through a label list
 * guarded by a mutex that show_window and restore_all_windows both reach. save_last_url writes an
 * http or https address into the app data folder, and read_last_url reads it back on a later
 * launch.
 */
#include "app/window/window_ops.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/state/app_state.h"
#include "app/window/window_builder.h"
#include "platform/base/main_thread.h"
#include "platform/desktop/folders.h"
#include "util/atomic_file.h"
#include "util/diagnose.h"
#include "util/text_file.h"
#include "util/url.h"

namespace vanu {
namespace {

std::mutex fullscreen_mutex;
// Labels already given the configured full screen; entries are never removed, so a reused label is
// not put back into full screen.
std::vector<std::string> fullscreen_applied;

bool is_http_or_https(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

}  // namespace

// Only the first window configuration is read; an empty list or a url_type other than "web" or
// "local" fails before anything is built.
Result<platform::Window*> create_window_for_url_type(platform::Application& app, const VanuConfig& config,
                                                     const FrameworkConfig& framework, const std::string& label) {
    if (config.windows.empty()) return fail("vanu.json must define at least one window configuration");
    const std::string& url_type = config.windows.front().url_type;
    if (url_type != "web" && url_type != "local")
        return fail("url_type must be 'web' or 'local', got '" + url_type + "'");
    WindowRequest request;
    // Either accepted type builds the same request: an app-page start with the first
    // configuration's url, hidden until shown.
    request.start = StartAddress{StartAddress::Kind::AppPage, config.windows.front().url};
    request.label = label;
    request.visible = false;
    return build_window(app, config, framework, request);
}

void show_window(platform::Window& window) {
    // An already visible window gets neither full screen nor focus again.
    if (window.is_visible()) return;
    window.show();
    apply_configured_fullscreen_once(window);
    window.focus();
}

void hide_all_windows(platform::Application& app) {
    for (platform::Window* window : app.windows()) window->hide();
}

void restore_all_windows(platform::Application& app) {
    for (platform::Window* window : app.windows()) {
        // Unminimized before being shown, so a minimized window comes back on screen.
        window->unminimize();
        window->show();
        apply_configured_fullscreen_once(*window);
    }
    platform::Window* target = app.find_window(main_window_label);
    // Without a main window, focus goes to the first window in label order, the order windows()
    // returns.
    if (!target && !app.windows().empty()) target = app.windows().front();
    if (target) target->focus();
}

// One window visible and not minimized is enough to hide all; with one window minimized and
// another hidden, both are restored.
void toggle_all_windows(platform::Application& app) {
    bool any_shown = false;
    for (platform::Window* window : app.windows())
        if (window->is_visible() && !window->is_minimized()) any_shown = true;
    if (any_shown) {
        hide_all_windows(app);
    } else {
        restore_all_windows(app);
    }
}

void apply_configured_fullscreen_once(platform::Window& window) {
    MultiWindowState* state = multi_window_state();
    // Read from the shared state rather than the window, so nothing happens before that state
    // exists.
    bool wanted = state && !state->config.windows.empty() && state->config.windows.front().fullscreen;
    if (!wanted) return;
    std::lock_guard lock(fullscreen_mutex);
    for (const std::string& label : fullscreen_applied)
        if (label == window.label()) return;
    if (!window.is_fullscreen()) window.set_fullscreen(true);
    // Recorded even when the window was already in full screen, so leaving full screen later is
    // not undone on the next show.
    fullscreen_applied.push_back(window.label());
}

std::optional<std::string> page_url(platform::Window& window) { return platform::window_page_address(window.label()); }

void save_last_url(platform::Application& app) {
    platform::Window* main = app.find_window(main_window_label);
    if (!main) return;
    auto address = page_url(*main);
    if (!address) return;
    auto folder = platform::app_data_folder(app.identity().identifier);
    if (!folder) {
        diagnose(std::string("Could not save the last URL: ") + folder.error());
        return;
    }
    auto parsed = url::parse_url(*address);
    // Addresses of other schemes, such as app pages, are dropped silently and leave the previous
    // file as it was.
    if (!parsed || !is_http_or_https(*parsed)) return;
    if (auto made = platform::create_folders(*folder); !made) {
        diagnose(std::string("Could not save the last URL: ") + made.error());
        return;
    }
    // Written whole or not at all, so a crash mid-write never leaves a torn address.
    if (auto written = write_file_atomically(platform::join_path(*folder, last_url_file), *address); !written)
        diagnose(std::string("Could not save the last URL: ") + written.error());
}

std::optional<std::string> read_last_url(const std::string& identifier) {
    auto folder = platform::app_data_folder(identifier);
    if (!folder) {
        diagnose(std::string("Could not locate the last URL: ") + folder.error());
        return std::nullopt;
    }
    auto text = read_text_file(platform::join_path(*folder, last_url_file));
    if (!text) {
        // A missing file is the normal first launch and stays quiet; other read errors are
        // diagnosed.
        if (text.error() != "not found") diagnose(std::string("Could not read the last URL: ") + text.error());
        return std::nullopt;
    }
    auto parsed = url::parse_url(*text);
    if (!parsed || !is_http_or_https(*parsed)) return std::nullopt;
    // The parsed href is returned rather than the raw file text.
    return parsed->href();
}

}  // namespace vanu
