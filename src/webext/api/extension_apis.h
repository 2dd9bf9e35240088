// The native side of the `browser` / `chrome` namespaces: fills a controller's API registry with the
// handlers of runtime, storage, i18n, tabs, scripting, windows, permissions, notifications and
// action, sets the script shim, and forwards the controller's tab and window news as events.
#pragma once

#include <memory>
#include <string>

#include "platform/tray/notifications.h"

namespace vanu::webext {

class Controller;

struct ApiEnvironment {
    // How extension notifications name the program to the desktop's notification server.
    platform::NotificationSender notification_sender;
    // "pt_BR" or "pt-BR"; empty: the desktop's language.
    std::string ui_locale;
};

// Make it right after the controller, before any context loads: the shim and the message tables go
// into each script world as its context loads. Destroy it before the controller; from then on the
// events stop and every API call is rejected. Main thread only.
class ExtensionApis {
public:
    ExtensionApis(Controller& controller, ApiEnvironment environment);
    ~ExtensionApis();
    ExtensionApis(const ExtensionApis&) = delete;
    ExtensionApis& operator=(const ExtensionApis&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vanu::webext
