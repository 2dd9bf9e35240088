// The application's own command names and its permission manifest "__app-acl__".
#pragma once

#include <string>
#include <vector>

#include "platform/permissions/permissions.h"

namespace vanu {

// The thirteen application commands, in the order the dispatcher compares them.
const std::vector<std::string>& app_command_names();

// "allow-" and "deny-" + name (underscores as hyphens) for each application command; no default
// permission, no scopes.
platform::PermissionManifest app_permission_manifest();

}  // namespace vanu
