// The start-up reveal and the application's event handlers.
#pragma once

#include <string>
#include <vector>

#include "app/state/startup_revealed.h"
#include "platform/application/application.h"

namespace vanu {

// Shows the window at most once per flag, from the main loop after the current event.
void reveal_startup_window(platform::Window& window, const StartupRevealedFlag& flag);
// After three seconds, reveals the window labelled main_label, if it still exists.
void reveal_fallback_task(const std::string& main_label, const StartupRevealedFlag& flag);

// The settings that the handlers read. flag is used through "->", so every copy of these inputs
// reaches the same flag.
struct HandlerInputs {
    StartupRevealedFlag flag;
    bool start_hidden = false;
    bool remember = false;
    bool hide_on_close = false;
    bool multi_window = false;
};

void on_page_loaded(platform::Window& window, platform::LoadEvent event, const std::string& url,
                    const HandlerInputs& inputs);
void handle_window_event(platform::Window& window, platform::WindowEvent& event, const HandlerInputs& inputs);
// Hides the window with this label, leaving full screen first when needed.
void hide_on_close_task(const std::string& label);
void handle_run_event(platform::Application& app, platform::RunEvent event, const HandlerInputs& inputs);
void on_web_process_terminated(platform::Window& window);
void on_second_instance(platform::Application& app, const HandlerInputs& inputs);
bool window_state_filter(const std::string& label);

}  // namespace vanu
