// Where the application keeps its files: the XDG folders named after its identifier.
#pragma once

#include <string>

#include "util/result.h"

namespace vanu::platform {

// $XDG_DATA_HOME (default ~/.local/share).
Result<std::string> user_data_folder();
// $XDG_DATA_HOME/<identifier>: the app's own data (last address, title-bar colour, passkeys).
Result<std::string> app_data_folder(const std::string& identifier);
// The app's local data: the same folder on Linux.
Result<std::string> app_local_data_folder(const std::string& identifier);
// $XDG_CONFIG_HOME/<identifier>.
Result<std::string> app_config_folder(const std::string& identifier);
// $XDG_CACHE_HOME/<identifier>.
Result<std::string> app_cache_folder(const std::string& identifier);
// The XDG download folder, else $HOME/Downloads.
Result<std::string> download_folder();
Result<std::string> home_folder();

// Creates the folder and its missing parents.
Result<void> create_folders(const std::string& path);

std::string join_path(const std::string& folder, const std::string& name);

}  // namespace vanu::platform
