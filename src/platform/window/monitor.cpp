#include "platform/window/monitor.h"

#include <gtk/gtk.h>

namespace vanu::platform {

std::optional<MonitorInfo> primary_monitor_info() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Xvfb and some X servers name no primary monitor: the first one stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    // GDK reports the work area in logical pixels; callers work from device pixels and the scale.
    return MonitorInfo{static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale,
                       static_cast<double>(scale)};
}

}  // namespace vanu::platform
