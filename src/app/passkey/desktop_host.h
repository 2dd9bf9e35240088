// The passkey flow's desktop: native dialogs on the requesting window, the Secret Service for the
// wrapping key, and the interface language of the user's settings.
#pragma once

#include <memory>
#include <string>

#include "app/passkey/passkey_host.h"

namespace vanu::passkey {

// A web view's identity for the flow, held weakly. Main thread.
ViewRef view_ref(WebKitWebView* view);

// `application` names the wrapping key in the Secret Service (the app's identifier).
std::shared_ptr<PasskeyHost> make_desktop_host(std::string application);

}  // namespace vanu::passkey
