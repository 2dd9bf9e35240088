#include "platform/permissions/remote_pattern.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "util/ascii.h"

namespace vanu::platform {
namespace {

// "[...]" with an IPv6 address inside becomes its canonical bracketed text, so that two spellings
// of one address compare equal; anything else is returned unchanged (nullopt when the brackets
// hold no IPv6 address).
std::optional<std::string> canonical_ipv6(std::string_view bracketed) {
    // Text without both brackets yields nullopt, as does text whose inside inet_pton rejects.
    // Otherwise the inet_pton/inet_ntop round trip rewrites the address, so "[0:0:0:0:0:0:0:1]"
    // becomes "[::1]".
    if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return std::nullopt;
    std::string inner(bracketed.substr(1, bracketed.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
}

bool is_scheme(std::string_view scheme) {
    // The first character must be a letter and the rest letters, digits, "+", "-" or ".", so "2x"
    // and "" are refused.
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool is_host_character(char c) {
    // Bytes of 0x80 and above pass, so UTF-8 host names are accepted. ":", "/", "*" and "@" do not
    // pass, which keeps wildcards and user info out of hosts.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' ||
           static_cast<unsigned char>(c) >= 0x80;
}

Error pattern_error(std::string_view pattern, std::string_view reason) {
    return fail("Invalid remote address pattern \"" + std::string(pattern) + "\": " + std::string(reason));
}

}  // namespace

std::uint16_t effective_port(std::string_view scheme, std::uint16_t port) {
    if (port != 0) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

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
        std::string_view escaped = authority.substr(1, close - 1);
        // Each colon is written "\:", as in "[\:\:1]". The loop turns that back into "::1" and
        // refuses any other escape or any bare colon.
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\') {
                if (i + 1 < escaped.size() && escaped[i + 1] == ':') {
                    inner += ':';
                    ++i;
                    continue;
                }
                return pattern_error(pattern, "only \":\" may be escaped in an IPv6 address");
            }
            if (escaped[i] == ':')
                return pattern_error(pattern, "each \":\" of an IPv6 address must be escaped as \"\\:\"");
            inner += escaped[i];
        }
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
        // At most five digits are accepted, so stoul cannot overflow. "0" and "65536" then fail
        // the range check.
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
    // The origin's port goes through the same effective_port, so an https origin with port 0
    // matches a pattern stored with 443.
    if (effective_port(scheme, origin.port) != port_) return false;
    if (!host_.empty() && host_.front() == '[') {
        // An origin host without brackets yields nullopt here, so it never matches an IPv6
        // pattern.
        auto canonical = canonical_ipv6(origin.host);
        return canonical && *canonical == host_;
    }
    // Plain hosts must be equal after ascii_lower, so "sub.a.com" does not match a pattern for
    // "a.com".
    return ascii_lower(origin.host) == host_;
}

}  // namespace vanu::platform
