// The application menu: its submenus, items, ids, texts and keys, built once at start-up.
#pragma once

#include <string>
#include <vector>

#include "app/menu/key_owners.h"
#include "platform/window/menu.h"
#include "util/result.h"

namespace vanu {

// An installed browser extension as the menu sees it.
struct MenuExtension {
    std::string id;
    std::string display_name;
    bool has_page = false;
};

inline constexpr const char* help_item_id = "open_project_page";
inline constexpr const char* help_item_label = "Vanu Website";
inline constexpr const char* help_url = "https://github.com/vanu-app/vanu";
inline constexpr const char* extension_item_prefix = "extension_settings:";

// The menu as data, in its final order. Keys the page scripts own under `keys` (key_owners.h) are
// only shown; the menu binds the rest.
Result<platform::Menu> make_app_menu(bool multi_window, const PageKeyOptions& keys,
                                     const std::vector<MenuExtension>& extensions);

// Builds the menu and installs it in the application's windows, those open and those to come.
Result<void> build_app_menu(bool multi_window, const PageKeyOptions& keys,
                            const std::vector<MenuExtension>& extensions);

}  // namespace vanu
