// The application shell: plug-ins and hooks registered on a builder, the windows by label, and
// the GLib main loop with its run events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/permissions/permissions.h"
#include "platform/web/command_bridge.h"
#include "platform/window/window.h"
#include "platform/window/window_owner.h"
#include "platform/window/window_state.h"
#include "util/result.h"

namespace vanu::platform {

class Application;

enum class RunEvent {
    Ready,  // the loop is about to run; the setup hook has just run
    Exit,   // the loop has stopped; windows and web views still exist
};

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused };
    Kind kind;
    // Set by a close-request handler to keep the window open.
    bool prevent_close = false;
};

using PageLoadHook = std::function<void(Window&, LoadEvent, const std::string& url)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using WebProcessTerminatedHook = std::function<void(Window&)>;
using SetupHook = std::function<Result<void>(Application&)>;
using RunEventHook = std::function<void(Application&, RunEvent)>;
using SecondInstanceHook =
    std::function<void(Application&, const std::vector<std::string>& args, const std::string& cwd)>;
using WindowStateFilter = std::function<bool(const std::string& label)>;

struct ApplicationIdentity {
    std::string product_name;
    std::string identifier;
    std::string default_icon_png;
    // Decides which page may call which command.
    std::shared_ptr<RuntimeAuthority> authority;
    // The toolkit's theme starts dark (the setup hook would otherwise switch it after loading it).
    bool dark_theme = false;
};

class ApplicationBuilder {
public:
    ApplicationBuilder& set_web_process_terminated_hook(WebProcessTerminatedHook hook);
    ApplicationBuilder& add_window_state_plugin(std::uint32_t flags, WindowStateFilter filter);
    ApplicationBuilder& add_oauth_plugin();
    ApplicationBuilder& add_http_plugin();
    ApplicationBuilder& add_shell_plugin();
    ApplicationBuilder& add_notification_plugin();
    ApplicationBuilder& add_opener_plugin();
    ApplicationBuilder& add_single_instance_plugin(SecondInstanceHook hook);
    ApplicationBuilder& set_page_load_hook(PageLoadHook hook);
    // The application's own commands: every permitted page call that no plug-in takes.
    ApplicationBuilder& set_command_handler(CommandHandler handler);
    ApplicationBuilder& set_setup_hook(SetupHook hook);
    ApplicationBuilder& set_window_event_hook(WindowEventHook hook);

    // Opens the display and the single-instance gate. A second launch that handed over to the
    // running instance exits here with status 0.
    Result<Application*> build(const ApplicationIdentity& identity);

    // The registrations in the order they were made (diagnostics and tests).
    const std::vector<std::string>& registrations() const { return registrations_; }

private:
    friend class Application;
    std::vector<std::string> registrations_;
    WebProcessTerminatedHook web_process_terminated_;
    PageLoadHook page_load_;
    SetupHook setup_;
    WindowEventHook window_event_;
    SecondInstanceHook second_instance_;
    CommandHandler command_handler_;
    bool window_state_ = false;
    std::uint32_t window_state_flags_ = 0;
    WindowStateFilter window_state_filter_;
    bool single_instance_ = false;
};

class Application final : public WindowOwner {
public:
    static Application* instance();

    const ApplicationIdentity& identity() const { return identity_; }

    // Runs the setup hook once the loop is ready, then the loop. Never returns: the process ends
    // with the status given to exit(), after the Exit run event.
    [[noreturn]] void run(const RunEventHook& on_run_event);

    // Ends the loop; the Exit run event follows, then the process ends with `status`.
    void exit(int status) override;
    // Ends the loop like exit(0), then starts the program again.
    void restart();

    Result<Window*> open_window(WindowOptions options);
    Window* find_window(const std::string& label) const override;
    std::vector<Window*> windows() const override;
    Window* focused_window() const;

    // Whether the loop has started (false while the setup hook runs).
    bool loop_started() const override { return loop_started_; }

    // Lets pages of the given origins call what the compiled-in capability grants.
    Result<void> add_runtime_capability(const Capability& capability);

    // Writes the window-state file now, with the given flags.
    void save_window_state(std::uint32_t flags);

    // Start-up work that nothing of the first page needs (the tray, the activation shortcut):
    // runs when the loop is idle after a window's first load has ended (the window is revealed
    // first), or two seconds after the first such call when no load ends sooner; at once after
    // that. An error ends the program as a failed setup hook does.
    void after_first_page(std::function<Result<void>()> work);

    // What windows report, handed to the hooks set by the builder.
    void notify_page_load(Window& window, LoadEvent event, const std::string& url) override;
    void notify_web_process_terminated(Window& window) override;
    bool notify_close_requested(Window& window) override;
    void notify_destroyed(Window& window) override;
    void notify_focused(Window& window) override;

private:
    friend class ApplicationBuilder;
    Application() = default;

    ApplicationIdentity identity_;
    ApplicationBuilder hooks_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::vector<Window*> focus_order_;  // most recently focused last
    int exit_status_ = 0;
    bool exiting_ = false;
    bool loop_started_ = false;
    bool restart_ = false;
    bool start_up_memory_returned_ = false;
    bool first_page_done_ = false;
    std::vector<std::function<Result<void>()>> after_first_page_;
    void run_after_first_page();
    struct Plugins;
    std::shared_ptr<Plugins> plugins_;
};

}  // namespace vanu::platform
