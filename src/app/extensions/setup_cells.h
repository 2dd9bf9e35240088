// The two values the setup hook keeps for the extension settings pages, each set once.
#pragma once

#include <optional>
#include <string>

namespace vanu::platform {
class Application;
}

namespace vanu::extensions {

// The folder "extension-settings" in the app's local data folder. The first value set stays.
void set_extension_settings_dir(const std::string& folder);
std::optional<std::string> extension_settings_dir();

// The application whose own windows the settings pages reload. The first value set stays.
void set_extensions_app_handle(platform::Application& app);
platform::Application* extensions_app_handle();

}  // namespace vanu::extensions
