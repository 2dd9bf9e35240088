// Whether this build offers the web inspector: only builds made for debugging do. A shipped build
// must not put "Inspect Element" in every user's context menu.
#pragma once

namespace vanu::platform {

#ifdef NDEBUG
inline constexpr bool developer_tools_enabled = false;
#else
inline constexpr bool developer_tools_enabled = true;
#endif

}  // namespace vanu::platform
