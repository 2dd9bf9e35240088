// Permission manifests: the permissions each plug-in (and the application) publishes for its
// commands.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vanu::platform {

// One published permission: the commands it allows and the commands it denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// What one plug-in (or the application) publishes: its permissions, named sets of them, and the
// set granted by "<manifest>:default".
struct PermissionManifest {
    std::string name;  // "core:window", "shell", "__app-acl__" ...
    std::vector<Permission> permissions;
    std::map<std::string, std::vector<std::string>> sets;
    std::vector<std::string> default_permissions;
};

// A manifest that publishes "allow-<cmd>" and "deny-<cmd>" for each command (underscores written
// as hyphens in the permission names); `command_prefix` + command is the name pages call.
PermissionManifest manifest_for_commands(std::string name, std::string_view command_prefix,
                                         const std::vector<std::string>& commands,
                                         const std::vector<std::string>& default_commands);

// The manifests of the framework core and of its plug-ins.
const std::vector<PermissionManifest>& framework_permission_manifests();

}  // namespace vanu::platform
