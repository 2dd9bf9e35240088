// The runtime authority: capabilities resolved against the manifests decide whether a page may
// call a command.
#pragma once

#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions/capability.h"
#include "platform/permissions/label_glob.h"
#include "platform/permissions/permission_manifests.h"
#include "platform/permissions/remote_pattern.h"
#include "util/result.h"

namespace vanu::platform {

// "Command " + name + " not allowed by ACL": the one refusal text pages see (the page scripts'
// download code recognises it).
std::string not_allowed_text(std::string_view command);

// A capability with its permissions resolved to command names.
struct ResolvedCapability {
    std::string identifier;
    std::set<std::string> allowed;
    std::set<std::string> denied;
    std::vector<GlobPattern> webviews;
    bool local = true;
    std::vector<RemotePattern> remote;
};

// Resolves a capability against the manifests. Fails on an unknown manifest, permission or set, a
// label glob that does not compile, or a remote pattern the parser refuses.
Result<ResolvedCapability> resolve_capability(const Capability& capability,
                                              const std::vector<PermissionManifest>& manifests);

// Who is calling: the calling web view's label and the calling document's origin.
struct Caller {
    std::string label;
    FrameOrigin origin;
};

// Decides every page call. Thread-safe: capabilities may be added while calls are checked.
class RuntimeAuthority {
public:
    // `local_scheme`: the scheme of the application's own pages ("local content").
    RuntimeAuthority(std::vector<PermissionManifest> manifests, const std::string& local_scheme);

    // Adds a capability of the compiled-in context; its permissions are also the ones
    // add_runtime_capability(identifier, patterns) grants.
    Result<void> add_capability(const Capability& capability);
    // Adds a capability at run time. Refused when it does not resolve or its identifier is taken.
    Result<void> add_runtime_capability(const Capability& capability);
    // The compiled-in capability's web views and permissions, for remote content at `patterns`
    // only, under `identifier`.
    Result<void> add_runtime_capability(std::string identifier, std::vector<std::string> patterns);

    // True when a capability whose web-view globs match the label and whose content kind (local, or
    // a remote pattern) matches the origin allows the command, and no such capability denies it.
    bool allows(std::string_view command, const Caller& caller) const;

    bool is_local(const FrameOrigin& origin) const { return origin.scheme == local_scheme_; }
    const std::string& local_scheme() const { return local_scheme_; }

    // Every command `allows` would accept from this caller.
    std::set<std::string> allowed_commands(const Caller& caller) const;

private:
    std::vector<PermissionManifest> manifests_;
    std::string local_scheme_;
    mutable std::shared_mutex mutex_;
    std::vector<ResolvedCapability> capabilities_;
    std::optional<Capability> compiled_capability_;
};

}  // namespace vanu::platform
