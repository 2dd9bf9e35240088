/*
 * Follows the desktop style for the dark preference until page_declared sets a flag. From then on
 * the desktop callback returns early and only pages choose.
 */
#include "app/invoke/theme_mode.h"

#include "platform/desktop/desktop_style.h"
#include "platform/window/theme.h"

namespace vanu::theme_mode {
namespace {

// Only touched on the main thread.
bool declared_by_page = false;

}  // namespace

void follow_desktop() {
    platform::follow_desktop_style([](platform::DesktopStyle style) {
        if (declared_by_page) return;
        platform::set_prefer_dark_theme(style == platform::DesktopStyle::Dark);
    });
}

void page_declared(bool dark) {
    declared_by_page = true;
    platform::set_prefer_dark_theme(dark);
}

}  // namespace vanu::theme_mode
