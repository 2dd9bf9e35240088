// The primary display's work area.
#pragma once

#include <optional>

namespace vanu::platform {

struct MonitorInfo {
    // The work area in device pixels, and the scale from logical to device pixels.
    double work_width = 0;
    double work_height = 0;
    double scale_factor = 1;
};

std::optional<MonitorInfo> primary_monitor_info();

}  // namespace vanu::platform
