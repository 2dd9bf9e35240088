// Reloading the application's own windows after an extension restarted with new settings.
#pragma once

namespace vanu::platform {
class Application;
}

namespace vanu::extensions {

// Every main and additional window (not page popups) reloads its page: now when it has finished
// loading, else once it has; a page still loading only when it finishes. "about:" pages stay.
void reload_own_windows(platform::Application& app);

}  // namespace vanu::extensions
