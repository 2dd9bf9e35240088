/*
 * Runs a reload script in each application window whose label counts as its own, choosing one
 * script for a page still loading and another for a loaded one.
 */
#include "app/extensions/settings_windows.h"

#include <string>

#include "app/extensions/settings_pages.h"
#include "app/extensions/settings_state.h"
#include "platform/application/application.h"

namespace vanu::extensions {

void reload_own_windows(platform::Application& app) {
    for (platform::Window* window : app.windows()) {
        if (!is_own_window_label(window->label())) continue;
        window->evaluate_script(
            std::string(window->is_loading() ? reload_while_loading_script : reload_when_loaded_script));
    }
}

}  // namespace vanu::extensions
