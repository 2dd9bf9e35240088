// The tray: a status-notifier item on the session bus (its menu exported as a dbusmenu object),
// registered with whichever watcher is on the bus, now or later; while none is, or the watcher has
// no host that draws items, an XEmbed tray icon stands in on X11 with the same menu and clicks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/menu.h"
#include "util/result.h"

namespace vanu::platform {

// Straight RGBA pixels, row after row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Reads a PNG (or any format the image loader knows) from a path, relative ones against the
// working folder.
Result<Image> load_image_file(const std::string& path);
// Decodes an image file's bytes (any format the image loader knows) in proportion to fit within
// `largest_side` pixels, so that a huge picture never costs its whole size. Any thread.
Result<Image> decode_image(std::string_view encoded, int largest_side);
// The application's default window icon, when the build has one.
std::optional<Image> default_window_icon();

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
};

// The tray's menu: plain text items, in order, each known by its id.
struct TrayMenu {
    std::vector<MenuItem> items;
};
// Fails on an item that is not a text item or an id used twice.
Result<TrayMenu> new_tray_menu(std::vector<MenuItem> items);

struct TrayItemOptions {
    std::string id;
    std::string title;  // the item's title and tooltip
    std::optional<Image> icon;
    TrayMenu menu;
    // Both run on the main thread, after the event that caused them.
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Builds the tray item and keeps it until remove_tray_item or the end of the process. A missing
// tray host is not an error: the item shows once one appears. Main thread.
Result<void> create_tray_item(TrayItemOptions options);
// Removes the tray item with that id; false when there is none.
bool remove_tray_item(const std::string& id);
// Whether the icon is drawn as a template (tinted by the desktop) or in its own colours. Desktop
// trays here always draw an icon in its own colours, so only false can be honoured.
Result<void> tray_item_template_image(const std::string& id, bool as_template);

}  // namespace vanu::platform
