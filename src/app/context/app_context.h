// The compiled-in application context: identity, package information and the page permissions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/framework_config.h"
#include "app/context/semantic_version.h"
#include "platform/permissions/permissions.h"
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
    FrameworkConfig framework;
    std::string capability_document;  // the capability document's text
    PackageInfo package;
    std::vector<platform::PermissionManifest> manifests;  // core parts, plug-ins, "__app-acl__"
    platform::Capability capability;                      // the compiled-in capability
    // Decides every page call (hand it to platform::set_runtime_authority). Starts with the
    // capability for local content in web views whose label matches its globs ("vanu", "vanu-*");
    // the setup hook adds the configured web site with add_runtime_capability.
    std::shared_ptr<platform::RuntimeAuthority> authority;
};

// Builds the context. Fails only on malformed data: a version that is not a semantic version, a
// capability that does not read or resolve (unknown permission), a label pattern that does not
// compile.
Result<AppContext> build_app_context(const FrameworkConfig& framework, std::string_view capability_document);

// The same from the framework configuration's text (read with FrameworkConfig::deserialize).
Result<AppContext> build_app_context(std::string_view framework_document, std::string_view capability_document);

}  // namespace vanu
