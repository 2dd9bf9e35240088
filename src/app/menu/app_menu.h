// The application menu: its submenus, items, ids, texts and keys, built once at start-up.
#pragma once

#include <string>
#include <vector>

#include "platform/menu.h"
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

// True when these keys belong to the page: the page scripts' shortcuts, the find script's keys and
// the web view's own editing keys. The menu shows them without binding them, so one press never
// acts twice; with disabled_web_shortcuts they stay free for the site's own use.
bool page_owns_keys(const platform::Accelerator& keys);

// The menu as data, in its final order.
Result<platform::Menu> make_app_menu(bool multi_window, bool enable_find, const std::vector<MenuExtension>& extensions);

// Builds the menu and installs it in the application's windows, those open and those to come.
Result<void> build_app_menu(bool multi_window, bool enable_find, const std::vector<MenuExtension>& extensions);

}  // namespace vanu
