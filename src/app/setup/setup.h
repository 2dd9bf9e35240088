// The setup hook: completes the running application once its loop is ready.
#pragma once

#include <string>

#include "app/config/config.h"
#include "app/config/framework_config.h"
#include "app/setup/handlers.h"
#include "platform/application/application.h"
#include "util/result.h"

namespace vanu {

struct SetupInputs {
    FrameworkConfig framework;
    VanuConfig config;
    std::string capability_document;
    std::string activation_shortcut;
    StartupRevealedFlag flag;
    bool multi_window = false;
    bool find = false;
    bool disabled_web_shortcuts = false;
    bool tray = false;
    bool fullscreen = false;
    bool start_hidden = false;
};

Result<void> setup_app(platform::Application& app, const SetupInputs& inputs);

}  // namespace vanu
