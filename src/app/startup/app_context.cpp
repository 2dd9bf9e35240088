/*
 * Builds the application context by pairing the framework configuration with the capability
 * document.
 */
#include "app/startup/app_context.h"

namespace vanu {

Result<AppContext> build_app_context(const FrameworkConfig& framework, const std::string& capability_document) {
    return AppContext{framework, capability_document};
}

}  // namespace vanu
