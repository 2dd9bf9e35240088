// The application menu: one description, built once, shown in every main window (a menu bar under
// the title bar, or a menu button in the slim bar of the hidden title-bar style), with its
// accelerators dispatched page-first and its items' activations routed to one handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/menu_accelerator.h"
#include "util/result.h"

namespace vanu::platform {

class Window;

// Items whose label, keys and action are the system's.
enum class PredefinedItem {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize,
    Separator,
};

// What an item's accelerator does.
enum class AcceleratorUse {
    // Pressing the keys activates the item once the page has had the key press and left it.
    Bound,
    // Shown beside the label only: another owner (the page scripts, the web view's editor) acts on
    // the keys, and binding them here as well would act twice.
    Shown,
};

struct MenuItem {
    std::optional<PredefinedItem> predefined;  // none: a text item, known by its id
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
    AcceleratorUse accelerator_use = AcceleratorUse::Bound;
};

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

Result<Submenu> new_submenu(std::string title, bool enabled);
// `accelerator` in the text form of parse_accelerator; an unreadable one is an error.
Result<MenuItem> new_menu_item(std::string id, std::string label, bool enabled,
                               std::optional<std::string_view> accelerator);
// The system's item of that kind; `text`, when given, is the About item's whole label.
// Items this desktop has no counterpart for (Services, Hide Others, Show All) are kept in the
// description and left out when the menu is shown.
Result<MenuItem> predefined_menu_item(PredefinedItem kind, std::optional<std::string> text = std::nullopt);
Result<void> menu_append(Submenu& submenu, MenuItem item);
Result<Menu> new_menu(std::vector<Submenu> submenus);
Result<void> menu_append(Menu& menu, Submenu submenu);

// Installs the menu in every main window, those open now and those opened later; popups get its
// accelerators without a menu bar. Fails, installing nothing, when two text items share an id.
// Main thread.
Result<void> set_app_menu(Menu menu);
// The installed menu, or nullptr.
const Menu* app_menu();

// Receives the id of every activated text item, on the main thread, after the event that
// activated it. Predefined items act by themselves.
void on_app_menu_event(std::function<void(const std::string& id)> handler);

// Gives a new window the installed menu (called by the window layer). Main thread.
void attach_app_menu(Window& window);

}  // namespace vanu::platform
