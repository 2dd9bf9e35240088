// The plug-ins one application holds, shared by the files that make up the application.
#pragma once

#include <memory>

#include "platform/application/application.h"
#include "platform/desktop/single_instance.h"
#include "platform/window/window_state.h"

namespace vanu::platform {

struct Application::Plugins {
    std::unique_ptr<WindowStatePlugin> window_state;
    SingleInstance single_instance;
};

}  // namespace vanu::platform
