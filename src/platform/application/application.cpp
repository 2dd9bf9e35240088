#include "platform/application/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "platform/application/application_plugins.h"
#include "platform/base/main_thread.h"
#include "util/proc_self.h"

namespace vanu::platform {
namespace {

GMainLoop* main_loop = nullptr;

[[noreturn]] void setup_failed(const std::string& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    std::fflush(stderr);
    _exit(101);
}

}  // namespace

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

Result<void> Application::add_runtime_capability(const Capability& capability) {
    if (!identity_.authority) return fail("no runtime authority");
    return identity_.authority->add_runtime_capability(capability);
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

}  // namespace vanu::platform
