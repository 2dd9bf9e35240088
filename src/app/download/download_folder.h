// Where downloads are saved: the configured download_dir, else the user's download folder.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vanu::download {

// The folder for a download_dir setting, created with its missing parents: "" for the user's
// download folder (the XDG one, else ~/Downloads), "~" or "~/R" below the home folder, or an
// absolute path.
Result<std::string> resolve_download_dir(std::string_view setting);

// resolve_download_dir with the application's configured download_dir.
Result<std::string> get_download_dir();

}  // namespace vanu::download
