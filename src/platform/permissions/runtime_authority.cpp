/*
 * Turns capability documents into sets of allowed and denied command names, then uses them to
 * decide page calls. Resolver indexes the manifests by name, maps each permission identifier to a
 * manifest and a key, and expands defaults and named sets recursively into one Resolution per
 * capability. resolve_capability then compiles the capability's label globs and remote patterns.
 * RuntimeAuthority keeps the resolved capabilities behind a shared_mutex: it adds them under an
 * exclusive lock and checks calls under a shared one. A deny from any capability that applies
 * outweighs every allow.
 */
#include "platform/permissions/runtime_authority.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "util/ascii.h"

namespace vanu::platform {
namespace {

struct Resolution {
    std::set<std::string> allowed;
    std::set<std::string> denied;
};

class Resolver {
public:
    // The map points into `manifests`, which must outlive the Resolver. When two manifests share a
    // name, the later one wins.
    explicit Resolver(const std::vector<PermissionManifest>& manifests) {
        for (const auto& m : manifests) by_name_[m.name] = &m;
    }

    Result<void> add(std::string_view identifier, Resolution& out) const {
        std::string manifest_name;
        std::string key;
        auto colon = identifier.find(':');
        // "allow-x" names the "__app-acl__" manifest, and "core:window:allow-x" names manifest
        // "core:window" with key "allow-x". "shell:allow-open" names "shell", and "core:default"
        // expands the default of each manifest whose name begins with "core:".
        if (colon == std::string_view::npos) {
            manifest_name = "__app-acl__";
            key = identifier;
        } else if (identifier.substr(0, colon) == "core") {
            std::string_view rest = identifier.substr(colon + 1);
            if (rest == "default") {
                for (const auto& [name, manifest] : by_name_) {
                    if (name.rfind("core:", 0) != 0) continue;
                    if (auto r = expand(*manifest, "default", out, 0); !r) return r;
                }
                return {};
            }
            auto part_end = rest.find(':');
            if (part_end == std::string_view::npos) return not_found(identifier);
            manifest_name = "core:" + std::string(rest.substr(0, part_end));
            key = rest.substr(part_end + 1);
        } else {
            manifest_name = identifier.substr(0, colon);
            key = identifier.substr(colon + 1);
        }
        auto it = by_name_.find(manifest_name);
        if (it == by_name_.end()) return not_found(identifier);
        // Any expansion failure here, including too deep a nesting, is reported as not_found under
        // the identifier the capability wrote.
        if (auto r = expand(*it->second, key, out, 0); !r) return not_found(identifier);
        return {};
    }

private:
    static Error not_found(std::string_view identifier) {
        return fail("Permission " + std::string(identifier) + " not found");
    }

    Result<void> expand(const PermissionManifest& manifest, const std::string& key, Resolution& out, int depth) const {
        // The cap ends sets that include each other: once depth passes 16 the expansion fails
        // instead of recursing forever.
        if (depth > 16) return fail("permission sets nest too deeply");
        if (key == "default") {
            for (const auto& member : manifest.default_permissions)
                if (auto r = expand(manifest, member, out, depth + 1); !r) return r;
            return {};
        }
        // Named sets are looked up before single permissions, so a set and a permission sharing a
        // key resolve to the set.
        if (auto set = manifest.sets.find(key); set != manifest.sets.end()) {
            for (const auto& member : set->second)
                if (auto r = expand(manifest, member, out, depth + 1); !r) return r;
            return {};
        }
        for (const auto& permission : manifest.permissions) {
            if (permission.identifier != key) continue;
            // Allows and denies from every permission build up side by side. Nothing is subtracted
            // here; deny wins only when a call is checked.
            out.allowed.insert(permission.allow.begin(), permission.allow.end());
            out.denied.insert(permission.deny.begin(), permission.deny.end());
            return {};
        }
        return fail("unknown permission");
    }

