// The framework's own page commands: the calling window's operations, print and developer tools,
// shell open, and the path helpers.
#pragma once

#include <string>

namespace vanu::platform {

struct FrameworkCommandOptions {
    // Names the application's own folders for the path commands ($XDG_DATA_HOME/<identifier> ...).
    std::string identifier = "vanu";
};

// Installs the handlers of "plugin:window|...", "plugin:webview|...", "plugin:shell|open" and
// "plugin:path|..." on the command bridge. Main thread.
void install_framework_commands(FrameworkCommandOptions options);

// The same, one plug-in at a time (install_framework_commands calls all four).
void install_window_commands();
void install_webview_commands();
void install_shell_commands();
void install_path_commands(std::string identifier);

}  // namespace vanu::platform
