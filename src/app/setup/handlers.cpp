/*
 * Handles page loads, window close requests, application exit, web process ends and second
 * launches. The handlers share one StartupRevealedFlag, which is set once the main window has been
 * shown or deliberately kept hidden. Because reveal_startup_window acts only when the flag was
 * still unset, whichever comes first wins: a finished load, the three-second fallback, a close
 * that hides, or a second launch. After that, the other paths no longer reveal the window.
 */
#include "app/setup/handlers.h"

#include <chrono>
#include <cstdio>

#include "app/download/download_files.h"
#include "app/state/app_state.h"
#include "app/window/additional_windows.h"
#include "app/window/navigation.h"
#include "app/window/recovery.h"
#include "app/window/window_ops.h"
#include "platform/base/main_thread.h"
#include "util/ascii.h"

namespace vanu {
namespace {

// Compares the first six characters case-insensitively, so "About:blank" matches; a URL shorter
// than six characters never does.
bool scheme_is_about(const std::string& url) {
    if (url.size() < 6) return false;
    return ascii_lower(url.substr(0, 6)) == "about:";
}

}  // namespace

// exchange returns the previous value, so only the first call for a given flag posts the show.
void reveal_startup_window(platform::Window& window, const StartupRevealedFlag& flag) {
    if (flag->exchange(true, std::memory_order_acq_rel)) return;
    // Shown from the loop, after the current event, by label: the window may be gone by then.
    platform::post_to_main_thread([label = window.label()] {
        platform::Window* w = platform::find_window(label);
        if (!w) return;
        w->show();
        apply_configured_fullscreen_once(*w);
    });
}

// The window is looked up by label when the timer fires, so a window closed in the meantime is
// skipped, and a window already revealed is not shown twice.
void reveal_fallback_task(const std::string& main_label, const StartupRevealedFlag& flag) {
    platform::run_after(std::chrono::seconds(3), [main_label, flag] {
        if (platform::Window* w = platform::find_window(main_label)) reveal_startup_window(*w, flag);
    });
}

// Acts only on finished loads of pages that are not about: pages. Windows whose label starts with
// "vanu-" are shown on every such load; all other windows are left alone.
void on_page_loaded(platform::Window& window, platform::LoadEvent event, const std::string& url,
                    const HandlerInputs& inputs) {
    if (event != platform::LoadEvent::Finished) return;
    if (scheme_is_about(url)) return;
    const std::string& label = window.label();
    if (label == main_window_label) {
        if (inputs.start_hidden) return;
        reveal_startup_window(window, inputs.flag);
    } else if (label.rfind("vanu-", 0) == 0) {
        show_window(window);
    }
}

// The last URL is saved before the hide check, so it is kept whether the window closes or hides.
// The flag is set so that a later finished load does not show the hidden window again.
void handle_window_event(platform::Window& window, platform::WindowEvent& event, const HandlerInputs& inputs) {
    if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
    if (window.label() != main_window_label) return;
    if (inputs.remember) save_last_url(*platform::Application::instance());
    if (!inputs.hide_on_close) return;
    inputs.flag->store(true, std::memory_order_release);
    event.prevent_close = true;
    platform::post_to_main_thread([label = window.label()] { hide_on_close_task(label); });
}

// Full screen is left first, and the window is looked up again by label 900 ms later, when it is
// hidden.
void hide_on_close_task(const std::string& label) {
    platform::Window* window = platform::find_window(label);
    if (!window) return;
    if (window->is_fullscreen()) {
        window->set_fullscreen(false);
        // Hiding straight out of full screen leaves some window managers in a confused state.
        platform::run_after(std::chrono::milliseconds(900), [label] {
            if (platform::Window* w = platform::find_window(label)) w->hide();
        });
        return;
    }
    window->hide();
}

// Only the Exit event does anything.
void handle_run_event(platform::Application& app, platform::RunEvent event, const HandlerInputs& inputs) {
    if (event != platform::RunEvent::Exit) return;
    if (inputs.remember) save_last_url(app);
    // A download cut short by the exit must not stay behind under its final name.
    download::remove_unfinished_downloads();
}

void on_web_process_terminated(platform::Window& window) {
    if (!reload_allowed()) return;
    navigation::reload_webview(window);
}

// In multi-window mode a second launch opens another window. Otherwise it brings the main window
// forward and sets the flag, so a later load or the fallback timer does not reveal it a second
// time.
void on_second_instance(platform::Application& app, const HandlerInputs& inputs) {
    if (inputs.multi_window) {
        open_additional_window_safe(app);
        return;
    }
    platform::Window* main = app.find_window(main_window_label);
    if (!main) return;
    inputs.flag->store(true, std::memory_order_release);
    main->unminimize();
    main->show();
    apply_configured_fullscreen_once(*main);
    main->focus();
}

// rfind with a start position of 0 is a prefix test: popup windows are excluded and every other
// label is kept.
bool window_state_filter(const std::string& label) { return label.rfind(popup_label_prefix, 0) != 0; }

}  // namespace vanu