    std::map<std::string, const PermissionManifest*> by_name_;
};

}  // namespace

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Result<ResolvedCapability> resolve_capability(const Capability& capability,
                                              const std::vector<PermissionManifest>& manifests) {
    ResolvedCapability out;
    out.identifier = capability.identifier;
    out.local = capability.local;
    Resolver resolver(manifests);
    Resolution resolution;
    for (const auto& identifier : capability.permissions)
        if (auto r = resolver.add(identifier, resolution); !r) return Error{r.error()};
    out.allowed = std::move(resolution.allowed);
    out.denied = std::move(resolution.denied);
    for (const auto& label : capability.webviews) {
        auto glob = GlobPattern::compile(label);
        if (!glob) return Error{glob.error()};
        out.webviews.push_back(std::move(*glob));
    }
    for (const auto& url : capability.remote_urls) {
        auto pattern = RemotePattern::parse(url);
        if (!pattern) return Error{pattern.error()};
        out.remote.push_back(std::move(*pattern));
    }
    return out;
}

RuntimeAuthority::RuntimeAuthority(std::vector<PermissionManifest> manifests, const std::string& local_scheme)
    : manifests_(std::move(manifests)), local_scheme_(ascii_lower(local_scheme)) {}

Result<void> RuntimeAuthority::add_capability(const Capability& capability) {
    if (auto r = add_runtime_capability(capability); !r) return r;
    std::unique_lock lock(mutex_);
    // Only the first capability that resolves becomes the template for
    // add_runtime_capability(identifier, patterns); a failed add records nothing.
    if (!compiled_capability_) compiled_capability_ = capability;
    return {};
}

Result<void> RuntimeAuthority::add_runtime_capability(const Capability& capability) {
    auto resolved = resolve_capability(capability, manifests_);
    if (!resolved) return Error{resolved.error()};
    std::unique_lock lock(mutex_);
    for (const auto& existing : capabilities_)
        if (existing.identifier == capability.identifier)
            return fail("Capability " + capability.identifier + " already exists");
    capabilities_.push_back(std::move(*resolved));
    return {};
}

Result<void> RuntimeAuthority::add_runtime_capability(std::string identifier, std::vector<std::string> patterns) {
    Capability capability;
    {
        std::shared_lock lock(mutex_);
        if (!compiled_capability_) return fail("no compiled-in capability to extend");
        // The copy is made under a shared lock, which is released before the other overload takes
        // the exclusive one. std::shared_mutex is not recursive, so holding both would deadlock.
        capability = *compiled_capability_;
    }
    capability.identifier = std::move(identifier);
    // With local false, the copy never applies to pages of the local scheme, only to origins
    // matching `patterns`.
    capability.local = false;
    capability.remote_urls = std::move(patterns);
    return add_runtime_capability(capability);
}

namespace {

bool capability_applies(const ResolvedCapability& capability, const Caller& caller, bool local) {
    // A capability with no web-view globs never applies. For local pages its remote patterns are
    // ignored; for remote pages an empty pattern list never matches.
    bool label_ok = std::any_of(capability.webviews.begin(), capability.webviews.end(),
                                [&](const GlobPattern& glob) { return glob.matches(caller.label); });
    if (!label_ok) return false;
    if (local) return capability.local;
    return std::any_of(capability.remote.begin(), capability.remote.end(),
                       [&](const RemotePattern& pattern) { return pattern.matches(caller.origin); });
}

}  // namespace

bool RuntimeAuthority::allows(std::string_view command, const Caller& caller) const {
    const bool local = is_local(caller.origin);
    const std::string name(command);
    std::shared_lock lock(mutex_);
    bool allowed = false;
    for (const auto& capability : capabilities_) {
        if (!capability_applies(capability, caller, local)) continue;
        // Suppose capability A allows "x" and B denies it, and both apply. The result is false
        // whichever comes first.
        if (capability.denied.count(name)) return false;
        if (capability.allowed.count(name)) allowed = true;
    }
    return allowed;
}

std::set<std::string> RuntimeAuthority::allowed_commands(const Caller& caller) const {
    const bool local = is_local(caller.origin);
    std::shared_lock lock(mutex_);
    std::set<std::string> allowed, denied;
    for (const auto& capability : capabilities_) {
        if (!capability_applies(capability, caller, local)) continue;
        allowed.insert(capability.allowed.begin(), capability.allowed.end());
        denied.insert(capability.denied.begin(), capability.denied.end());
    }
    // Subtracting all denies after collecting the allows gives, for each command, the same answer
    // as allows.
    for (const auto& d : denied) allowed.erase(d);
    return allowed;
}

}  // namespace vanu::platform
