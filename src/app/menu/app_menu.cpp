/*
 * Builds the application menu as data. Each helper creates one submenu and appends its items in
 * order, and TRY returns the first failing step's error. make_app_menu joins Application, File,
 * Edit, View and Navigation, then Extensions only when some extension has a page, then Window and
 * Help. It ends by marking the accelerators the page owns as shown only. build_app_menu installs
 * the finished menu.
 */
#include "app/menu/app_menu.h"

namespace vanu {
namespace {

using platform::MenuItem;
using platform::PredefinedItem;
using platform::Submenu;

// Appends the result of one menu operation, or keeps its error.
Result<void> append(Submenu& submenu, Result<MenuItem> item) {
    // A failed item creation returns its error before anything is appended.
    if (!item) return fail(item.error());
    return platform::menu_append(submenu, std::move(*item));
}

Result<void> separator(Submenu& submenu) {
    // A separator is created and appended like any item, so its failure stops the submenu too.
    return append(submenu, platform::predefined_menu_item(PredefinedItem::Separator));
}

// TRY works in any function returning a Result: it evaluates the step once and returns its error
// at the first failure, so no submenu is returned as success after a failed step.
#define TRY(expression)                               \
    do {                                              \
        auto outcome_ = (expression);                 \
        if (!outcome_) return fail(outcome_.error()); \
    } while (false)

Result<Submenu> window_submenu() {
    auto submenu = platform::new_submenu("Window", true);
    // A failed submenu is returned as it is, with its error already in the right Result type.
    if (!submenu) return submenu;
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Minimize)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Maximize)));
    TRY(separator(*submenu));
    // The always-on-top item has no accelerator, so the key-ownership pass never touches it.
    TRY(append(*submenu, platform::new_menu_item("always_on_top", "Toggle Always on Top", true, std::nullopt)));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::CloseWindow)));
    return submenu;
}

Result<Submenu> application_submenu() {
    auto submenu = platform::new_submenu("Vanu", true);
    if (!submenu) return submenu;
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::About, "Vanu")));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Services)));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Hide)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::HideOthers)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::ShowAll)));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Quit)));
    return submenu;
}

Result<Submenu> file_submenu(bool multi_window) {
    auto submenu = platform::new_submenu("File", true);
    if (!submenu) return submenu;
    // New Window and its separator appear only in multi-window mode; otherwise Close Window is the
    // first item.
    if (multi_window) {
        TRY(append(*submenu, platform::new_menu_item("new_window", "New Window", true, "CmdOrCtrl+N")));
        TRY(separator(*submenu));
    }
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::CloseWindow)));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::new_menu_item("clear_cache_restart", "Clear Cache & Restart", true,
                                                 "CmdOrCtrl+Shift+Backspace")));
    return submenu;
}

Result<Submenu> edit_submenu(bool enable_find) {
    auto submenu = platform::new_submenu("Edit", true);
    if (!submenu) return submenu;
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Undo)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Redo)));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Cut)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Copy)));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Paste)));
    TRY(append(*submenu, platform::new_menu_item("paste_and_match_style", "Paste and Match Style", true,
                                                 "CmdOrCtrl+Shift+Option+V")));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::SelectAll)));
    TRY(separator(*submenu));
    // Without find, the three find items and their separator are left out, so Copy URL comes
    // straight after the separator that follows Select All.
    if (enable_find) {
        TRY(append(*submenu, platform::new_menu_item("find", "Find", true, "CmdOrCtrl+F")));
        TRY(append(*submenu, platform::new_menu_item("find_next", "Find Next", true, "CmdOrCtrl+G")));
        TRY(append(*submenu, platform::new_menu_item("find_previous", "Find Previous", true, "CmdOrCtrl+Shift+G")));
        TRY(separator(*submenu));
    }
    TRY(append(*submenu, platform::new_menu_item("copy_url", "Copy URL", true, "CmdOrCtrl+L")));
    return submenu;
}

Result<Submenu> view_submenu() {
    auto submenu = platform::new_submenu("View", true);
    if (!submenu) return submenu;
    TRY(append(*submenu, platform::new_menu_item("reload", "Reload", true, "CmdOrCtrl+R")));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::new_menu_item("zoom_in", "Zoom In", true, "CmdOrCtrl+=")));
    TRY(append(*submenu, platform::new_menu_item("zoom_out", "Zoom Out", true, "CmdOrCtrl+-")));
    TRY(append(*submenu, platform::new_menu_item("zoom_reset", "Actual Size", true, "CmdOrCtrl+0")));
    TRY(separator(*submenu));
    TRY(append(*submenu, platform::predefined_menu_item(PredefinedItem::Fullscreen)));
    TRY(separator(*submenu));
    TRY(append(*submenu,
               platform::new_menu_item("toggle_devtools", "Toggle Developer Tools", false, "CmdOrCtrl+Option+I")));
    return submenu;
}

