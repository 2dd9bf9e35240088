#include "platform/window/app_icon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>

namespace vanu::platform {

// The toolkit keeps the default icons for as long as the program runs, and a 512-pixel drawing is
// a megabyte decoded (and is copied to the display server once more): windows get the sizes window
// managers and task bars draw, and the drawing as it is only when it is no larger than those.
void set_default_icons(const std::string& png) {
    if (png.empty()) return;
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    if (!pixbuf) return;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int longest = std::max(width, height);
    constexpr int sizes[] = {16, 24, 32, 48, 64, 128};
    GList* icons = nullptr;
    for (int size : sizes) {
        if (size >= longest) break;
        // The longer side gets the size; the other keeps the drawing's proportions.
        const int w = std::max(1, width * size / longest), h = std::max(1, height * size / longest);
        if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, w, h, GDK_INTERP_BILINEAR))
            icons = g_list_append(icons, scaled);
    }
    if (longest <= sizes[std::size(sizes) - 1] || !icons) icons = g_list_append(icons, g_object_ref(pixbuf));
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

GdkPixbuf* default_icon_at_least(int side) {
    g_autoptr(GList) icons = gtk_window_get_default_icon_list();  // the icons are not ours
    GdkPixbuf* chosen = nullptr;
    for (GList* at = icons; at; at = at->next) {
        auto* icon = GDK_PIXBUF(at->data);
        const int width = gdk_pixbuf_get_width(icon);
        const int best = chosen ? gdk_pixbuf_get_width(chosen) : 0;
        // Below `side` the larger one is better; from `side` on, the smaller.
        if (!chosen || (best < side ? width > best : width >= side && width < best)) chosen = icon;
    }
    return chosen;
}

}  // namespace vanu::platform
