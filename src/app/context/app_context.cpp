#include "app/context/app_context.h"

#include "app/context/app_permissions.h"
#include "platform/web_context.h"

namespace vanu {

Result<AppContext> build_app_context(std::string_view framework_config_text, std::string_view capability_text) {
    AppContext context;

    auto config = read_framework_config(framework_config_text);
    if (!config) return fail("framework configuration: " + config.error());
    context.config = std::move(*config);

    auto version = parse_semantic_version(context.config.version.value_or("0.0.0"));
    if (!version) return Error{version.error()};
    context.package = PackageInfo{context.config.product_name.value_or("vanu"), std::move(*version),
                                  "The Vanu developers", "A native window around one web application.", "vanu"};

    context.manifests = platform::framework_permission_manifests();
    context.manifests.push_back(app_permission_manifest());

    auto capability = platform::parse_capability(capability_text);
    if (!capability) return fail("Failed to read the capability document: " + capability.error());
    context.capability = std::move(*capability);

    context.authority = std::make_shared<platform::RuntimeAuthority>(context.manifests,
                                                                     std::string(platform::kLocalScheme));
    if (auto added = context.authority->add_capability(context.capability); !added) return Error{added.error()};
    return context;
}

}  // namespace vanu
