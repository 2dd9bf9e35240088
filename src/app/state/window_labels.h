// The labels the application gives its windows, for every subsystem that names one.
#pragma once

namespace vanu {

inline constexpr const char* main_window_label = "vanu";
inline constexpr const char* popup_label_prefix = "vanu-popup-";

}  // namespace vanu
