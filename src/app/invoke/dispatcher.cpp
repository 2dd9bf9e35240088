/*
 * Answers the application's thirteen page commands through one name-to-handler table built on the
 * first call. Each handler reads its arguments with CommandArgs and fails at the first bad one. It
 * then answers at once with null or a done result, or returns later() after handing copies of the
 * reply to a download, notification, background or main-thread step that resolves or rejects it.
 * Handlers that act on a window find it with calling_window, which may return null.
 */
#include "app/invoke/dispatcher.h"

#include <algorithm>
#include <cstdio>

#include "app/download/download_task.h"
#include "app/invoke/dock_badge.h"
#include "app/invoke/theme_mode.h"
#include "app/notification/notification_outcome.h"
#include "app/notification/notification_params.h"
#include "app/notification/system_notifications.h"
#include "app/state/app_state.h"
#include "app/state/window_state_flags.h"
#include "app/window/navigation.h"
#include "app/window/title_bar_color.h"
#include "app/window/window_ops.h"
#include "platform/application/application.h"
#include "platform/base/main_thread.h"
#include "platform/commands/command_table.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/folders.h"
#include "util/atomic_file.h"
#include "util/diagnose.h"

namespace vanu {
namespace {

using platform::CommandAnswer;
using platform::CommandInput;

// Prefers the window that owns the calling web view and falls back to a lookup by the call's
// label; the result is null when neither finds one.
platform::Window* calling_window(const platform::CommandCall& call) {
    if (platform::Window* w = platform::Window::from_web_view(call.web_view)) return w;
    return platform::find_window(call.label);
}

CommandAnswer download_file(const CommandInput& in) {
    auto params = in.args.required<download::DownloadFileParams>("params");
    if (!params) return fail(params.error());
    // Both callbacks hold their own copy of the reply: the first resolves with the download's JSON
    // answer, the second rejects with an error text.
    download::download_file(in.call.label, std::move(*params),
                            {[reply = in.reply](std::string json) { reply.resolve(std::move(json)); },
                             [reply = in.reply](std::string text) { reply.reject(std::move(text)); }});
    // later() tells the bridge that the answer comes from those callbacks, not from this return.
    return CommandAnswer::later();
}

CommandAnswer set_zoom(const CommandInput& in) {
    auto percent = in.args.required<double>("percent");
    if (!percent) return fail(percent.error());
    // The percentage becomes a zoom factor held between 0.3 and 2.0: 150 gives 1.5, 500 gives 2.0
    // and 10 gives 0.3.
    double factor = std::clamp(*percent / 100.0, 0.3, 2.0);
    platform::Window* window = calling_window(in.call);
    if (!window) return fail("Failed to set zoom: the window is gone");
    window->set_zoom(factor);
    return CommandAnswer::null();
}

CommandAnswer webview_navigate(const CommandInput& in) {
    auto action = in.args.required<std::string>("action");
    if (!action) return fail(action.error());
    platform::Window* window = calling_window(in.call);
    const std::string& a = *action;
    // The action is checked before the window, so an unknown action fails even with no window. A
    // known action with no window answers null and does nothing.
    if (a != "reload" && a != "back" && a != "forward" && a != "home")
        return fail("Unknown webview_navigate action '" + a + "' (expected reload|back|forward|home)");
    if (window) {
        if (a == "reload") navigation::reload_webview(*window);
        if (a == "back") navigation::history_step(*window, true);
        if (a == "forward") navigation::history_step(*window, false);
        if (a == "home") navigation::go_home(*window);
    }
    return CommandAnswer::null();
}

CommandAnswer set_title_bar_color(const CommandInput& in) {
    // Each channel is read as an 8-bit value, and a read failure names its key in the argument
    // error text.
    auto red = in.args.required<std::uint8_t>("red");
    if (!red) return fail(red.error());
    auto green = in.args.required<std::uint8_t>("green");
    if (!green) return fail(green.error());
    auto blue = in.args.required<std::uint8_t>("blue");
    if (!blue) return fail(blue.error());
    platform::Window* window = calling_window(in.call);
    if (!window) return fail("Failed to set the title bar color: the window is gone");
    // The same colour again (each page of a steady site reports it as it loads) is already on
    // screen and in the file.
    bool changed = window->set_background(platform::Rgba{*red, *green, *blue, 255});
    // Only the main window's colour is written to the file, and only when set_background reported
    // a change.
    if (changed && window->label() == main_window_label) {
        platform::Application* app = platform::Application::instance();
        auto folder = platform::app_data_folder(app->identity().identifier);
        // A missing data folder becomes the same failed result as a failed create_folders, so the
        // one diagnose below covers both.
        Result<void> saved = folder ? platform::create_folders(*folder) : Result<void>(fail(folder.error()));
        if (saved)
            saved = write_file_atomically(platform::join_path(*folder, title_bar_color_file),
                                          format_title_bar_color(*red, *green, *blue), 0644);
        // A save failure is only diagnosed; the colour is already on screen and the command still
        // answers null.
        if (!saved) diagnose(std::string("Could not remember the title bar color: ") + saved.error());
    }
    return CommandAnswer::null();
}

CommandAnswer quit_app(const CommandInput& in) {
    MultiWindowState* state = multi_window_state();
    // Fullscreen is read from the first window in the saved configuration and is false when there
    // is no state or no window.
    bool fullscreen = state && !state->config.windows.empty() && state->config.windows.front().fullscreen;
    platform::Application* app = platform::Application::instance();
    // Window state is saved before the answer goes out and before exit is posted.
    app->save_window_state(quit_window_state_flags(fullscreen));
    in.reply.resolve_null();
    // Exit after the answer has gone out on this turn of the loop.
    platform::post_to_main_thread([app] { app->exit(0); });
    return CommandAnswer::later();
}

CommandAnswer reveal_download(const CommandInput& in) {
    LastDownload* last = last_download();
    // No last download, or one with no path, fails the command at once.
    std::optional<std::string> path = last ? last->get() : std::nullopt;
    if (!path) return fail("No finished download to show");
    // The file manager may take its time to answer; the window stays responsive meanwhile.
    auto started = platform::run_in_background([path = *path, reply = in.reply] {
        // The reveal result is delivered to the reply from inside the background step.
        CommandAnswer::done(platform::reveal_in_file_manager(path)).deliver(reply);
    });
    // If the background step cannot start, the command fails now and the reply is not handed on.
    if (!started) return fail("Failed to show the download: " + started.error());
    return CommandAnswer::later();
}

CommandAnswer update_theme_mode(const CommandInput& in) {
    auto mode = in.args.required<std::string>("mode");
    if (!mode) return fail(mode.error());
    // The appearance is one for the whole process, and every window follows it.
    bool dark = *mode == "dark";
    // theme_mode's state is touched only on the main thread, so both the change and the answer are
    // posted there.
    platform::post_to_main_thread([dark, reply = in.reply] {
        theme_mode::page_declared(dark);
        reply.resolve_null();
    });
    return CommandAnswer::later();
}

CommandAnswer send_notification(const CommandInput& in) {
    auto params = in.args.required<notification::NotificationParams>("params");
    if (!params) return fail(params.error());
    notification::notification_system().send_notification(in.call.label, *params, [reply = in.reply](auto outcome) {
        // A failed notification rejects with its error; a delivered one resolves with its outcome
        // as JSON text.
        if (!outcome) return reply.reject(outcome.error());
        reply.resolve(notification::to_json(*outcome).dump());
    });
    return CommandAnswer::later();
}

CommandAnswer close_notification(const CommandInput& in) {
    auto id = in.args.required<std::string>("id");
    if (!id) return fail(id.error());
    return CommandAnswer::done(notification::notification_system().close_notification(in.call.label, *id));
}

CommandAnswer set_badge_count(const CommandInput& in) {
    // An absent or null count arrives as nullopt, which set_dock_badge treats as clearing the
    // badge.
    auto count = in.args.optional<std::int64_t>("count");
    if (!count) return fail(count.error());
    return CommandAnswer::done(set_dock_badge(*count));
}

CommandAnswer set_badge_label(const CommandInput& in) {
    // An absent or null label arrives as nullopt, and set_dock_badge_label clears the badge for
    // it.
    auto label = in.args.optional<std::string>("label");
    if (!label) return fail(label.error());
    return CommandAnswer::done(set_dock_badge_label(*label));
}

}  // namespace

bool dispatch_app_command(const platform::CommandCall& call, const platform::CommandReply& reply) {
    // A function-local static, so the table is built once on the first call.
    static const platform::CommandHandler table = platform::command_table(
        "",
        {
            {"download_file", download_file},
            {"send_notification", send_notification},
            {"close_notification", close_notification},
            {"increment_dock_badge", [](const CommandInput&) { return CommandAnswer::done(increment_dock_badge()); }},
            {"set_dock_badge", set_badge_count},
            {"set_dock_badge_label", set_badge_label},
            {"clear_dock_badge", [](const CommandInput&) { return CommandAnswer::done(clear_dock_badge()); }},
            {"update_theme_mode", update_theme_mode},
            {"set_zoom", set_zoom},
            {"webview_navigate", webview_navigate},
            {"set_title_bar_color", set_title_bar_color},
            {"quit_app", quit_app},
            {"reveal_download", reveal_download},
        });
    return table(call, reply);
}

}  // namespace vanu
