// The process-wide download router: each download goes to the hooks of the window that started it.
#pragma once

namespace vanu::platform {

// Connects the router to the web context; once per process, later calls do nothing.
void route_downloads();

}  // namespace vanu::platform
