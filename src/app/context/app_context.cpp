/*
 * Assembles an AppContext in a fixed order: it copies the framework record and the capability
 * text, parses the version into the package information, gathers the permission manifests, parses
 * the capability, and only then builds the runtime authority and adds the capability to it. Each
 * failing step returns at once, so a partly built context is never returned. The text overload
 * deserializes the framework document first and prefixes its error.
 */
#include "app/context/app_context.h"

#include "app/context/app_permissions.h"
#include "platform/web/web_context.h"

namespace vanu {

Result<AppContext> build_app_context(const FrameworkConfig& framework, std::string_view capability_document) {
    AppContext context;
    context.framework = framework;
    context.capability_document = std::string(capability_document);

    auto version = parse_semantic_version(framework.version);
    if (!version) return Error{version.error()};
    context.package = PackageInfo{framework.display_name(), std::move(*version), "The Vanu developers",
                                  "A native window around one web application.", "vanu"};

    context.manifests = platform::framework_permission_manifests();
    context.manifests.push_back(app_permission_manifest());

    auto capability = platform::parse_capability(capability_document);
    if (!capability) return fail("Failed to read the capability document: " + capability.error());
    context.capability = std::move(*capability);

    // The authority is built after the application's manifest is appended, so the capability can
    // name the "__app-acl__" permissions as well as the framework's own.
    context.authority =
        std::make_shared<platform::RuntimeAuthority>(context.manifests, std::string(platform::kLocalScheme));
    if (auto added = context.authority->add_capability(context.capability); !added) return Error{added.error()};
    return context;
}

Result<AppContext> build_app_context(std::string_view framework_document, std::string_view capability_document) {
    auto framework = FrameworkConfig::deserialize(framework_document);
    if (!framework) return fail("framework configuration: " + framework.error());
    return build_app_context(*framework, capability_document);
}

}  // namespace vanu
