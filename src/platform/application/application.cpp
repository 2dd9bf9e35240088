#include "platform/application/application.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/base/main_thread.h"
#include "platform/commands/framework_commands.h"
#include "platform/desktop/folders.h"
#include "platform/desktop/single_instance.h"
#include "platform/window/app_icon.h"
#include "platform/window/theme.h"
#include "util/diagnose.h"
#include "util/proc_self.h"

namespace vanu::platform {
namespace {

Application* the_application = nullptr;
GMainLoop* main_loop = nullptr;

[[noreturn]] void setup_failed(const std::string& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    std::fflush(stderr);
    _exit(101);
}

}  // namespace

struct Application::Plugins {
    std::unique_ptr<WindowStatePlugin> window_state;
    SingleInstance single_instance;
};

ApplicationBuilder& ApplicationBuilder::set_web_process_terminated_hook(WebProcessTerminatedHook hook) {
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
    app->hooks_ = std::move(*this);
    app->plugins_ = std::make_shared<Application::Plugins>();
    the_application = app;

    if (app->hooks_.single_instance_) {
        auto outcome = app->plugins_->single_instance.acquire(
            identity.identifier, [app](const std::vector<std::string>& args, const std::string& cwd) {
                if (app->hooks_.second_instance_) app->hooks_.second_instance_(*app, args, cwd);
            });
        if (!outcome) return fail(outcome.error());
        if (*outcome == SingleInstance::Outcome::HandedOver) {
            std::fflush(stdout);
            _exit(0);
        }
    }
    if (app->hooks_.window_state_) {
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

void Application::run(const RunEventHook& on_run_event) {
    main_loop = g_main_loop_new(nullptr, FALSE);
    if (hooks_.setup_) {
        auto result = hooks_.setup_(*this);
        if (!result) setup_failed(result.error());
    }
    if (on_run_event) on_run_event(*this, RunEvent::Ready);
    loop_started_ = true;
    if (!exiting_) g_main_loop_run(main_loop);

    // The loop has stopped; windows still exist, so what is saved now sees them as they were.
    if (on_run_event) on_run_event(*this, RunEvent::Exit);
    if (hooks_.window_state_) save_window_state(hooks_.window_state_flags_);
    // The next launch must find no listener here, or it would hand itself to this dying process.
    plugins_->single_instance.release();
    // Work under way (a download stopped by the exit, a file being read) ends before the process
    // does; work that would hold the exit up longer is cut off with it.
    finish_background_work(std::chrono::seconds(2));
    std::fflush(stdout);
    std::fflush(stderr);
    if (restart_) {
        // The same program with the same arguments it was started with.
        std::vector<std::string> args = self_command_line();
        std::string path = self_executable_path();
        if (!path.empty()) {
            if (args.empty()) args.push_back(path);
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
        }
    }
    // Skip destructors: the web processes go away with us, and tearing GTK down buys nothing.
    _exit(exit_status_);
}

void Application::exit(int status) {
    exit_status_ = status;
    exiting_ = true;
    if (main_loop) g_main_loop_quit(main_loop);
}

void Application::restart() {
    restart_ = true;
    exit(0);
}

Result<Window*> Application::open_window(WindowOptions options) {
    if (windows_.count(options.label)) return fail("a window labelled '" + options.label + "' already exists");
    std::string label = options.label;
    auto window = Window::create(std::move(options));
    if (!window) return fail(window.error());
    Window* raw = window->get();
    if (plugins_->window_state) {
        plugins_->window_state->restore(raw->gtk_window(), label);
        plugins_->window_state->track(raw->gtk_window(), label);
    }
    windows_.emplace(label, std::move(*window));
    return raw;
}

Window* Application::find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Window* find_window(const std::string& label) {
    Application* app = Application::instance();
    return app ? app->find_window(label) : nullptr;
}

std::optional<std::string> window_page_address(const std::string& label, std::chrono::milliseconds limit) {
    auto address = std::make_shared<std::optional<std::string>>();
    // The window may go away while we wait: it is looked up on the main thread, by label.
    bool answered = run_on_main_thread_and_wait(
        [address, label] {
            Window* window = find_window(label);
            if (!window) return;
            std::string current = window->current_url();
            if (!current.empty()) *address = current;
        },
        limit);
    if (!answered) return std::nullopt;
    return *address;
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out;
    for (auto& [label, window] : windows_) out.push_back(window.get());
    return out;
}

Window* Application::focused_window() const {
    for (auto it = focus_order_.rbegin(); it != focus_order_.rend(); ++it) {
        Window* w = *it;
        if (w->gtk_window() && gtk_window_is_active(w->gtk_window())) return w;
    }
    for (auto& [label, window] : windows_)
        if (window->gtk_window() && gtk_window_is_active(window->gtk_window())) return window.get();
    return nullptr;
}

Result<void> Application::add_runtime_capability(const Capability& capability) {
    if (!identity_.authority) return fail("no runtime authority");
    return identity_.authority->add_runtime_capability(capability);
}

void Application::save_window_state(std::uint32_t flags) {
    if (!plugins_->window_state) return;
    if (auto saved = plugins_->window_state->save(flags); !saved)
        diagnose(std::string("Failed to save the window state: ") + saved.error());
}

void Application::notify_page_load(Window& window, LoadEvent event, const std::string& url) {
    if (hooks_.page_load_) hooks_.page_load_(window, event, url);
    if (event == LoadEvent::Finished && !first_page_done_ && !after_first_page_.empty()) {
        // Behind the reveal that the hook has just posted, and any drawing it brings.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer) -> gboolean {
                if (Application* app = instance()) app->run_after_first_page();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
    if (event == LoadEvent::Finished && !start_up_memory_returned_) {
        // Start-up frees megabytes of scratch (the documents parsed, the toolkit's first theme, the
        // page scripts' copies) that the allocator would otherwise keep: hand them back once the
        // first page is in, when the loop is idle.
        start_up_memory_returned_ = true;
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer) -> gboolean {
                malloc_trim(0);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
}

void Application::after_first_page(std::function<Result<void>()> work) {
    if (first_page_done_) {
        if (auto done = work(); !done) setup_failed(done.error());
        return;
    }
    if (after_first_page_.empty())
        run_after(std::chrono::seconds(2), [] {
            if (Application* app = instance()) app->run_after_first_page();
        });
    after_first_page_.push_back(std::move(work));
}

void Application::run_after_first_page() {
    if (first_page_done_) return;
    first_page_done_ = true;
    // In the order given; the list is let go first, so work that adds more runs that at once.
    auto pending = std::move(after_first_page_);
    after_first_page_.clear();
    for (auto& work : pending)
        if (auto done = work(); !done) setup_failed(done.error());
}

void Application::notify_web_process_terminated(Window& window) {
    if (hooks_.web_process_terminated_) hooks_.web_process_terminated_(window);
}

bool Application::notify_close_requested(Window& window) {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
    return !event.prevent_close;
}

void Application::notify_destroyed(Window& window) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
    focus_order_.erase(std::remove(focus_order_.begin(), focus_order_.end(), &window), focus_order_.end());
    auto it = windows_.find(window.label());
    if (it == windows_.end()) return;
    // Freed after the signal has finished with it.
    std::shared_ptr<Window> doomed(std::move(it->second));
    windows_.erase(it);
    post_to_main_thread([doomed] {});
    // The last window gone ends the program, as closing a browser's last window does.
    if (windows_.empty() && !exiting_) exit(0);
}

void Application::notify_focused(Window& window) {
    focus_order_.erase(std::remove(focus_order_.begin(), focus_order_.end(), &window), focus_order_.end());
    focus_order_.push_back(&window);
    WindowEvent event{WindowEvent::Kind::Focused};
    if (hooks_.window_event_) hooks_.window_event_(window, event);
}

}  // namespace vanu::platform
