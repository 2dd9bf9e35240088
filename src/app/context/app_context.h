// The compiled-in application context: identity, package information and the page permissions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/framework_config.h"
#include "app/context/semantic_version.h"
#include "platform/permissions.h"
#include "util/result.h"

namespace vanu {

struct PackageInfo {
    std::string name;  // the product name
    SemanticVersion version;
    std::string author;
    std::string description;
    std::string package_name;  // the code package, "vanu"
};

struct AppContext {
    FrameworkConfig config;
    PackageInfo package;
    std::vector<platform::PermissionManifest> manifests;  // core parts, plug-ins, "__app-acl__"
    platform::Capability capability;                      // the compiled-in capability
    // Decides every page call; starts with the capability for local content in web views whose
    // label matches the capability's globs ("vanu", "vanu-*").
    std::shared_ptr<platform::RuntimeAuthority> authority;
};

// Builds the context from the framework configuration and capability documents. Fails only on
// malformed data: a configuration that does not read, a version that is not a semantic version, a
// capability that does not read or resolve, a label pattern that does not compile.
Result<AppContext> build_app_context(std::string_view framework_config_text, std::string_view capability_text);

}  // namespace vanu
