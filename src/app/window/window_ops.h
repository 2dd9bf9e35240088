// Operations on the application's windows: building by label, showing, hiding, the configured
// full screen, the current address and the main window's last address.
#pragma once

#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/config/framework_config.h"
#include "app/state/window_labels.h"
#include "platform/application/application.h"
#include "util/result.h"

namespace vanu {

inline constexpr const char* last_url_file = "last-url.txt";

Result<platform::Window*> create_window_for_url_type(platform::Application& app, const VanuConfig& config,
                                                     const FrameworkConfig& framework, const std::string& label);

void show_window(platform::Window& window);
void hide_all_windows(platform::Application& app);
void restore_all_windows(platform::Application& app);
void toggle_all_windows(platform::Application& app);
void apply_configured_fullscreen_once(platform::Window& window);

// The web view's current address; from another thread waits at most 500 ms for the main thread.
std::optional<std::string> page_url(platform::Window& window);

void save_last_url(platform::Application& app);
// The address to restore for the main window, when the file holds an http or https address.
std::optional<std::string> read_last_url(const std::string& identifier);

}  // namespace vanu
