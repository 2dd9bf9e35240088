#include "platform/permissions.h"

#include "util/ascii.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

namespace vanu::platform {
namespace {

// Turns command names into permission names: "set_title" becomes "set-title".
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// "[...]" with an IPv6 address inside becomes its canonical bracketed text, so that two spellings
// of one address compare equal; anything else is returned unchanged (nullopt when the brackets
// hold no IPv6 address).
std::optional<std::string> canonical_ipv6(std::string_view bracketed) {
    if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return std::nullopt;
    std::string inner(bracketed.substr(1, bracketed.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop writes the canonical form, so "[0:0::1]" and "[::1]" both give "[::1]".
    if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
}

// Follows the URI scheme rule: a letter first, then letters, digits, '+', '-' or '.'.
bool is_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Allows letters, digits, a few punctuation marks and any non-ASCII byte, but not '*', '@' or '/',
// so the host stays a literal name.
bool is_host_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

Error pattern_error(std::string_view pattern, std::string_view reason) {
    return fail("Invalid remote address pattern \"" + std::string(pattern) + "\": " + std::string(reason));
}

// ---- glob matching -------------------------------------------------------------------------

struct ClassRange {
    unsigned char low;
    unsigned char high;
};

// Matches `text` against the glob at `pattern`; both already validated by compile().
bool glob_match(std::string_view pattern, std::string_view text) {
    // Matches iteratively, keeping the last star as the one backtrack point; after a mismatch,
    // that star covers one more character of text. For "a*c" against "abbc", the star first covers
    // nothing, fails at 'b', and grows until 'c' matches the last character.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    // Matches one pattern element against c and moves pi past the whole element, whether or not it
    // matched.
    auto match_one = [&](std::size_t& pi, char c) -> bool {
        char pc = pattern[pi];
        if (pc == '?') {
            ++pi;
            return true;
        }
        if (pc == '\\') {
            // A backslash makes the next pattern character literal, so an escaped '*' matches only
            // '*'.
            bool ok = pattern[pi + 1] == c;
            pi += 2;
            return ok;
        }
        if (pc == '[') {
            std::size_t i = pi + 1;
            bool negate = false;
            // '!' or '^' right after '[' negates the class.
            if (pattern[i] == '!' || pattern[i] == '^') {
                negate = true;
                ++i;
            }
            bool hit = false;
            bool first = true;
            // The first member is taken even if it is ']', so "[]a]" holds ']' and 'a'.
            while (first || pattern[i] != ']') {
                first = false;
                unsigned char low = static_cast<unsigned char>(pattern[i]);
                if (low == '\\') low = static_cast<unsigned char>(pattern[++i]);
                unsigned char high = low;
                // A '-' between two characters forms a range, but a '-' just before ']' is a plain
                // member, so "[a-]" holds 'a' and '-'.
                if (pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                    i += 2;
                    high = static_cast<unsigned char>(pattern[i]);
                    if (high == '\\') high = static_cast<unsigned char>(pattern[++i]);
                }
                ++i;
                // Bytes compare as unsigned, so ranges over non-ASCII bytes keep their order.
                unsigned char uc = static_cast<unsigned char>(c);
                if (uc >= low && uc <= high) hit = true;
            }
            pi = i + 1;
            // Under negation a hit becomes a miss, and a miss becomes a hit.
            return hit != negate;
        }
        ++pi;
        return pc == c;
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Saves the pattern position after the star and the text position where the star
            // starts covering.
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t next = p;
            // next is a copy, so p advances only when the element matches.
            if (match_one(next, text[t])) {
                p = next;
                ++t;
                continue;
            }
        }
        // Without an earlier star, a mismatch or leftover text fails the match.
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        // Retries after the star, with the star covering one more text character.
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars can match the empty rest of the text; any other leftover pattern fails.
    return p == pattern.size();
}

// ---- capability resolution -----------------------------------------------------------------

struct Resolution {
    std::set<std::string> allowed;
    std::set<std::string> denied;
};

// Indexes manifests by name and expands permission identifiers into allow and deny command sets. A
// later manifest with the same name replaces an earlier one. The stored pointers are only valid
// while the vector passed in lives.
class Resolver {
public:
    explicit Resolver(const std::vector<PermissionManifest>& manifests) {
        for (const auto& m : manifests) by_name_[m.name] = &m;
    }

    Result<void> add(std::string_view identifier, Resolution& out) const {
        std::string manifest_name;
        std::string key;
        auto colon = identifier.find(':');
        // An identifier without ':' is looked up in the "__app-acl__" manifest.
        if (colon == std::string_view::npos) {
            manifest_name = "__app-acl__";
            key = identifier;
        } else if (identifier.substr(0, colon) == "core") {
            std::string_view rest = identifier.substr(colon + 1);
            // "core:default" gathers the default permissions of every manifest whose name starts
            // with "core:".
            if (rest == "default") {
                for (const auto& [name, manifest] : by_name_) {
                    if (name.rfind("core:", 0) != 0) continue;
                    // Here an expansion error keeps its own text, unlike the single lookup below.
                    if (auto r = expand(*manifest, "default", out, 0); !r) return r;
                }
                return {};
            }
            auto part_end = rest.find(':');
            // "core:x" with no second colon is not found; "core:window:allow-close" reads manifest
            // "core:window" and key "allow-close".
            if (part_end == std::string_view::npos) return not_found(identifier);
            manifest_name = "core:" + std::string(rest.substr(0, part_end));
            key = rest.substr(part_end + 1);
        } else {
            // Other identifiers split at the first colon: "http:default" gives manifest "http" and
            // key "default".
            manifest_name = identifier.substr(0, colon);
            key = identifier.substr(colon + 1);
        }
        auto it = by_name_.find(manifest_name);
        if (it == by_name_.end()) return not_found(identifier);
        // Any expansion failure, including nesting that is too deep, is reported as the whole
        // identifier not being found.
        if (auto r = expand(*it->second, key, out, 0); !r) return not_found(identifier);
        return {};
    }

private:
    static Error not_found(std::string_view identifier) {
        return fail("Permission " + std::string(identifier) + " not found");
    }

    Result<void> expand(const PermissionManifest& manifest, const std::string& key, Resolution& out,
                        int depth) const {
        // The depth limit stops sets that name each other in a cycle; expansion fails beyond 16
        // levels.
        if (depth > 16) return fail("permission sets nest too deeply");
        // "default" always expands the manifest's default list, even if a set or permission is
        // also named "default".
        if (key == "default") {
            for (const auto& member : manifest.default_permissions)
                if (auto r = expand(manifest, member, out, depth + 1); !r) return r;
            return {};
        }
        // Set members are resolved within the same manifest only.
        if (auto set = manifest.sets.find(key); set != manifest.sets.end()) {
            for (const auto& member : set->second)
                if (auto r = expand(manifest, member, out, depth + 1); !r) return r;
            return {};
        }
        // Only the first permission with this identifier adds its commands.
        for (const auto& permission : manifest.permissions) {
            if (permission.identifier != key) continue;
            out.allowed.insert(permission.allow.begin(), permission.allow.end());
            out.denied.insert(permission.deny.begin(), permission.deny.end());
            return {};
        }
        return fail("unknown permission");
    }

    std::map<std::string, const PermissionManifest*> by_name_;
};

// ---- the framework's manifests -------------------------------------------------------------

std::vector<PermissionManifest> build_framework_manifests() {
    std::vector<PermissionManifest> out;
    auto core = [&](const std::string& part, const std::vector<std::string>& commands,
                    const std::vector<std::string>& defaults) {
        // Each core part becomes the manifest "core:<part>", covering commands named
        // "plugin:<part>|<command>".
        out.push_back(manifest_for_commands("core:" + part, "plugin:" + part + "|", commands, defaults));
    };
    auto plugin = [&](const std::string& name, const std::vector<std::string>& commands,
                      const std::vector<std::string>& defaults) {
        // Other plugins use their bare name as the manifest name.
        out.push_back(manifest_for_commands(name, "plugin:" + name + "|", commands, defaults));
    };

    core("app", {"version", "name", "framework_version", "identifier", "app_show", "app_hide",
                 "default_window_icon", "set_app_theme"},
         {"version", "name", "framework_version", "identifier"});
    core("event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"});
    core("image", {"new", "from_bytes", "from_path", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"});
    core("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                  "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
                  "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
          "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"});
    const std::vector<std::string> path_commands = {"resolve_directory", "resolve", "normalize", "join",
                                                    "dirname",           "extname", "basename",  "is_absolute"};
    // Every path command is also in the default set.
    core("path", path_commands, path_commands);
    core("resources", {"close"}, {"close"});
    core("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                  "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
    core("webview", {"get_all_webviews", "create_webview", "create_webview_window", "webview_position",
                     "webview_size", "print", "set_webview_size", "set_webview_position", "set_webview_focus",
                     "set_webview_zoom", "set_webview_background_color", "webview_hide", "webview_show",
                     "reparent", "clear_all_browsing_data", "internal_toggle_devtools"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    // The window defaults hold only queries plus internal_toggle_maximize; every other window
    // change needs an explicit allow- permission.
    core("window",
         {"get_all_windows", "create", "scale_factor", "inner_position", "outer_position", "inner_size",
          "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
          "is_resizable", "is_visible", "title", "current_monitor", "primary_monitor", "available_monitors",
          "cursor_position", "theme", "is_always_on_top", "center", "request_user_attention", "set_resizable",
          "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
          "set_decorations", "set_always_on_top", "set_size", "set_min_size", "set_max_size", "set_position",
          "set_fullscreen", "set_focus", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
          "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
          "start_resize_dragging", "set_progress_bar", "set_icon", "set_title_bar_style", "set_theme",
          "toggle_maximize", "internal_toggle_maximize", "set_background_color"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_visible", "title", "current_monitor", "primary_monitor", "available_monitors",
          "cursor_position", "theme", "is_always_on_top", "internal_toggle_maximize"});

    // global-shortcut has no defaults, so each of its commands needs an explicit allow-
    // permission.
    plugin("global-shortcut", {"register", "register_all", "unregister", "unregister_all", "is_registered"}, {});
    plugin("http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"},
           {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"});
    const std::vector<std::string> notification_commands = {
        "is_permission_granted", "request_permission", "notify",          "register_action_types",
        "register_listener",     "cancel",             "get_pending",     "remove_active",
        "get_active",            "check_permissions",  "show",            "batch",
        "list_channels",         "delete_channel",     "create_channel",  "permission_state",
        "remove_listener"};
    plugin("notification", notification_commands, notification_commands);
    plugin("oauth", {"start", "cancel"}, {"start", "cancel"});
    // open_path is the one opener command left out of the defaults.
    plugin("opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
    // shell allows only open by default.
    plugin("shell", {"execute", "spawn", "stdin_write", "kill", "open"}, {"open"});
    plugin("window-state", {"save_window_state", "restore_state", "filename"},
           {"save_window_state", "restore_state", "filename"});
    return out;
}

}  // namespace

std::uint16_t effective_port(std::string_view scheme, std::uint16_t port) {
    // Port 0 means none was given; http and https then map to 80 and 443, and other schemes stay
    // 0.
    if (port != 0) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

PermissionManifest manifest_for_commands(std::string name, std::string_view command_prefix,
                                         const std::vector<std::string>& commands,
                                         const std::vector<std::string>& default_commands) {
    PermissionManifest manifest;
    manifest.name = std::move(name);
    for (const auto& command : commands) {
        std::string full = std::string(command_prefix) + command;
        // Each command gives two permissions, for example "allow-set-title" allowing and
        // "deny-set-title" denying "plugin:window|set_title".
        manifest.permissions.push_back(Permission{"allow-" + dashed(command), {full}, {}});
        manifest.permissions.push_back(Permission{"deny-" + dashed(command), {}, {full}});
    }
    // Defaults name only allow- permissions, so no default set denies anything.
    for (const auto& command : default_commands) manifest.default_permissions.push_back("allow-" + dashed(command));
    return manifest;
}

const std::vector<PermissionManifest>& framework_permission_manifests() {
    // Built once on the first call; C++ makes initializing this static thread safe.
    static const std::vector<PermissionManifest> manifests = build_framework_manifests();
    return manifests;
}

Result<Capability> parse_capability(std::string_view json_text) {
    nlohmann::json doc;
    try {
        // Parse errors are caught and returned as the exception's message.
        doc = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (!doc.is_object()) return fail("a capability must be a JSON object");
    auto text_list = [&](const char* key, std::vector<std::string>& out) -> Result<void> {
        auto it = doc.find(key);
        // An absent list leaves the vector empty and is not an error.
        if (it == doc.end()) return {};
        if (!it->is_array()) return fail(std::string("capability member \"") + key + "\" must be a list of texts");
        for (const auto& item : *it) {
            if (!item.is_string()) return fail(std::string("capability member \"") + key + "\" must be a list of texts");
            out.push_back(item.get<std::string>());
        }
        return {};
    };
    Capability capability;
    auto identifier = doc.find("identifier");
    if (identifier == doc.end() || !identifier->is_string())
        return fail("capability member \"identifier\" is missing or not a text");
    capability.identifier = identifier->get<std::string>();
    if (auto d = doc.find("description"); d != doc.end()) {
        if (!d->is_string()) return fail("capability member \"description\" must be a text");
        capability.description = d->get<std::string>();
    }
    if (auto r = text_list("webviews", capability.webviews); !r) return Error{r.error()};
    if (auto r = text_list("permissions", capability.permissions); !r) return Error{r.error()};
    // webviews may be absent, but permissions must be present, even as an empty list; a
    // permissions member that is not a list fails in text_list first.
    if (doc.find("permissions") == doc.end()) return fail("capability member \"permissions\" is missing");
    // local is set only when present and must be a boolean.
    if (auto l = doc.find("local"); l != doc.end()) {
        if (!l->is_boolean()) return fail("capability member \"local\" must be true or false");
        capability.local = l->get<bool>();
    }
    // Only remote.urls is read; other members of remote are ignored.
    if (auto remote = doc.find("remote"); remote != doc.end()) {
        if (!remote->is_object()) return fail("capability member \"remote\" must be an object");
        auto urls = remote->find("urls");
        if (urls != remote->end()) {
            if (!urls->is_array()) return fail("capability member \"remote.urls\" must be a list of texts");
            for (const auto& item : *urls) {
                if (!item.is_string()) return fail("capability member \"remote.urls\" must be a list of texts");
                capability.remote_urls.push_back(item.get<std::string>());
            }
        }
    }
    return capability;
}

// Checks the structure that glob_match relies on: no trailing backslash, and every '[' closed by a
// ']' after at least one member. A stray ']' outside a class is rejected.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return fail("Pattern \"" + std::string(pattern) + "\" ends with an escape");
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
            bool first = true;
            // Walks the class the way glob_match does: the first member may be ']', and an escaped
            // character inside the class is skipped.
            while (j < pattern.size() && (first || pattern[j] != ']')) {
                first = false;
                if (pattern[j] == '\\') ++j;
                ++j;
            }
            if (j >= pattern.size())
                return fail("Pattern \"" + std::string(pattern) + "\" has an unclosed character class");
            // Jumps to the closing ']' so the class body is not checked again as plain pattern
            // text.
            i = j;
        } else if (c == ']') {
            return fail("Pattern \"" + std::string(pattern) + "\" has an unopened character class");
        }
    }
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    return glob;
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(text_, text); }

Result<RemotePattern> RemotePattern::parse(std::string_view pattern) {
    auto separator = pattern.find("://");
    if (separator == std::string_view::npos) return pattern_error(pattern, "expected scheme://host/*");
    std::string_view scheme = pattern.substr(0, separator);
    if (!is_scheme(scheme)) return pattern_error(pattern, "the scheme is not valid");
    std::string_view rest = pattern.substr(separator + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return pattern_error(pattern, "the pattern must end with \"/*\"");
    std::string_view authority = rest.substr(0, slash);
    if (rest.substr(slash) != "/*") return pattern_error(pattern, "the path must be exactly \"/*\"");

    RemotePattern out;
    out.scheme_ = ascii_lower(scheme);
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return pattern_error(pattern, "the IPv6 address has no closing \"]\"");
        std::string inner;
        // Inside the brackets each ':' must be written as a backslash followed by ':', and is
        // turned back into ':' here.
        std::string_view escaped = authority.substr(1, close - 1);
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\') {
                if (i + 1 < escaped.size() && escaped[i + 1] == ':') {
                    inner += ':';
                    ++i;
                    continue;
                }
                return pattern_error(pattern, "only \":\" may be escaped in an IPv6 address");
            }
            if (escaped[i] == ':') return pattern_error(pattern, "each \":\" of an IPv6 address must be escaped as \"\\:\"");
            inner += escaped[i];
        }
        // Stored in canonical form so that matches can compare it with the canonical form of the
        // origin's host.
        auto canonical = canonical_ipv6("[" + inner + "]");
        if (!canonical) return pattern_error(pattern, "the IPv6 address is not valid");
        out.host_ = *canonical;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return pattern_error(pattern, "unexpected text after the IPv6 address");
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        // Without a colon, substr with npos takes the whole authority as the host.
        std::string_view host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
        if (host.empty()) return pattern_error(pattern, "the host is empty");
        for (char c : host)
            if (!is_host_character(c)) return pattern_error(pattern, "the host must be a literal name or address");
        out.host_ = ascii_lower(host);
    }
    std::uint16_t port = 0;
    if (has_port) {
        // Allowing at most five digits keeps stoul in range; zero and values above 65535 are then
        // rejected.
        if (port_text.empty() || port_text.size() > 5 ||
            !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return pattern_error(pattern, "the port is not a number");
        unsigned long value = std::stoul(std::string(port_text));
        if (value == 0 || value > 65535) return pattern_error(pattern, "the port is out of range");
        port = static_cast<std::uint16_t>(value);
    }
    out.port_ = effective_port(out.scheme_, port);
    return out;
}

bool RemotePattern::matches(const FrameOrigin& origin) const {
    std::string scheme = ascii_lower(origin.scheme);
    if (scheme != scheme_) return false;
    if (effective_port(scheme, origin.port) != port_) return false;
    // A bracketed pattern host compares canonical IPv6 text, and an origin host that is not a
    // bracketed IPv6 address never matches it.
    if (!host_.empty() && host_.front() == '[') {
        auto canonical = canonical_ipv6(origin.host);
        return canonical && *canonical == host_;
    }
    return ascii_lower(origin.host) == host_;
}

// Stops at the first permission, label glob or remote pattern that fails, and returns that error
// with no partial result.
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

// The local scheme is lowercased once here.
RuntimeAuthority::RuntimeAuthority(std::vector<PermissionManifest> manifests, const std::string& local_scheme)
    : manifests_(std::move(manifests)), local_scheme_(ascii_lower(local_scheme)) {}

// The first capability added successfully this way becomes the template that the pattern overload
// of add_runtime_capability copies.
Result<void> RuntimeAuthority::add_capability(const Capability& capability) {
    if (auto r = add_runtime_capability(capability); !r) return r;
    std::unique_lock lock(mutex_);
    if (!compiled_capability_) compiled_capability_ = capability;
    return {};
}

Result<void> RuntimeAuthority::add_runtime_capability(const Capability& capability) {
    // Resolution runs before the lock is taken, so only the duplicate check and the insert hold
    // the mutex.
    auto resolved = resolve_capability(capability, manifests_);
    if (!resolved) return Error{resolved.error()};
    std::unique_lock lock(mutex_);
    // Identifiers must be unique; a duplicate is rejected and the list stays unchanged.
    for (const auto& existing : capabilities_)
        if (existing.identifier == capability.identifier)
            return fail("Capability " + capability.identifier + " already exists");
    capabilities_.push_back(std::move(*resolved));
    return {};
}

// Builds a remote-only capability from the compiled-in one. It keeps the same permissions and
// webviews, takes the new identifier and URL patterns, and turns local off.
Result<void> RuntimeAuthority::add_runtime_capability(std::string identifier, std::vector<std::string> patterns) {
    Capability capability;
    {
        // The copy is taken under a shared lock that is released before add_runtime_capability
        // takes the exclusive lock; while held, it would block that lock.
        std::shared_lock lock(mutex_);
        if (!compiled_capability_) return fail("no compiled-in capability to extend");
        capability = *compiled_capability_;
    }
    capability.identifier = std::move(identifier);
    capability.local = false;
    capability.remote_urls = std::move(patterns);
    return add_runtime_capability(capability);
}

namespace {

// A capability applies only when one of its webview globs matches the caller's label, so an empty
// list applies to no one. Local callers then need its local flag; others need a matching remote
// pattern.
bool capability_applies(const ResolvedCapability& capability, const Caller& caller, bool local) {
    bool label_ok = std::any_of(capability.webviews.begin(), capability.webviews.end(),
                                [&](const GlobPattern& glob) { return glob.matches(caller.label); });
    if (!label_ok) return false;
    if (local) return capability.local;
    return std::any_of(capability.remote.begin(), capability.remote.end(),
                       [&](const RemotePattern& pattern) { return pattern.matches(caller.origin); });
}

}  // namespace

// A deny in any applying capability wins at once, even over an allow from another. Otherwise a
// single allow is enough, and with no applying capability the command is refused.
bool RuntimeAuthority::allows(std::string_view command, const Caller& caller) const {
    const bool local = is_local(caller.origin);
    const std::string name(command);
    std::shared_lock lock(mutex_);
    bool allowed = false;
    for (const auto& capability : capabilities_) {
        if (!capability_applies(capability, caller, local)) continue;
        if (capability.denied.count(name)) return false;
        if (capability.allowed.count(name)) allowed = true;
    }
    return allowed;
}

// Applies the same rule as allows to all commands: the union of allows minus the union of denies
// across applying capabilities.
std::set<std::string> RuntimeAuthority::allowed_commands(const Caller& caller) const {
    const bool local = is_local(caller.origin);
    std::shared_lock lock(mutex_);
    std::set<std::string> allowed, denied;
    for (const auto& capability : capabilities_) {
        if (!capability_applies(capability, caller, local)) continue;
        allowed.insert(capability.allowed.begin(), capability.allowed.end());
        denied.insert(capability.denied.begin(), capability.denied.end());
    }
    for (const auto& d : denied) allowed.erase(d);
    return allowed;
}

}  // namespace vanu::platform
