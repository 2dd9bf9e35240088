// Where the top document of an app window may go, for the navigations and windows no page script
// of the top sees: a frame of another site can load itself or anything else there by a link with
// a target, a form, a script or window.open. Judged by the page scripts' own link policy.
#pragma once

#include <string>

#include "platform/window/window.h"

namespace vanu::top_navigation {

// Whether `address` may show in an app window whose page configuration (window.vanuConfig) is
// `config_json` while its top document shows `shown`. The wrapped site, sign-in flows and the
// shown page's own site stay; other http and https addresses belong in the system browser.
bool stays_in_app(const std::string& config_json, const std::string& address, const std::string& shown);

// The window's hook: a navigation to another site is stopped and, when the user asked for it,
// handed to the system browser.
bool allow(const std::string& config_json, const platform::TopNavigation& navigation);

}  // namespace vanu::top_navigation
