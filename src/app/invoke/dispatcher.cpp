#include "app/invoke/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "app/download/download_task.h"
#include "app/invoke/command_args.h"
#include "app/invoke/dock_badge.h"
#include "app/notification/notification_outcome.h"
#include "app/notification/notification_params.h"
#include "app/notification/system_notifications.h"
#include "app/state/app_state.h"
#include "app/window/navigation.h"
#include "app/window/title_bar_color.h"
#include "app/window/window_ops.h"
#include "platform/application.h"
#include "platform/file_manager.h"
#include "platform/folders.h"
#include "platform/main_thread.h"
#include "platform/theme.h"
#include "util/atomic_file.h"
#include "util/diagnose.h"

namespace vanu {
namespace {

using platform::CommandCall;
using platform::CommandReply;

void answer(const CommandReply& reply, const Result<void>& result) {
    if (result) {
        reply.resolve_null();
    } else {
        reply.reject(result.error());
    }
}

platform::Window* calling_window(const CommandCall& call) {
    if (platform::Window* w = platform::Window::from_web_view(call.web_view)) return w;
    return platform::find_window(call.label);
}

void set_zoom(const CommandCall& call, const CommandArgs& args, const CommandReply& reply) {
    auto percent = args.required<double>("percent");
    if (!percent) return reply.reject(percent.error());
    double factor = std::clamp(*percent / 100.0, 0.3, 2.0);
    platform::Window* window = calling_window(call);
    if (!window) return reply.reject("Failed to set zoom: the window is gone");
    window->set_zoom(factor);
    reply.resolve_null();
}

void webview_navigate(const CommandCall& call, const CommandArgs& args, const CommandReply& reply) {
    auto action = args.required<std::string>("action");
    if (!action) return reply.reject(action.error());
    platform::Window* window = calling_window(call);
    const std::string& a = *action;
    if (a != "reload" && a != "back" && a != "forward" && a != "home")
        return reply.reject("Unknown webview_navigate action '" + a + "' (expected reload|back|forward|home)");
    if (window) {
        if (a == "reload") navigation::reload_webview(*window);
        if (a == "back") navigation::history_step(*window, true);
        if (a == "forward") navigation::history_step(*window, false);
        if (a == "home") navigation::go_home(*window);
    }
    reply.resolve_null();
}

void set_title_bar_color(const CommandCall& call, const CommandArgs& args, const CommandReply& reply) {
    auto red = args.required<std::uint8_t>("red");
    if (!red) return reply.reject(red.error());
    auto green = args.required<std::uint8_t>("green");
    if (!green) return reply.reject(green.error());
    auto blue = args.required<std::uint8_t>("blue");
    if (!blue) return reply.reject(blue.error());
    platform::Window* window = calling_window(call);
    if (!window) return reply.reject("Failed to set the title bar color: the window is gone");
    window->set_background(platform::Rgba{*red, *green, *blue, 255});
    if (window->label() == main_window_label) {
        platform::Application* app = platform::Application::instance();
        auto folder = platform::app_data_folder(app->identity().identifier);
        Result<void> saved = folder ? platform::create_folders(*folder) : Result<void>(fail(folder.error()));
        if (saved)
            saved = write_file_atomically(platform::join_path(*folder, title_bar_color_file),
                                          format_title_bar_color(*red, *green, *blue), 0644);
        if (!saved) diagnose(std::string("Could not remember the title bar color: ") + saved.error());
    }
    reply.resolve_null();
}

void quit_app(const CommandReply& reply) {
    MultiWindowState* state = multi_window_state();
    bool fullscreen = state && !state->config.windows.empty() && state->config.windows.front().fullscreen;
    platform::Application* app = platform::Application::instance();
    // Everything about the windows, full-screen state only when the first window asks for it.
    app->save_window_state(fullscreen ? platform::kWindowStateAll
                                      : platform::kWindowStateAll & ~unsigned{platform::kWindowStateFullscreen});
    reply.resolve_null();
    // Exit after the answer has gone out on this turn of the loop.
    platform::post_to_main_thread([app] { app->exit(0); });
}

void reveal_download(const CommandReply& reply) {
    LastDownload* last = last_download();
    std::optional<std::string> path = last ? last->get() : std::nullopt;
    if (!path) return reply.reject("No finished download to show");
    // The file manager may take its time to answer; the window stays responsive meanwhile.
    auto started =
        platform::run_in_background([path = *path, reply] { answer(reply, platform::reveal_in_file_manager(path)); });
    if (!started) reply.reject("Failed to show the download: " + started.error());
}

void update_theme_mode(const CommandArgs& args, const CommandReply& reply) {
    auto mode = args.required<std::string>("mode");
    if (!mode) return reply.reject(mode.error());
    // The appearance is one for the whole process, and every window follows it.
    bool dark = *mode == "dark";
    platform::post_to_main_thread([dark, reply] {
        platform::set_prefer_dark_theme(dark);
        reply.resolve_null();
    });
}

void send_notification(const CommandCall& call, const CommandArgs& args, const CommandReply& reply) {
    auto params = args.required<notification::NotificationParams>("params");
    if (!params) return reply.reject(params.error());
    notification::notification_system().send_notification(call.label, *params, [reply](auto outcome) {
        if (!outcome) return reply.reject(outcome.error());
        reply.resolve(notification::to_json(*outcome).dump());
    });
}

void close_notification(const CommandCall& call, const CommandArgs& args, const CommandReply& reply) {
    auto id = args.required<std::string>("id");
    if (!id) return reply.reject(id.error());
    answer(reply, notification::notification_system().close_notification(call.label, *id));
}

}  // namespace

bool dispatch_app_command(const CommandCall& call, const CommandReply& reply) {
    static constexpr std::array<std::string_view, 13> names = {
        "download_file",    "send_notification",   "close_notification", "increment_dock_badge", "set_dock_badge",
        "set_dock_badge_label", "clear_dock_badge", "update_theme_mode",  "set_zoom",             "webview_navigate",
        "set_title_bar_color",  "quit_app",         "reveal_download"};
    const std::string& name = call.command;
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    auto args = CommandArgs::parse(name, call.args_json);
    if (!args) {
        reply.reject(args.error());
        return true;
    }
    if (name == "download_file") {
        auto params = args->required<download::DownloadFileParams>("params");
        if (!params) {
            reply.reject(params.error());
        } else {
            download::download_file(call.label, std::move(*params),
                                    {[reply](std::string json) { reply.resolve(std::move(json)); },
                                     [reply](std::string text) { reply.reject(std::move(text)); }});
        }
    } else if (name == "send_notification") {
        send_notification(call, *args, reply);
    } else if (name == "close_notification") {
        close_notification(call, *args, reply);
    } else if (name == "increment_dock_badge") {
        answer(reply, increment_dock_badge());
    } else if (name == "set_dock_badge") {
        auto count = args->optional<std::int64_t>("count");
        if (!count) {
            reply.reject(count.error());
        } else {
            answer(reply, set_dock_badge(*count));
        }
    } else if (name == "set_dock_badge_label") {
        auto label = args->optional<std::string>("label");
        if (!label) {
            reply.reject(label.error());
        } else {
            answer(reply, set_dock_badge_label(*label));
        }
    } else if (name == "clear_dock_badge") {
        answer(reply, clear_dock_badge());
    } else if (name == "update_theme_mode") {
        update_theme_mode(*args, reply);
    } else if (name == "set_zoom") {
        set_zoom(call, *args, reply);
    } else if (name == "webview_navigate") {
        webview_navigate(call, *args, reply);
    } else if (name == "set_title_bar_color") {
        set_title_bar_color(call, *args, reply);
    } else if (name == "quit_app") {
        quit_app(reply);
    } else if (name == "reveal_download") {
        reveal_download(reply);
    }
    return true;
}

}  // namespace vanu
