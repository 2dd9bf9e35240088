// The compiled-in application context, built once at start-up.
#pragma once

#include <string>

#include "app/config/framework_config.h"
#include "util/result.h"

namespace vanu {

struct AppContext {
    FrameworkConfig framework;
    std::string capability_document;
};

Result<AppContext> build_app_context(const FrameworkConfig& framework, const std::string& capability_document);

}  // namespace vanu
