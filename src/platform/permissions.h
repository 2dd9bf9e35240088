// The page permission model: manifests, capabilities, label globs, remote patterns and the runtime
// authority that decides whether a page may call a command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vanu::platform {

// The origin of the document that made a call: scheme lower-cased, host as the engine reports it
// (IPv6 literals keep their brackets), port 0 when the address names none (the scheme's default).
struct FrameOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};

// The port a connection to the origin uses: the explicit port, else 80 for http and 443 for https,
// else 0.
std::uint16_t effective_port(std::string_view scheme, std::uint16_t port);

// "Command " + name + " not allowed by ACL": the one refusal text pages see (the page scripts'
// download code recognises it).
std::string not_allowed_text(std::string_view command);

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

// A capability document: which permissions which web views get, for local content and for the
// remote address patterns.
struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> webviews;     // label globs
    std::vector<std::string> permissions;  // "allow-x", "shell:allow-open", "core:window:allow-y"...
    bool local = true;
    std::vector<std::string> remote_urls;  // remote address patterns
};

// Reads a capability document (JSON). Errors carry the JSON reader's text.
Result<Capability> parse_capability(std::string_view json_text);

// A compiled label glob: "*" any run of characters, "?" one character, "[...]" a class ("!" or "^"
// negates, "a-z" ranges), "\" escapes the next character.
class GlobPattern {
public:
    static Result<GlobPattern> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A remote address pattern "scheme://host[:port]/*". IPv6 hosts are written in brackets with each
// ":" escaped as "\:". Matching compares scheme, host and effective port exactly.
class RemotePattern {
public:
    static Result<RemotePattern> parse(std::string_view pattern);
    bool matches(const FrameOrigin& origin) const;
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }  // unescaped; IPv6 in brackets
    std::uint16_t port() const { return port_; }         // effective port

private:
    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
};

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
