// The settings pages of the loaded extensions, started by the extension host once every extension
// has completed loading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/extensions/settings_pages.h"

namespace vanu::webext {
class Context;
}

namespace vanu::extensions {

// An extension that loaded: its id, its folder and its running context.
struct LoadedExtension {
    std::string id;
    std::string folder;
    std::shared_ptr<webext::Context> context;
};

// The host side of the settings pages as this process runs them: hidden views made from each
// context's configuration, the notes in the kept settings folder, the kept app's windows reloaded.
std::unique_ptr<SettingsHost> make_settings_host(bool ephemeral, std::vector<LoadedExtension> loaded);

// Opens the settings pages once per process (later calls answer false); true when at least one
// runs. `ephemeral`: the host is incognito. Main thread.
bool start_settings(bool ephemeral, std::vector<LoadedExtension> loaded);
// Asks the running pages for their state every 2 seconds until the last page is gone.
void start_settings_poll();
// Has the host start the settings pages, and their poll, once every extension has completed
// loading. Called before the host is made.
void start_settings_after_loading();
// The running pages, once started; nullptr before.
SettingsPages* running_settings_pages();

}  // namespace vanu::extensions
