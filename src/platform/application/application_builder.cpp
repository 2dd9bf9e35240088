// The builder: plug-ins and hooks registered before the one application is made.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "platform/application/application.h"
#include "platform/application/application_plugins.h"
#include "platform/base/main_thread.h"
#include "platform/commands/framework_commands.h"
#include "platform/desktop/folders.h"
#include "platform/window/app_icon.h"
#include "platform/window/theme.h"

namespace vanu::platform {
namespace {

// The one application; build refuses to make a second, and instance() is null until build
// succeeds.
Application* the_application = nullptr;

}  // namespace

ApplicationBuilder& ApplicationBuilder::set_web_process_terminated_hook(WebProcessTerminatedHook hook) {
    // Each setter records its name and replaces any earlier hook of its kind, so setting one twice
    // lists two entries but keeps only the last hook.
    registrations_.push_back("web-process-terminated hook");
    web_process_terminated_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_window_state_plugin(std::uint32_t flags, WindowStateFilter filter) {
    registrations_.push_back("window-state plugin");
    window_state_ = true;
    window_state_flags_ = flags;
    window_state_filter_ = std::move(filter);
    return *this;
}

// Registered for completeness: no page is granted their commands, so they have nothing to do.
ApplicationBuilder& ApplicationBuilder::add_oauth_plugin() {
    registrations_.push_back("oauth plugin");
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_http_plugin() {
    registrations_.push_back("http plugin");
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_shell_plugin() {
    registrations_.push_back("shell plugin");
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_notification_plugin() {
    registrations_.push_back("notification plugin");
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_opener_plugin() {
    registrations_.push_back("opener plugin");
    return *this;
}

ApplicationBuilder& ApplicationBuilder::add_single_instance_plugin(SecondInstanceHook hook) {
    registrations_.push_back("single-instance plugin");
    single_instance_ = true;
    second_instance_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_page_load_hook(PageLoadHook hook) {
    registrations_.push_back("page-load hook");
    page_load_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_command_handler(CommandHandler handler) {
    registrations_.push_back("command handler");
    command_handler_ = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_setup_hook(SetupHook hook) {
    registrations_.push_back("setup hook");
    setup_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_window_event_hook(WindowEventHook hook) {
    registrations_.push_back("window-event hook");
    window_event_ = std::move(hook);
    return *this;
}

// The order matters: the display opens and the main thread is marked before any toolkit work, and
// the dark theme is chosen before the first theme loads.
Result<Application*> ApplicationBuilder::build(const ApplicationIdentity& identity) {
    if (the_application) return fail("the application is already built");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    mark_main_thread();
    if (identity.dark_theme) prefer_dark_theme_from_start();
    g_set_prgname(identity.identifier.c_str());
    g_set_application_name(identity.product_name.c_str());
    set_default_icons(identity.default_icon_png);
    if (identity.authority) set_runtime_authority(identity.authority);
    // The framework's window, web-view, shell and path commands; the app's own come last.
    install_framework_commands(FrameworkCommandOptions{identity.identifier});
    if (command_handler_) vanu::platform::set_command_handler(command_handler_);

    auto* app = new Application();
    app->identity_ = identity;
    // The builder is moved into the application, registrations included, and should not be used
    // afterwards.
    app->hooks_ = std::move(*this);
    app->plugins_ = std::make_shared<Application::Plugins>();
    // Published before the single-instance gate, so code that looks up instance() or the window
    // owner already finds this application.
    the_application = app;
    set_window_owner(app);

    if (app->hooks_.single_instance_) {
        auto outcome = app->plugins_->single_instance.acquire(
            identity.identifier, [app](const std::vector<std::string>& args, const std::string& cwd) {
                // Runs on this first instance when a later launch hands over its arguments and
                // working directory.
                if (app->hooks_.second_instance_) app->hooks_.second_instance_(*app, args, cwd);
            });
        if (!outcome) return fail(outcome.error());
        if (*outcome == SingleInstance::Outcome::HandedOver) {
            std::fflush(stdout);
            // A handed-over launch ends here, skipping destructors, after flushing stdout.
            _exit(0);
        }
    }
    if (app->hooks_.window_state_) {
        // Without a config folder there is no window-state plug-in, and saving or restoring window
        // state then does nothing.
        auto folder = app_config_folder(identity.identifier);
        if (folder) {
            app->plugins_->window_state =
                std::make_unique<WindowStatePlugin>(join_path(*folder, ".window-state.json"),
                                                    app->hooks_.window_state_flags_, app->hooks_.window_state_filter_);
        }
    }
    return app;
}

Application* Application::instance() { return the_application; }

}  // namespace vanu::platform
