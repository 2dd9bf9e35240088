/*
 * Turns a download_dir setting into an absolute folder and creates it: an empty setting asks the
 * platform for the user's download folder, a leading "~" is resolved against the home folder, and
 * any other setting must already be an absolute path.
 */
#include "app/download/download_folder.h"

#include "app/state/app_state.h"
#include "platform/desktop/folders.h"

namespace vanu::download {

Result<std::string> resolve_download_dir(std::string_view setting) {
    std::string folder;
    if (setting.empty()) {
        auto downloads = platform::download_folder();
        if (!downloads) return downloads;
        folder = *downloads;
    } else {
        if (setting == "~" || setting.starts_with("~/")) {
            auto home = platform::home_folder();
            if (!home) return home;
            // For "~" the rest is empty and the home folder itself is used; "~/a/b" gives "a/b";
            // "~//x" leaves "/x", which is refused.
            std::string_view rest = setting.size() > 2 ? setting.substr(2) : std::string_view();
            if (rest.starts_with('/'))
                return fail("Download directory after ~/ must be relative to the home directory");
            folder = rest.empty() ? *home : platform::join_path(*home, std::string(rest));
        } else {
            folder = std::string(setting);
        }
        // A NUL would cut the path short when handed to the system: another folder than the one named.
        if (folder.empty() || folder.front() != '/' || setting.find('\0') != std::string_view::npos)
            return fail("Download directory must be an absolute path or ~/path");
    }
    // Runs for every accepted folder, the platform's own included; its error is prefixed with the
    // folder that could not be created.
    if (auto made = platform::create_folders(folder); !made)
        return fail("Cannot create download directory " + folder + ": " + made.error());
    return folder;
}

Result<std::string> get_download_dir() {
    MultiWindowState* state = multi_window_state();
    if (!state) return fail("Missing app download configuration");
    return resolve_download_dir(state->config.download_dir);
}

}  // namespace vanu::download