Result<Submenu> navigation_submenu() {
    auto submenu = platform::new_submenu("Navigation", true);
    if (!submenu) return submenu;
    TRY(append(*submenu, platform::new_menu_item("go_back", "Back", true, "CmdOrCtrl+[")));
    TRY(append(*submenu, platform::new_menu_item("go_forward", "Forward", true, "CmdOrCtrl+]")));
    TRY(append(*submenu, platform::new_menu_item("go_home", "Go Home", true, "CmdOrCtrl+Shift+H")));
    return submenu;
}

Result<Submenu> extensions_submenu(const std::vector<MenuExtension>& extensions) {
    auto submenu = platform::new_submenu("Extensions", true);
    if (!submenu) return submenu;
    for (const MenuExtension& extension : extensions) {
        // Extensions without a page get no item. An id such as "abc" gives the item id
        // "extension_settings:abc".
        if (!extension.has_page) continue;
        TRY(append(*submenu, platform::new_menu_item(extension_item_prefix + extension.id, extension.display_name, true,
                                                     std::nullopt)));
    }
    return submenu;
}

Result<Submenu> help_submenu() {
    auto submenu = platform::new_submenu("Help", true);
    if (!submenu) return submenu;
    // Help holds this single item, with no accelerator.
    TRY(append(*submenu, platform::new_menu_item(help_item_id, help_item_label, true, std::nullopt)));
    return submenu;
}

#undef TRY

}  // namespace

Result<platform::Menu> make_app_menu(bool multi_window, const PageKeyOptions& page_keys,
                                     const std::vector<MenuExtension>& extensions) {
    const bool enable_find = page_keys.enable_find;
    // The Window submenu is built first, so its failure stops everything, though it is appended
    // later, after Navigation and any Extensions.
    auto window = window_submenu();
    if (!window) return fail(window.error());
    auto application = application_submenu();
    if (!application) return fail(application.error());
    auto file = file_submenu(multi_window);
    if (!file) return fail(file.error());
    auto edit = edit_submenu(enable_find);
    if (!edit) return fail(edit.error());
    auto view = view_submenu();
    if (!view) return fail(view.error());
    auto navigation = navigation_submenu();
    if (!navigation) return fail(navigation.error());

    // The menu starts with Application, File, Edit, View and Navigation in that order; the rest is
    // appended below.
    auto menu = platform::new_menu(
        {std::move(*application), std::move(*file), std::move(*edit), std::move(*view), std::move(*navigation)});
    if (!menu) return menu;
    bool any_page = false;
    // The Extensions submenu is added only when at least one extension has a page, so it never
    // appears empty.
    for (const MenuExtension& extension : extensions) any_page = any_page || extension.has_page;
    if (any_page) {
        auto submenu = extensions_submenu(extensions);
        if (!submenu) return fail(submenu.error());
        if (auto appended = platform::menu_append(*menu, std::move(*submenu)); !appended) return fail(appended.error());
    }
    // Window and then Help close the menu, in that order.
    if (auto appended = platform::menu_append(*menu, std::move(*window)); !appended) return fail(appended.error());
    auto help = help_submenu();
    if (!help) return fail(help.error());
    if (auto appended = platform::menu_append(*menu, std::move(*help)); !appended) return fail(appended.error());

    // One owner per key: what the page acts on is only shown here.
    for (Submenu& submenu : menu->submenus)
        for (MenuItem& item : submenu.items)
            if (item.accelerator && page_owns_keys(*item.accelerator, page_keys))
                item.accelerator_use = platform::AcceleratorUse::Shown;
    return menu;
}

Result<void> build_app_menu(bool multi_window, const PageKeyOptions& keys,
                            const std::vector<MenuExtension>& extensions) {
    auto menu = make_app_menu(multi_window, keys, extensions);
    // A failed build returns before set_app_menu is called, so nothing from a partial menu is
    // installed.
    if (!menu) return fail(menu.error());
    return platform::set_app_menu(std::move(*menu));
}

}  // namespace vanu
