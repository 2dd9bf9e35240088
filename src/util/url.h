// WHATWG URL parsing and the URL API's accessors, used wherever the program reasons about addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace vanu::url {

enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };

// A parsed host, kept in the form a URL shows it: an IPv6 address keeps its brackets, a domain is
// lower-case ASCII (internationalized labels as "xn--" labels).
struct Host {
    HostKind kind = HostKind::empty;
    std::string text;

    bool operator==(const Host&) const = default;
};

// The parts of a URL as the standard keeps them. Every string is ASCII and already percent-encoded.
struct UrlRecord {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
    // Path segments, or the single opaque path of a URL such as "mailto:a@b" or "data:,x".
    std::variant<std::vector<std::string>, std::string> path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool operator==(const UrlRecord&) const = default;
};

struct Url {
    UrlRecord record;

    // The URL API's attributes, as a page's `new URL(...)` would report them.
    std::string href() const;
    std::string origin() const;    // "scheme://host[:port]", or "null" for an opaque origin
    std::string protocol() const;  // scheme followed by ":"
    const std::string& username() const { return record.username; }
    const std::string& password() const { return record.password; }
    std::string host() const;      // host and ":port" when a port is set; "" without a host
    std::string hostname() const;  // host alone; "" without a host
    std::string port() const;      // "" when absent
    std::string pathname() const;
    std::string search() const;  // "?query", or "" when the query is absent or empty
    std::string hash() const;    // "#fragment", or "" when the fragment is absent or empty

    const std::string& scheme() const { return record.scheme; }
    std::optional<std::string> host_name() const;
    std::optional<std::uint16_t> port_number() const { return record.port; }
    std::optional<std::uint16_t> effective_port() const;  // the port, else the scheme's default
    bool is_special() const;
    bool has_opaque_path() const { return std::holds_alternative<std::string>(record.path); }

    bool operator==(const Url&) const = default;
};

// Parses input as the URL Standard's basic URL parser does, resolving a relative input against base.
// Leading and trailing C0 controls and spaces are dropped, tabs and newlines removed, and ill-formed
// UTF-8 read as U+FFFD. Failure texts: "relative URL without a base", "invalid domain character",
// "invalid domain name", "invalid host character", "invalid port number", "empty host",
// "invalid IPv6 address", "invalid IPv4 address".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// True when both URLs have tuple origins (http, https, ws, wss, ftp, or a blob: URL wrapping an http
// or https one) with equal scheme, host and port. Opaque origins are never the same as anything.
bool same_origin(const Url& a, const Url& b);

// ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);
// 21 for ftp, 80 for http and ws, 443 for https and wss; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace vanu::url
